// The help window: a few lines about the program, shown beside the running display.
#pragma once

#include "platform/Form.h"

#include <QPushButton>
#include <QStringList>
#include <QTextEdit>

class TForm_Help : public TForm {
    Q_OBJECT
  public:
    explicit TForm_Help(QWidget* parent = nullptr);

    QTextEdit* RichEdit1;
    QPushButton* Button1;

    void Button1Click(QObject* Sender);

    // The lines as designed, before anything is typed into them.
    static QStringList designedLines();
};

extern TForm_Help* Form_Help;
