#include "window/HelpWindow.h"

#include "widgets/ErrorBox.h"
#include "widgets/Fonts.h"


QStringList HelpWindow::designedLines() {
    // The runs of blanks line the colons up in the proportional face.
    return {
        QStringLiteral(" Программа          : Kvel."),
        QStringLiteral(" Дата написания  :  январь 2015"),
        QStringLiteral(" Версия                :   02"),
        QStringLiteral(" Расположение    :   ") + QStringLiteral(KVEL_HOMEPAGE_URL),
        QStringLiteral(" Mail                      :   ") + QStringLiteral(KVEL_CONTACT_EMAIL) +
            QStringLiteral("     "),
    };
}

HelpWindow::HelpWindow(QWidget* parent) : DesignedWindow(parent) {
    setObjectName(QStringLiteral("Form_Help"));
    setWindowTitle(QStringLiteral("Справка"));
    setFont(kvel::sansFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(pal);
    setAutoFillBackground(true);
    move(239, 115);
    setOuterSize(QSize(568, 201));

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setGeometry(8, 8, 521, 105);
    RichEdit1->setFont(kvel::sansFont(13, true));
    RichEdit1->setAcceptRichText(false);
    RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setPlainText(designedLines().join(QLatin1Char('\n')));
    RichEdit1->setAccessibleName(windowTitle());

    Button1 = new QPushButton(QStringLiteral("Закрыть"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(448, 120, 75, 25);
    Button1->setAccessibleName(Button1->text());
    connect(Button1, &QPushButton::clicked, this, kvel::guarded([this] { Button1Click(Button1); }));

    setTabOrder(RichEdit1, Button1);
    RichEdit1->setFocus();
}

// A secondary window closes by hiding; its text and place stay for the next showing.
void HelpWindow::Button1Click(QObject*) {
    close();
}
