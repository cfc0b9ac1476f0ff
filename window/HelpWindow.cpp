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

HelpWindow::HelpWindow(QWidget* parent) : kvel::DesignedWindow(parent) {
    setObjectName(QStringLiteral("Form_Help"));
    setWindowTitle(QStringLiteral("Справка"));
    setFont(kvel::sansFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(pal);
    setAutoFillBackground(true);
    move(239, 115);
    setOuterSize(QSize(568, 201));

    textView = new QTextEdit(this);
    textView->setObjectName(QStringLiteral("RichEdit1"));
    textView->setGeometry(8, 8, 521, 105);
    textView->setFont(kvel::sansFont(13, true));
    textView->setAcceptRichText(false);
    textView->setLineWrapMode(QTextEdit::WidgetWidth);
    textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textView->setPlainText(designedLines().join(QLatin1Char('\n')));
    textView->setAccessibleName(windowTitle());

    closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    closeButton->setObjectName(QStringLiteral("Button1"));
    closeButton->setGeometry(448, 120, 75, 25);
    closeButton->setAccessibleName(closeButton->text());
    connect(closeButton, &QPushButton::clicked, this,
            kvel::guarded([this] { closeButtonClick(closeButton); }));

    setTabOrder(textView, closeButton);
    textView->setFocus();
}

// A secondary window closes by hiding; its text and place stay for the next showing.
void HelpWindow::closeButtonClick(QObject*) {
    close();
}
