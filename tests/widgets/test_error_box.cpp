// The error box: the handler's text with a full stop after a final letter or digit, shown in a
// modal critical box, after which the program goes on.
#include "widgets/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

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
    setErrorPresenter([&](const QString& text) { shown << text; });
    bool restOfHandlerRan = false;
    runGuarded([&] {
        throw std::runtime_error("Axis Maximum Value must be >= Minimum");
        restOfHandlerRan = true;
    });
    bool nextHandlerRan = false;
    runGuarded([&] { nextHandlerRan = true; });
    setErrorPresenter({});
    EXPECT_FALSE(restOfHandlerRan);
    EXPECT_TRUE(nextHandlerRan);
    EXPECT_EQ(shown, QStringList{"Axis Maximum Value must be >= Minimum."});
}

TEST(ErrorBox, GuardedSlotsPassTheSignalsArguments) {
    QStringList shown;
    setErrorPresenter([&](const QString& text) { shown << text; });
    int seen = 0;
    auto slot = guarded<int>([&](int v) {
        seen = v;
        if (v < 0) throw std::runtime_error("negative");
    });
    slot(7);
    slot(-1);
    setErrorPresenter({});
    EXPECT_EQ(seen, -1);
    EXPECT_EQ(shown, QStringList{"negative."});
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
    runGuarded([] { throw std::runtime_error("Axis Minimum Value must be <= Maximum"); });
    EXPECT_EQ(text, "Axis Minimum Value must be <= Maximum.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_TRUE(modal);
}

} // namespace kvel
