// SPDX-License-Identifier: GPL-3.0-or-later
// Which input the real main window records, against a private sound server (the kind SOUND names:
// PulseAudio at 48000 Hz, PipeWire) with two sources: the default one hears the server's 1000 Hz
// tone, the monitor of a second sink "second" hears 2500 Hz. A choice by name or by PULSE_SOURCE,
// a move in a mixer, and a chosen source that goes away and comes back, each checked by the tone
// the spectrum shows and by the source the server has the window's stream on.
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
        // PulseAudio's null sink, just loaded, sends its monitor's first client nothing for up
        // to 2 s (its first render period); a desktop's sources have run for long. One block taken
        // by another client first.
        if (m_playing) {
            QProcess parec;
            parec.start(QStringLiteral("parec"),
                        {"-d", kSecondSource, "--format=s16le", "--rate=16000", "--channels=1",
                         "--latency-msec=20"});
            m_playing =
                pumpUntil([&] { return parec.bytesAvailable() >= kvel::kBlockBytes; }, 10000);
            parec.kill();
            parec.waitForFinished();
        }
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
    // The name of the source this process's stream records from; empty without a stream.
    QString ourStreamSource() const {
        const QString mine = QStringLiteral("application.process.id = \"%1\"")
                                 .arg(QCoreApplication::applicationPid());
        const QString list = pactl({"list", "source-outputs"});
        QString index;
        for (const QString& stream :
             list.split(QRegularExpression(QStringLiteral("\n(?=\\S)")), Qt::SkipEmptyParts))
            if (stream.contains(mine))
                index = QRegularExpression(QStringLiteral("\n\\s*Source: (\\d+)\n"))
                            .match(stream)
                            .captured(1);
        if (index.isEmpty()) return {};
        for (const QString& line : pactl({"list", "short", "sources"}).split('\n'))
            if (line.section('\t', 0, 0) == index) return line.section('\t', 1, 1);
        return {};
    }
    // Sets PULSE_SOURCE for the window's capture, or takes it away.
    static void setPulseSource(const char* name) {
        if (*name) {
            qputenv("PULSE_SOURCE", name);
        } else {
            qunsetenv("PULSE_SOURCE");
        }
    }
    // Opens a fresh window recording `source` (empty: the default) and shows it; returns the ms
    // from the show to its first block, or -1 when none came in 5 s.
    qint64 startRecording(const char* source) {
        closeWindow();
        openWindow({.withHelp = true});
        watch = std::make_unique<WindowWatch>(*form);
        form->setCaptureSource(source);
        QElapsedTimer clock;
        clock.start();
        showWindow();
        if (!pumpUntil([&] { return !watch->blocks.empty(); }, 5000)) return -1;
        return clock.elapsed();
    }
    QString caption() const { return view().waveformChart()->caption(); }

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
    const char* recorded;    // the source the stream is on
};

// The first block comes as soon with a chosen source as with the default one.
constexpr qint64 kFirstBlockMs = 700;

