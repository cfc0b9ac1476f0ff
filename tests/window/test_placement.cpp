// SPDX-License-Identifier: GPL-3.0-or-later
// Where and how large the built window opens on a screen of 1920x1080, at the scale factors a
// high-density screen is used with. Under X (a private Xvfb, CTest starts it) the place is read
// back with xwininfo, as a user's window manager would see it: "tq" keeps the designed place
// while it lies on the screen and moves just enough when it would not; a plain start is left to
// the window system. Under Wayland (a private headless weston per scale, which this test starts)
// the compositor places the window, so what is checked is its size on the screen, read from a
// screenshot: the designed size, scaled as the screen's density asks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <vector>

#ifndef KVEL_PROGRAM
#error "KVEL_PROGRAM must name the built kvel"
#endif
#ifndef KVEL_WITH_DISPLAY
#error "KVEL_WITH_DISPLAY must name tests/support/with-display.sh"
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

QProcessEnvironment kvelEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", "unix:/nonexistent/kvel-tests/native");
    return env;
}

QRect openedAt(const QString& scale, const QStringList& args) {
    QProcessEnvironment env = kvelEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_SCALE_FACTOR", scale);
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

// What of the screen is not the compositor's plain background (with-display.sh sets it).
QRect windowsOnScreen(const QImage& screen) {
    const QRgb background = qRgb(0x20, 0x40, 0x60);
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
    bool backgroundShown = false; // the shell paints it in its own time
    for (int y = 0; y < screen.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if ((line[x] & 0xffffff) == (background & 0xffffff)) {
                backgroundShown = true;
                continue;
            }
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (!backgroundShown || right < 0) return {};
    return {QPoint(left, top), QPoint(right, bottom)};
}

QRect screenshotWindows() {
    QTemporaryDir dir;
    QProcess shooter;
    shooter.setWorkingDirectory(dir.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(10000) || shooter.exitCode() != 0) return {};
    const QStringList shots = QDir(dir.path()).entryList({"*.png"});
    if (shots.isEmpty()) return {};
    QImage image(dir.filePath(shots.first()));
    return windowsOnScreen(image.convertToFormat(QImage::Format_RGB32));
}

// Inside a private weston: starts the window and prints where it shows once two screenshots in a
// row agree.
int probeWaylandWindow() {
    QProcessEnvironment env = kvelEnvironment();
    env.insert("QT_QPA_PLATFORM", "wayland");
    QProcess kvel;
    kvel.setProcessEnvironment(env);
    kvel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kvel.start(QStringLiteral(KVEL_PROGRAM), {"tq"});
    if (!kvel.waitForStarted()) return 1;
    QRect last;
    QElapsedTimer clock;
    clock.start();
    int status = 1;
    while (clock.elapsed() < 20000) {
        const QRect now = screenshotWindows();
        if (!now.isEmpty() && now == last) {
            std::printf("%d %d %d %d\n", now.x(), now.y(), now.width(), now.height());
            status = 0;
            break;
        }
        last = now;
        QThread::msleep(100);
    }
    kvel.kill();
    kvel.waitForFinished();
    return status;
}

QSize shownOnWayland(int scale, const char* self) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(KVEL_WITH_DISPLAY),
                {"wayland", "--size", "1920x1080", "--scale", QString::number(scale),
                 QString::fromLocal8Bit(self), "--probe-wayland-window"});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return {};
    const QStringList parts =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).simplified().split(' ');
    return parts.size() == 4 ? QSize(parts[2].toInt(), parts[3].toInt()) : QSize();
}

const char* g_self = nullptr;

TEST(Placement, UnderWaylandTqKeepsTheDesignedSizeAtEveryDensity) {
    // 951x322 inside the frame Qt draws itself there: 3 pixels at the sides and foot, a 30 pixel
    // title bar, all in points.
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(shownOnWayland(scale, g_self), QSize(957 * scale, 355 * scale));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-wayland-window") == 0) {
        QCoreApplication app(argc, argv);
        return probeWaylandWindow();
    }
    g_self = argv[0];
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
