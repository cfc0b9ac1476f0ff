// SPDX-License-Identifier: GPL-3.0-or-later
// The main window against pictures and a control list recorded from an earlier build: every
// named control's place, size, visibility and texts, and both charts pixel for pixel after a
// few fixed sequences of blocks and clicks. KVEL_RECORD_REFERENCE=DIR writes them afresh.
//
// Only the window's opening and feedBlock know how the program is put together; the steps reach
// the controls by object name and act on them as Qt does for a user.
#include "analysis/Format.h"
#include "tests/support/MainWindowFixture.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRadioButton>
#include <QStringList>
#include <QTextStream>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#ifndef KVEL_REFERENCE_DIR
#error "KVEL_REFERENCE_DIR must name the folder of the recorded window"
#endif
#ifndef KVEL_ACTUAL_DIR
#error "KVEL_ACTUAL_DIR must name a folder for the pictures that differ"
#endif

namespace {

constexpr int kBlock = kvel::kBlockSamples; // samples per captured block

// Empty: compare against the recording; otherwise the folder to record into.
QString recordFolder() {
    // Read again at each call, so the two tests choose their mode on their own. An unset and an
    // empty variable both mean comparing. The folder is made with its parents; if that fails, the
    // ASSERT around the later save reports it.
    const QString folder = QString::fromLocal8Bit(qgetenv("KVEL_RECORD_REFERENCE"));
    if (!folder.isEmpty()) QDir().mkpath(folder);
    return folder;
}

// Handling one event can post another, such as a repaint, which the next round then delivers. The
// number of rounds is fixed, so the wait stays bounded.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
}

struct ReferenceWindow : ::testing::Test, MainWindowFixture {
    // Set back to 0 for each state, so that a state's tone begins at the same phase whatever ran
    // before it.
    long long samplesFed = 0; // the tone runs on across blocks

    void SetUp() override { openWindow(); }
    void TearDown() override { closeWindow(); }

    // Good only until TearDown; the chart test closes and reopens the window, so look widgets up
    // afresh after that.
    QWidget* window() const { return form.get(); }

    // One block through the window's block cycle, as the capture hands it over.
    void feedBlock(const std::int16_t* samples) {
        // What the step before left pending is handled first, so it cannot mix with the effects of
        // this block; the second call lets this block's own events through.
        settle();
        processBlock(
            std::span<const std::int16_t, kvel::kBlockSamples>(samples, kvel::kBlockSamples));
        settle();
    }

    // Feeds a 1000 Hz tone with a weaker one of 2500 Hz. The amplitudes add up to at most 8000 +
    // 2000 = 10000, which fits 16 bits without clipping.
    void feedTone(int blocks) {
        std::vector<std::int16_t> block(kBlock);
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                // Counted from the first sample of the state, not of the block; i alone would
                // restart both sines at each block and could put a jump in the signal.
                const double n = static_cast<double>(samplesFed + i);
                block[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(
                    8000 * std::sin(2 * std::numbers::pi * 1000 * n / kvel::kSampleRate) +
                    2000 * std::sin(2 * std::numbers::pi * 2500 * n / kvel::kSampleRate)));
            }
            samplesFed += kBlock;
            feedBlock(block.data());
        }
    }

    // Searches the whole tree below the window. A missing name, or a widget that is not a W, fails
    // the test but does not stop it, so callers must check for null.
    template <class W = QWidget> W* named(const char* name) const {
        W* w = window()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

using Step = std::function<void(ReferenceWindow&)>;

// The step keeps the pointer, not a copy of the name, so the text must outlive it, as a literal
// does. On a checkable button a click toggles, so the result depends on the state it opened with.
Step click(const char* name) {
    return [name](ReferenceWindow& t) {
        if (auto* b = t.named<QAbstractButton>(name)) b->click();
        settle();
    };
}
// The item-th radio button of a group, in the order the group shows them.
Step pick(const char* group, int item) {
    return [group, item](ReferenceWindow& t) {
        QWidget* g = t.named(group);
        if (!g) return;
        const auto items = g->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
        // Items count from 0: pick("RadioGroup_UP", 1) clicks the second button. A failed ASSERT
        // leaves only this step; the steps after it still run.
        ASSERT_LT(item, items.size()) << group;
        items[item]->click();
        settle();
    };
}
Step slide(const char* name, int value) {
    // Qt clamps the value to the control's range, and a value equal to the present one signals no
    // change.
    return [name, value](ReferenceWindow& t) {
        if (auto* s = t.named<QAbstractSlider>(name)) s->setValue(value);
        settle();
    };
}
Step tone(int blocks) {
    return [blocks](ReferenceWindow& t) { t.feedTone(blocks); };
}

// The steps run in order on a newly opened window. The name becomes part of the picture's file
// name, so renaming a state calls for a new recording.
struct State {
    const char* name;
    std::vector<Step> steps;
};

const std::vector<State>& states() {
    static const std::vector<State> table = {
        {"start", {}},
        {"tone", {tone(3)}},
        {"tone-log-line", {tone(3), click("CheckBox_Log"), click("CheckBox_FastLine"), tone(1)}},
        {"settings",
         {click("SButton_Us_20dB"), pick("RadioGroup_UP", 1), slide("ScrollBar_Usilen", 30),
          slide("ScrollBar_F", 123), pick("RadioGroup_dF", 2), tone(3), click("SButton_UsSignAwto"),
          tone(4)}},
    };
    return table;
}

const char* kCharts[] = {"Chart_Uin", "Chart_Spektr"};

// Line breaks and backslashes escaped, so one control stays one line.
QString oneLine(QString text) {
    // Backslashes go first; otherwise those put in for line breaks would be doubled. A line break
    // becomes \n, while a backslash followed by n in the text becomes \\n, so the two stay
    // distinct.
    return text.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
}

QString captionOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return QString();
}