TEST_F(InputChoice, TheWindowRecordsTheInputItIsGivenFromTheStart) {
    const std::vector<Choice> table = {
        {"the server's default input", "", "", ToneHz, "microphone"},
        {"--source second.monitor", "second.monitor", "", kSecondHz, "second.monitor"},
        {"PULSE_SOURCE=second.monitor", "", "second.monitor", kSecondHz, "second.monitor"},
        {"--source before PULSE_SOURCE", "microphone", "second.monitor", ToneHz, "microphone"},
    };
    for (const Choice& row : table) {
        SCOPED_TRACE(row.how);
        setPulseSource(row.pulseSource);
        const qint64 firstMs = startRecording(row.source);
        EXPECT_GE(firstMs, 0) << "no block came";
        EXPECT_LE(firstMs, kFirstBlockMs) << "the first block came " << firstMs << " ms after";
        EXPECT_TRUE(showsTone(row.hz)) << "strongest bar at " << strongestBar(bars());
        EXPECT_EQ(ourStreamSource(), row.recorded);
        EXPECT_TRUE(caption().isEmpty());
        watch.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

struct Move {
    const char* how;
    const char* source;      // --source
    const char* pulseSource; // PULSE_SOURCE
    int fromHz;
    const char* to; // where the mixer moves the stream
    int toHz;
};

// Wherever the choice came from, a move in a mixer to a source that is there while the one left
// is still there too is followed, on the same stream, with no caption and no line said.
TEST_F(InputChoice, AMixerMoveIsFollowedWithNoGapAndNoLostCaption) {
    const std::vector<Move> table = {
        {"from the default input", "", "", ToneHz, "second.monitor", kSecondHz},
        {"from --source", "second.monitor", "", kSecondHz, "speakers.monitor", ToneHz},
        {"from PULSE_SOURCE", "", "second.monitor", kSecondHz, "speakers.monitor", ToneHz},
    };
    for (const Move& row : table) {
        SCOPED_TRACE(row.how);
        setPulseSource(row.pulseSource);
        ASSERT_GE(startRecording(row.source), 0);
        ASSERT_TRUE(showsTone(row.fromHz));
        const QString stream = ourStream();
        ASSERT_FALSE(stream.isEmpty());
        StderrCapture said;
        const size_t from = watch->blocks.size();
        const std::int32_t countAtMove = blockCount();
        bool captionSeen = false;
        auto watching = [&](int hz) {
            return pumpUntil(
                [&] {
                    captionSeen = captionSeen || !caption().isEmpty();
                    return strongestBar(bars()) == hz;
                },
                3000);
        };
        QElapsedTimer clock;
        clock.start();
        pactl({"move-source-output", stream, row.to});
        EXPECT_TRUE(watching(row.toHz)) << "strongest bar at " << strongestBar(bars());
        pumpFor(2000);
        captionSeen = captionSeen || !caption().isEmpty();

        EXPECT_FALSE(captionSeen);
        EXPECT_EQ(ourStream(), stream) << "the stream was opened anew";
        EXPECT_EQ(ourStreamSource(), row.to);
        watch->expectOneStreamFrom(from);
        EXPECT_EQ(capture().droppedBlocks(), 0u);
        // The blocks came on as before, but for what the server held back while it moved them.
        EXPECT_GE(blockCount() - countAtMove, clock.elapsed() / 100 - 4)
            << blockCount() - countAtMove << " blocks in " << clock.elapsed() << " ms";
        EXPECT_EQ(said.ownLines(), 0) << said.text();
        watch.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

struct Loss {
    const char* how;
    const char* source;      // --source
    const char* pulseSource; // PULSE_SOURCE
    bool moveFirst;          // the stream moved in a mixer to "second.monitor" first
};

// The chosen source going away is a lost input whatever the server does with the stream (PipeWire
// moves it to the default source): nothing of another source is recorded, one line names the
// source, and the window records it again once it is back. A source a mixer moved the stream to
// is the chosen one from then on.
TEST_F(InputChoice, AChosenSourceThatGoesAwayIsALostInputUntilItComesBack) {
    const std::vector<Loss> table = {
        {"--source second.monitor", "second.monitor", "", false},
        {"PULSE_SOURCE=second.monitor", "", "second.monitor", false},
        {"the default input, then a mixer's move", "", "", true},
    };
    for (const Loss& row : table) {
        SCOPED_TRACE(row.how);
        setPulseSource(row.pulseSource);
        ASSERT_GE(startRecording(row.source), 0);
        if (row.moveFirst) {
            ASSERT_TRUE(showsTone(ToneHz));
            pactl({"move-source-output", ourStream(), kSecondSource});
        }
        ASSERT_TRUE(showsTone(kSecondHz));
        StderrCapture said;

        second->unload();
        EXPECT_TRUE(pumpUntil([&] { return caption() == kInputLost; }, 5000))
            << "caption: " << caption().toStdString();
        const std::int32_t countWhileLost = blockCount();
        pumpFor(1500);
        EXPECT_EQ(blockCount(), countWhileLost) << "another source was recorded meanwhile";
        EXPECT_NE(ourStreamSource(), "microphone");
        EXPECT_EQ(caption(), kInputLost);
        EXPECT_EQ(said.ownLines(), 1) << said.text();
        EXPECT_TRUE(said.contains("sound capture lost; trying to reopen 'second.monitor'"))
            << said.text();

        second = std::make_unique<SecondSource>(server->folder());
        ASSERT_TRUE(second->loaded());
        EXPECT_TRUE(pumpUntil(
            [&] { return blockCount() > countWhileLost + 3 && strongestBar(bars()) == kSecondHz; },
            8000))
            << said.text();
        EXPECT_TRUE(pumpUntil([&] { return caption().isEmpty(); }, 2000));
        EXPECT_EQ(ourStreamSource(), kSecondSource);
        EXPECT_TRUE(said.contains("sound capture resumed: recording 'second.monitor'"))
            << said.text();
        watch.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// A PULSE_SOURCE set for a whole session names a source that may come later (a microphone
// plugged in): the window opens, says which it waits for, and records it once it is there.
TEST_F(InputChoice, APulseSourceNotYetThereIsWaitedForByName) {
    second.reset();
    setPulseSource("later.monitor");
    StderrCapture said;
    openWindow({.withHelp = true});
    watch = std::make_unique<WindowWatch>(*form);
    showWindow();
    EXPECT_TRUE(
        pumpUntil([&] { return caption() == QString::fromUtf8(kvel::kNoInputCaption); }, 5000))
        << caption().toStdString();
    EXPECT_EQ(said.ownLines(), 1) << said.text();
    EXPECT_TRUE(said.contains("no sound capture device; nothing is recorded until "
                              "'later.monitor' appears"))
        << said.text();
    pumpFor(1500);
    EXPECT_EQ(blockCount(), 0) << "another source was recorded meanwhile";

    const QString module =
        pactl({"load-module", "module-null-sink", "sink_name=later", "rate=48000", "channels=2"});
    EXPECT_TRUE(pumpUntil([&] { return blockCount() > 3; }, 8000)) << said.text();
    EXPECT_EQ(ourStreamSource(), "later.monitor");
    EXPECT_TRUE(caption().isEmpty()) << caption().toStdString();
    watch.reset();
    closeWindow();
    pactl({"unload-module", module});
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

    // With KVEL_AUDIO=alsa the names are ALSA's, and the hint says how to list those.
    env.insert("KVEL_AUDIO", "alsa");
    kvel.setProcessEnvironment(env);
    kvel.start(QStringLiteral(KVEL_PROGRAM), {"--source", "hw:9,0"});
    ASSERT_TRUE(kvel.waitForFinished(10000));
    EXPECT_EQ(kvel.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(kvel.readAllStandardError()),
              "kvel: no sound input named 'hw:9,0' (see KVEL_AUDIO=alsa kvel --list-sources)\n");
    kvel.start(QStringLiteral(KVEL_PROGRAM), {"--list-sources"});
    ASSERT_TRUE(kvel.waitForFinished(10000));
    EXPECT_EQ(kvel.exitCode(), 0) << kvel.readAllStandardError().toStdString();
    const QString alsaList = QString::fromUtf8(kvel.readAllStandardOutput());
    EXPECT_TRUE(alsaList.contains(QRegularExpression(QStringLiteral("(^|\n)  null  "))))
        << alsaList.toStdString();
    EXPECT_FALSE(alsaList.contains("second.monitor")) << alsaList.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
    return RUN_ALL_TESTS();
}
