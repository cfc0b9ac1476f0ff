// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/HelpWindow.h"

#include "widgets/ErrorBox.h"
#include "widgets/Fonts.h"

namespace kvel {

// Shows a short list of text lines in an editable box with a close button below it. The
// constructor joins the lines from designedLines with line breaks and loads them as plain text;
// what is typed later changes the box, not the list. The button's click passes through guarded, so
// what its handler throws goes to the window's error box.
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
    setFont(sansFont(11));
    // Changed as a copy, because palette() gives a const reference; the new colour counts only
    // once setPalette takes it.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(240, 240, 240));
    setPalette(pal);
    setAutoFillBackground(true);
    move(239, 115);
    setOuterSize(QSize(568, 201));

    m_textView = new QTextEdit(this);
    m_textView->setObjectName(QStringLiteral("RichEdit1"));
    m_textView->setGeometry(8, 8, 521, 105);
    m_textView->setFont(sansFont(13, true));
    m_textView->setAcceptRichText(false);
    m_textView->setLineWrapMode(QTextEdit::WidgetWidth);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setPlainText(designedLines().join(QLatin1Char('\n')));
    // Reads the title back, so setWindowTitle has to come earlier.
    m_textView->setAccessibleName(windowTitle());

    m_closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    m_closeButton->setObjectName(QStringLiteral("Button1"));
    m_closeButton->setGeometry(448, 120, 75, 25);
    m_closeButton->setAccessibleName(m_closeButton->text());
    connect(m_closeButton, &QPushButton::clicked, this, guarded([this] { onCloseClicked(); }));

    setTabOrder(m_textView, m_closeButton);
    m_textView->setFocus();
}

// A secondary window closes by hiding; its text and place stay for the next showing.
void HelpWindow::onCloseClicked() {
    close();
}

} // namespace kvel