QStringList describeControls(QWidget* window) {
    QStringList lines;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty()) continue;
        const QPoint at = w->mapTo(window, QPoint(0, 0));
        // The four texts go in through one arg call, so a "%8" inside a caption is not taken for a
        // place marker. isVisibleTo leaves aside whether the window itself is shown.
        lines << QStringLiteral("%1 at %2,%3 size %4x%5 visible %6 name \"%7\" description \"%8\" "
                                "hint \"%9\" caption \"%10\"")
                     .arg(w->objectName())
                     .arg(at.x())
                     .arg(at.y())
                     .arg(w->width())
                     .arg(w->height())
                     .arg(w->isVisibleTo(window) ? 1 : 0)
                     .arg(oneLine(w->accessibleName()), oneLine(w->accessibleDescription()),
                          oneLine(w->toolTip()), oneLine(captionOf(w)));
    }
    // Sorted by name; whole lines break the ties of names the toolkit repeats.
    std::sort(lines.begin(), lines.end());
    // Added after the sort, so the window's size stays the first line.
    lines.prepend(QStringLiteral("window size %1x%2").arg(window->width()).arg(window->height()));
    return lines;
}

QString referencePath(const QString& file) {
    return QDir(QStringLiteral(KVEL_REFERENCE_DIR)).filePath(file);
}

bool writeLines(const QString& path, const QStringList& lines) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&f);
    out.setEncoding(QStringConverter::Utf8);
    for (const QString& line : lines)
        out << line << '\n';
    return true;
}

QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    // Splitting "a\nb\n" leaves an empty string after the last line break, which is dropped here.
    // An empty file thus gives an empty list, just as one that cannot be opened does.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

void recordOrCompare(const QImage& grabbed, const QString& file) {
    // Both pictures are brought to one format, since a loaded PNG may come in another and pixel
    // values are compared exactly.
    const QImage actual = grabbed.convertToFormat(QImage::Format_ARGB32);
    const QString folder = recordFolder();
    if (!folder.isEmpty()) {
        ASSERT_TRUE(actual.save(QDir(folder).filePath(file), "PNG")) << qPrintable(file);
        return;
    }
    const QImage recorded(referencePath(file));
    ASSERT_FALSE(recorded.isNull()) << "no recorded picture " << qPrintable(file);
    const QImage expected = recorded.convertToFormat(QImage::Format_ARGB32);
    // Checked before the loops, which use the actual size to index both pictures.
    ASSERT_EQ(actual.size(), expected.size()) << qPrintable(file);
    long long differing = 0;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y)) ++differing;
    if (differing != 0) {
        // For example actual-tone-Chart_Uin.png; the recording itself is left as it was.
        const QString saved = QDir(QStringLiteral(KVEL_ACTUAL_DIR)).filePath("actual-" + file);
        actual.save(saved, "PNG");
        ADD_FAILURE() << qPrintable(file) << ": " << differing << " of "
                      << actual.width() * actual.height() << " pixels differ; this build's in "
                      << qPrintable(saved);
    }
}

} // namespace

TEST_F(ReferenceWindow, ControlsAreWhereAndWhatTheyWere) {
    settle();
    const QStringList actual = describeControls(window());
    // The count includes the line with the window's size, so at least 40 named controls are
    // required.
    ASSERT_GT(actual.size(), 40); // the window's controls, not an empty tree
    const QString folder = recordFolder();
    if (!folder.isEmpty()) {
        ASSERT_TRUE(writeLines(QDir(folder).filePath("controls.txt"), actual));
        return;
    }
    const QStringList expected = readLines(referencePath("controls.txt"));
    ASSERT_FALSE(expected.isEmpty()) << "no recorded control list";
    // The first differing line ends the test, because one added control shifts the lines after it.
    // Lines left over at the end of the longer list are caught by the size check.
    const qsizetype common = std::min(actual.size(), expected.size());
    for (qsizetype i = 0; i < common; ++i)
        ASSERT_EQ(actual[i].toStdString(), expected[i].toStdString()) << "line " << i + 1;
    EXPECT_EQ(actual.size(), expected.size()) << "lines in the control list";
}

TEST_F(ReferenceWindow, ChartsDrawWhatTheyDrew) {
    for (const State& state : states()) {
        SCOPED_TRACE(state.name);
        // The framework has already opened a window for this test, and closes the last one itself.
        // Reopening keeps the settings and samples of one state out of the next.
        TearDown();
        samplesFed = 0;
        SetUp();
        settle();
        for (const Step& step : state.steps)
            step(*this);
        settle();
        for (const char* chart : kCharts) {
            QWidget* w = named(chart);
            ASSERT_NE(w, nullptr);
            // grab renders the widget into a pixmap, so other windows covering it do not matter.
            recordOrCompare(w->grab().toImage(),
                            QStringLiteral("%1-%2.png").arg(state.name, chart));
        }
    }
}
