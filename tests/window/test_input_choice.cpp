// Which input the real main window records, against a private PulseAudio server with two sources:
// the default one hears the server's 1000 Hz tone, the monitor of a second sink "second" hears
// 2500 Hz. A choice by name or by PULSE_SOURCE, a move in a mixer, and a chosen source that goes
// away, each checked by the tone the spectrum shows.
#include "tests/support/MainWindowFixture.h"
#include "tests/support/SoundServer.h"
#include "tests/support/WindowWatch.h"
#include "text/Captions.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kvel::test;

constexpr int kSecondHz = 2500; // Hz, what plays into the second sink
const QString kSecondSource = QStringLiteral("second.monitor");
const QString kInputLost = QString::fromUtf8(kvel::kInputLostCaption);

QString pactl(const QStringList& args) {
    return runProgram(QStringLiteral("pactl"), args, Waiting::Pumping, 5000).trimmed();
}

// The second sink, loaded while it lives, with its tone playing into it.
class SecondSource {
  public:
    explicit SecondSource(const QString& serverFolder) {
        // At the rate of the server's own sink, whose monitor the window records by default.
        const QString format =
            pactl({"list", "short", "sinks"}).section('\n', 0, 0).section('\t', 3, 3);
        const QString rate = format.section(' ', 2, 2).remove("Hz");
        const QString channels = format.section(' ', 1, 1).remove("ch");
        m_module = pactl({"load-module", "module-null-sink", "sink_name=second", "rate=" + rate,
                          "channels=" + channels});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVEL_PLAY_SINK", "second");
        // A short latency, as a desktop's sink has: a null sink's monitor otherwise sends its
        // pieces half a second apart.
        env.insert("KVEL_PLAY_LATENCY_MS", "20");
        m_tone.setProcessEnvironment(env);
        m_tone.start(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT),
                     {"play-tone", QString::number(kSecondHz), "60", serverFolder});
        m_tone.waitForStarted();
        // Until its tone plays, an idle null sink's monitor sends a piece only every second or so.
        m_playing = pumpUntil(
            [] {
                const QString sinks = pactl({"list", "short", "sinks"});
                return QRegularExpression(QStringLiteral("\\bsecond\\b.*RUNNING"))
                    .match(sinks)
                    .hasMatch();
            },
            10000);
    }
    ~SecondSource() {
        m_tone.kill();
        m_tone.waitForFinished();
        unload();
    }
    SecondSource(const SecondSource&) = delete;
    SecondSource& operator=(const SecondSource&) = delete;

    bool loaded() const { return !m_module.isEmpty() && m_playing; }
    void unload() {
        if (loaded()) pactl({"unload-module", m_module});
        m_module.clear();
    }

  private:
    QString m_module;
    QProcess m_tone;
    bool m_playing = false;
};

SoundServer* server = nullptr;
bool serverUp = false;

class ServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server = new SoundServer(Waiting::Blocking);
        serverUp = server->start();
    }
    void TearDown() override {
        delete server;
        server = nullptr;
    }
};

class InputChoice : public WatchedWindow {
  protected:
    void SetUp() override {
        if (!serverUp) GTEST_SKIP() << "the private sound server is down";
        second = std::make_unique<SecondSource>(server->folder());
        ASSERT_TRUE(second->loaded());
        WatchedWindow::SetUp();
    }
    void TearDown() override {
        WatchedWindow::TearDown();
        second.reset();
        qunsetenv("PULSE_SOURCE");
    }

    // Shows the window recording `source` (empty: the default) and waits for the spectrum to put
    // its strongest bar at `hz`.
    bool showsTone(int hz, int limitMs = 6000) {
        return pumpUntil([&] { return blockCount() > 2 && strongestBar(bars()) == hz; }, limitMs);
    }
    // The recording stream of this process on the server.
    QString ourStream() const {
        const QString mine = QStringLiteral("application.process.id = \"%1\"")
                                 .arg(QCoreApplication::applicationPid());
        const QString list = pactl({"list", "source-outputs"});
        for (const QString& stream :
             list.split(QRegularExpression(QStringLiteral("\n(?=\\S)")), Qt::SkipEmptyParts))
            if (stream.contains(mine)) return stream.section('#', 1).section('\n', 0, 0).trimmed();
        return {};
    }

    std::unique_ptr<SecondSource> second;
};

struct Choice {
    const char* how;
    const char* source;      // what --source names; empty for none
    const char* pulseSource; // PULSE_SOURCE; empty for none
    int hz;                  // the tone the window shows
};

