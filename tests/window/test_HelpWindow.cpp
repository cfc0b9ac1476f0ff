// SPDX-License-Identifier: GPL-3.0-or-later
// The help window: its lines, its place and size, and how it is shown, hidden and kept.
#include "tests/support/MainWindowView.h"
#include "tests/support/Platform.h"
#include "window/HelpWindow.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using kvel::test::helpCloseButton;
using kvel::test::helpTextView;

// The text is compared to the last space, including the five that end the mail line. The page and
// the address come from constants, so this test follows a change of those but not a change of the
// wording around them.
TEST(Help, TheFiveLinesAsDesigned) {
    kvel::HelpWindow help;
    const QStringList lines = helpTextView(help)->toPlainText().split('\n');
    const QStringList expected = {
        " Программа          : Kvel.",
        " Дата написания  :  январь 2015",
        " Версия                :   02",
        QString(" Расположение    :   ") + KVEL_HOMEPAGE_URL,
        QString(" Mail                      :   ") + KVEL_CONTACT_EMAIL + "     ",
    };
    EXPECT_EQ(lines, expected);
}

// The page and mail lines lead somewhere real: a web page, or the README the package installs.
TEST(Help, ThePageAndMailLinesNameNoPlaceholderHost) {
    kvel::HelpWindow help;
    const QStringList lines = helpTextView(help)->toPlainText().split('\n');
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 5);
    // The separator is a colon with three spaces, so the colon inside a web address does not split
    // it; everything after the first separator is kept.
    const QString page = lines[3].section(QStringLiteral(":   "), 1);
    // Trimming drops the five spaces that end the mail line.
    const QString mail = lines[4].section(QStringLiteral(":   "), 1).trimmed();
    EXPECT_EQ(page, KVEL_HOMEPAGE_URL);
    EXPECT_EQ(mail, KVEL_CONTACT_EMAIL);
    const bool web = page.startsWith("https://") || page.startsWith("http://");
    EXPECT_TRUE(web || page == QString("file://") + KVEL_INSTALLED_README) << page.toStdString();
    for (const QString& line : {page, mail}) {
        EXPECT_FALSE(line.contains(QRegularExpression("example\\.(org|com|net)|\\.invalid\\b")))
            << line.toStdString();
        EXPECT_FALSE(line.isEmpty());
    }
}

TEST(Help, WindowAndControlsAtTheirDesignedPlaces) {
    kvel::HelpWindow help;
    help.show();
    QApplication::processEvents();
    EXPECT_EQ(help.windowTitle(), "Справка");
    // Only some platforms let a program choose where its window stands; elsewhere the position
    // says nothing.
    if (kvel::test::platformPlacesWindows()) {
        EXPECT_EQ(help.pos(), QPoint(239, 115));
    }
    // The designed size is that of the whole window, frame included, while the two controls below
    // are placed inside the client area.
    EXPECT_EQ(help.frameGeometry().size(), QSize(568, 201));
    EXPECT_EQ(helpTextView(help)->geometry(), QRect(8, 8, 521, 105));
    EXPECT_EQ(helpCloseButton(help)->geometry(), QRect(448, 120, 75, 25));
    EXPECT_EQ(helpCloseButton(help)->text(), "Закрыть");
    EXPECT_EQ(helpTextView(help)->font().pixelSize(), 13);
    EXPECT_TRUE(helpTextView(help)->font().bold());
    // The text can be edited, which the typing in the next test relies on.
    EXPECT_FALSE(helpTextView(help)->isReadOnly());
    EXPECT_EQ(helpTextView(help)->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(helpTextView(help)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(helpTextView(help)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(help.nextInFocusChain(), helpTextView(help)); // first in the tab order
}

TEST(Help, CloseAndTheCloseBoxHideItAndTypedTextStays) {
    kvel::HelpWindow help;
    help.show();
    QApplication::processEvents();
    // Typing goes in at the cursor, so it is moved to the end for the check on the last characters
    // to hold.
    helpTextView(help)->moveCursor(QTextCursor::End);
    QTest::keyClicks(helpTextView(help), " note 42");
    const QString typed = helpTextView(help)->toPlainText();
    ASSERT_TRUE(typed.endsWith(" note 42"));

    // The button must only hide the window: the same object is shown again and its text compared
    // with what was typed.
    helpCloseButton(help)->click();
    EXPECT_FALSE(help.isVisible());
    help.show();
    EXPECT_TRUE(help.isVisible());
    EXPECT_EQ(helpTextView(help)->toPlainText(), typed);
    if (kvel::test::platformPlacesWindows()) {
        EXPECT_EQ(help.pos(), QPoint(239, 115));
    }

    help.close(); // the window's own close box
    EXPECT_FALSE(help.isVisible());
    // With this attribute set, closing would delete the window, which here lives on the stack, and
    // the text would be lost with it.
    EXPECT_FALSE(help.testAttribute(Qt::WA_DeleteOnClose));
    help.show();
    EXPECT_EQ(helpTextView(help)->toPlainText(), typed);
}
