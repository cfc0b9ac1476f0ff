// Where the built window opens on a real X server of 1920x1080 (CMake starts Xvfb), at the
// scale factors a high-density screen is used with: read back with xwininfo, as a user's
// window manager would see it. "tq" keeps the designed place while it lies on the screen and
// moves just enough when it would not; a plain start is left to the window system.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QThread>

#include <vector>

#ifndef KVEL_PROGRAM
#error "KVEL_PROGRAM must name the built kvel"
#endif

namespace {

const QRect kScreen(0, 0, 1920, 1080);
const QString kTitle = QStringLiteral("V15.2  Kvel");

int field(const QString& info, const char* name) {
    const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)"));
    const QRegularExpressionMatch m = re.match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The main window's place on the X server, once it is shown; an empty rectangle if it never is.
QRect shownGeometry() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {"-name", kTitle});
        info.waitForFinished(5000);
        const QString text = QString::fromLocal8Bit(info.readAllStandardOutput());
        if (info.exitCode() == 0 && text.contains("IsViewable")) {
            // A moment more, for a move the window makes after it is first shown.
            QThread::msleep(500);
            info.start(QStringLiteral("xwininfo"), {"-name", kTitle});
            info.waitForFinished(5000);
            const QString settled = QString::fromLocal8Bit(info.readAllStandardOutput());
            return {field(settled, "Absolute upper-left X"),
                    field(settled, "Absolute upper-left Y"), field(settled, "Width"),
                    field(settled, "Height")};
        }
        QThread::msleep(50);
    }
    return {};
}

QRect openedAt(const QString& scale, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_SCALE_FACTOR", scale);
    env.insert("PULSE_SERVER", "unix:/nonexistent/kvel-tests/native");
    QProcess kvel;
    kvel.setProcessEnvironment(env);
    kvel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kvel.start(QStringLiteral(KVEL_PROGRAM), args);
    EXPECT_TRUE(kvel.waitForStarted());
    const QRect shown = shownGeometry();
    kvel.kill();
    kvel.waitForFinished();
    return shown;
}

struct Placement {
    const char* scale;
    QRect expected; // in the screen's pixels
};

TEST(Placement, TqKeepsTheDesignedPlaceOrMovesJustEnoughToStayOnScreen) {
    const std::vector<Placement> table = {
        {"1", QRect(253, 168, 951, 322)},
        {"1.5", QRect(380, 252, 1427, 483)},
        // 253 + 951 = 1204 of the 960 scaled pixels: moved left by what reaches past the edge.
        {"2", QRect(18, 336, 1902, 644)},
    };
    for (const Placement& row : table) {
        SCOPED_TRACE(row.scale);
        const QRect shown = openedAt(row.scale, {"tq"});
        EXPECT_EQ(shown, row.expected);
        EXPECT_TRUE(kScreen.contains(shown)) << shown.x() << "," << shown.y();
    }
}

TEST(Placement, APlainStartIsTheWindowSystemsChoice) {
    for (const char* scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        const QRect shown = openedAt(scale, {});
        const int factor = QString(scale).toInt();
        // Without a window manager the X server puts it at its origin; the outer size stays.
        EXPECT_EQ(shown, QRect(0, 0, 959 * factor, 357 * factor));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