TEST_F(InputChoice, TheWindowRecordsTheInputItIsGiven) {
    const std::vector<Choice> table = {
        {"the server's default input", "", "", ToneHz},
        {"--source second.monitor", "second.monitor", "", kSecondHz},
        {"PULSE_SOURCE=second.monitor", "", "second.monitor", kSecondHz},
        {"--source before PULSE_SOURCE", "microphone", "second.monitor", ToneHz},
    };
    for (const Choice& row : table) {
        SCOPED_TRACE(row.how);
        closeWindow();
        if (*row.pulseSource) {
            qputenv("PULSE_SOURCE", row.pulseSource);
        } else {
            qunsetenv("PULSE_SOURCE");
        }
        openWindow({.withHelp = true});
        watch = std::make_unique<WindowWatch>(*form);
        form->setCaptureSource(row.source);
        showWindow();
        EXPECT_TRUE(showsTone(row.hz)) << "strongest bar at " << strongestBar(bars());
        EXPECT_TRUE(view().waveformChart()->caption().isEmpty());
        watch.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(InputChoice, AMixerMovesTheRecordingWithNoGapAndNoLostCaption) {
    showWindow();
    ASSERT_TRUE(showsTone(ToneHz));
    const QString stream = ourStream();
    ASSERT_FALSE(stream.isEmpty());
    const size_t from = watch->blocks.size();
    const std::int32_t countAtMove = blockCount();
    bool captionSeen = false;
    auto watching = [&](int hz) {
        return pumpUntil(
            [&] {
                captionSeen = captionSeen || !view().waveformChart()->caption().isEmpty();
                return strongestBar(bars()) == hz;
            },
            3000);
    };

    QElapsedTimer clock;
    clock.start();
    pactl({"move-source-output", stream, kSecondSource});
    EXPECT_TRUE(watching(kSecondHz)) << "strongest bar at " << strongestBar(bars());
    pactl({"move-source-output", stream, "microphone"});
    EXPECT_TRUE(watching(ToneHz)) << "strongest bar at " << strongestBar(bars());
    pumpFor(2000);

    EXPECT_FALSE(captionSeen);
    EXPECT_EQ(ourStream(), stream) << "the stream was opened anew";
    watch->expectOneStreamFrom(from);
    EXPECT_EQ(device()->droppedBlocks(), 0u);
    // The blocks came on as before, but for what the server held back while it moved them.
    std::fprintf(stderr, "%d blocks in %lld ms\n", blockCount() - countAtMove, clock.elapsed());
    EXPECT_GE(blockCount() - countAtMove, 18);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(InputChoice, AChosenSourceThatGoesAwayIsALostInputUntilItComesBack) {
    form->setCaptureSource(kSecondSource.toStdString());
    showWindow();
    ASSERT_TRUE(showsTone(kSecondHz));
    StderrCapture stderrText;

    // The server would move the stream to its default source; the window says the input is lost.
    second->unload();
    EXPECT_TRUE(pumpUntil([&] { return view().waveformChart()->caption() == kInputLost; }, 5000))
        << "caption: " << view().waveformChart()->caption().toStdString();
    const std::int32_t countWhileLost = blockCount();
    pumpFor(1500);
    EXPECT_EQ(blockCount(), countWhileLost) << "the default source was recorded meanwhile";

    second = std::make_unique<SecondSource>(server->folder());
    EXPECT_TRUE(pumpUntil(
        [&] { return blockCount() > countWhileLost + 3 && strongestBar(bars()) == kSecondHz; },
        8000))
        << stderrText.text();
    EXPECT_TRUE(pumpUntil([&] { return view().waveformChart()->caption().isEmpty(); }, 2000));
    EXPECT_TRUE(stderrText.contains("sound capture lost")) << stderrText.text();
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The program as a user runs it from a shell, on this server: the list of sources, and a name that
// is not on it, refused before any window opens (there is no display to open one on).
TEST_F(InputChoice, TheCommandLineListsTheSourcesAndRefusesOneThatIsNotThere) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess kvel;
    kvel.setProcessEnvironment(env);

    kvel.start(QStringLiteral(KVEL_PROGRAM), {"--list-sources"});
    ASSERT_TRUE(kvel.waitForFinished(10000));
    EXPECT_EQ(kvel.exitCode(), 0) << kvel.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(kvel.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QString defaultName = pactl({"get-default-source"}).trimmed();
    int marked = 0;
    bool secondListed = false;
    for (const QString& line : lines) {
        const QString name = line.mid(2).section(' ', 0, 0);
        if (line.startsWith("* ")) {
            ++marked;
            EXPECT_EQ(name, defaultName);
        }
        if (name == "second.monitor") secondListed = true;
        EXPECT_GT(line.mid(2).section(' ', 1).trimmed().size(), 0)
            << "no description: " << line.toStdString();
    }
    EXPECT_EQ(marked, 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(secondListed) << lines.join('\n').toStdString();

    kvel.start(QStringLiteral(KVEL_PROGRAM), {"--source", "no.such.source"});
    ASSERT_TRUE(kvel.waitForFinished(10000));
    EXPECT_EQ(kvel.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(kvel.readAllStandardError()),
              "kvel: no sound input named 'no.such.source' (see kvel --list-sources)\n");
    EXPECT_TRUE(kvel.readAllStandardOutput().isEmpty());
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
