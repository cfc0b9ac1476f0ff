// SPDX-License-Identifier: GPL-3.0-or-later
// The error box: the handler's text with a full stop after a final letter or digit, shown in a
// modal critical box, after which the program goes on.
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace kvel {

TEST(ErrorBox, AFullStopFollowsAFinalLetterOrDigit) {
    const std::pair<const char*, const char*> rows[] = {
        {"Axis Minimum Value must be <= Maximum", "Axis Minimum Value must be <= Maximum."},
        {"Logarithmic Axis Min and Max values should be >= 0",
         "Logarithmic Axis Min and Max values should be >= 0."},
        {"Ошибка ввода", "Ошибка ввода."},
        {"Already ends.", "Already ends."},
        {"Bracket)", "Bracket)"},
        {"Spaces after ", "Spaces after "},
        {"", ""},
    };
    for (auto [in, out] : rows)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(ErrorBox, AThrowingHandlerEndsAndTheCallerGoesOn) {
    QStringList shown;
    const ErrorBox box([&](const QString& text) { shown << text; });
    bool restOfHandlerRan = false;
    box.runGuarded([&] {
        throw std::runtime_error("Axis Maximum Value must be >= Minimum");
        restOfHandlerRan = true;
    });
    bool nextHandlerRan = false;
    box.runGuarded([&] { nextHandlerRan = true; });
    box.runGuarded([] { throw 42; });
    EXPECT_FALSE(restOfHandlerRan);
    EXPECT_TRUE(nextHandlerRan);
    EXPECT_EQ(shown, (QStringList{"Axis Maximum Value must be >= Minimum.", "Unknown error."}));
}

TEST(ErrorBox, GuardedSlotsPassTheSignalsArguments) {
    QStringList shown;
    const ErrorBox box([&](const QString& text) { shown << text; });
    int seen = 0;
    auto slot = box.guarded<int>([&](int v) {
        seen = v;
        if (v < 0) throw std::runtime_error("negative");
    });
    slot(7);
    slot(-1);
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(shown, QStringList{"negative."});
}

// Each window has a box of its own: what one shows never reaches another's presenter, a new
// presenter takes the errors of slots made before it, and a slot may outlive its box.
TEST(ErrorBox, EachBoxShowsOnlyItsOwnHandlersErrors) {
    QStringList first, second, later;
    ErrorBox a([&](const QString& text) { first << text; });
    std::function<void()> slotOfB;
    {
        ErrorBox b([&](const QString& text) { second << text; });
        auto fail = [](const char* what) { return [what] { throw std::runtime_error(what); }; };
        a.runGuarded(fail("from a"));
        b.runGuarded(fail("from b"));
        slotOfB = b.guarded<>(fail("b's slot"));
        slotOfB();
        b.setPresenter([&](const QString& text) { later << text; });
        slotOfB();
    }
    slotOfB();
    EXPECT_EQ(first, QStringList{"from a."});
    EXPECT_EQ(second, (QStringList{"from b.", "b's slot."}));
    EXPECT_EQ(later, (QStringList{"b's slot.", "b's slot."}));
}

TEST(ErrorBox, TheDefaultBoxIsAModalCriticalMessageBox) {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        icon = box->icon();
        modal = box->isModal();
        box->accept();
    });
    // A presenter taken away again restores the box.
    ErrorBox box([](const QString&) { ADD_FAILURE() << "the presenter was not taken away"; });
    box.setPresenter({});
    box.runGuarded([] { throw std::runtime_error("Axis Minimum Value must be <= Maximum"); });
    EXPECT_EQ(text, "Axis Minimum Value must be <= Maximum.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(modal);
}

} // namespace kvel
