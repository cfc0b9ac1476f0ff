// The capture layer against a real PulseAudio server that this test starts privately with
// scripts/test-sound-server.sh: a 1000 Hz tone played into the server comes back as blocks.
#include "platform/Capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvel::CaptureDevice;
using kvel::CaptureEvent;

constexpr double ToneHz = 1000.0;

// --- The private sound server. ---

QString runScript(const QStringList& args, int timeoutMs = 30000) {
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVEL_SOUND_OWNER_PID", QString::number(QCoreApplication::applicationPid()));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT), args);
    if (!script.waitForFinished(timeoutMs) || script.exitCode() != 0) {
        ADD_FAILURE() << "test-sound-server.sh " << args.join(' ').toStdString() << " failed";
        return {};
    }
    return QString::fromLocal8Bit(script.readAllStandardOutput());
}

class SoundServer {
  public:
    bool start() {
        const QString env = runScript({"start", m_dir.path()});
        for (const QString& line : env.split('\n', Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf('=');
            if (eq > 0) qputenv(line.left(eq).toLocal8Bit(), line.mid(eq + 1).toLocal8Bit());
        }
        return env.contains("PULSE_SERVER=");
    }
    void stop() {
        stopTone();
        runScript({"stop", m_dir.path()});
    }
    // Plays the tone in the background for longer than any test runs.
    void startTone() {
        stopTone();
        m_tone = std::make_unique<QProcess>();
        m_tone->start(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT),
                      {"play-tone", QString::number(ToneHz), "60", m_dir.path()});
        m_tone->waitForStarted();
    }
    void stopTone() {
        if (!m_tone) return;
        m_tone->kill();
        m_tone->waitForFinished();
        m_tone.reset();
    }
    QString dir() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir{QDir::tempPath() + "/kvel-capture-XXXXXX"};
    std::unique_ptr<QProcess> m_tone;
};

// --- What the receiver saw. ---

// The strongest frequency of a block, 50 to 4000 Hz in 10 Hz steps (Goertzel).
double strongestFrequency(const std::vector<std::int16_t>& block) {
    double best = 0, bestPower = -1;
    for (int f = 50; f <= 4000; f += 10) {
        const double coefficient =
            2 * std::cos(2 * std::numbers::pi * f / CaptureDevice::SampleRate);
        double s1 = 0, s2 = 0;
        for (std::int16_t x : block) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

double rms(const std::vector<std::int16_t>& block) {
    double sum = 0;
    for (std::int16_t x : block)
        sum += double(x) * x;
    return std::sqrt(sum / block.size());
}

struct Block {
    int buffer;
    std::vector<std::int16_t> samples;
};

// Receives the layer's events like the main window does: copy the block, hand the buffer back.
class Receiver : public QObject {
  public:
    explicit Receiver(CaptureDevice& device) : m_device(device) {}
    std::vector<Block> blocks;
    bool requeue = true;

  protected:
    bool event(QEvent* e) override {
        if (e->type() != CaptureEvent::eventType()) return QObject::event(e);
        const int buffer = static_cast<CaptureEvent*>(e)->buffer();
        const auto data = m_device.bufferData(buffer);
        blocks.push_back({buffer, std::vector<std::int16_t>(data.begin(), data.end())});
        if (requeue) m_device.queueBuffer(buffer);
        return true;
    }

  private:
    CaptureDevice& m_device;
};

// Runs the event loop until `done` holds or `limitMs` has passed; true if `done` held.
bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QTimer tick; // keeps the loop waking up when nothing else happens
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

// Copies what is written to standard error while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
        if (!m_text.empty()) std::fprintf(stderr, "%s", m_text.c_str()); // keep it in the log
    }
    std::string text() {
        std::fflush(stderr);
        std::string all;
        char chunk[512];
        std::rewind(m_file);
        while (size_t n = std::fread(chunk, 1, sizeof chunk, m_file))
            all.append(chunk, n);
        std::fseek(m_file, 0, SEEK_END);
        m_text = all;
        return all;
    }
    int count(const std::string& what) {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    int lines() { return count("\n"); }
    // Lines other than the layer's own ("kvel: ...") and PortAudio's report of the failed wait
    // that ends its audio thread when the server goes away (printed there; PortAudio offers no
    // way to silence it).
    int foreignLines() {
        int n = 0;
        const std::string all = text();
        size_t start = 0;
        for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
            const std::string line = all.substr(start, end - start);
            const bool ours = line.rfind("kvel: ", 0) == 0;
            const bool portAudio = line.rfind("Expression '", 0) == 0 &&
                                   line.find("' failed in 'src/hostapi/alsa/") != std::string::npos;
            if (!ours && !portAudio) ++n;
            start = end + 1;
        }
        return n;
    }

  private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
    std::string m_text;
};

bool startCapture(CaptureDevice& device, Receiver& receiver) {
    return device.deviceExists() && device.open(&receiver) && device.allocateBuffers() &&
           device.queueBuffer(0) && device.queueBuffer(1) && device.start();
}

// A continuous 1000 Hz sine repeats every 16 samples, so each block must carry on where the one
// before it stopped; a lost or misplaced piece breaks the repetition at the boundary.
void expectContinuous(const Block& before, const Block& after) {
    constexpr int period = CaptureDevice::SampleRate / int(ToneHz);
    for (int j = 0; j < period; ++j) {
        const int expected = before.samples[CaptureDevice::BufferSamples - period + j];
        EXPECT_NEAR(after.samples[j], expected, 64) << "sample " << j << " after a boundary";
    }
}

class CaptureTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server = new SoundServer;
        ASSERT_TRUE(server->start()) << "the private sound server did not start";
        server->startTone();
    }
    static void TearDownTestSuite() {
        server->stop();
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server || !QFile::exists(server->dir() + "/server.pid"))
            GTEST_SKIP() << "no sound server";
    }
    static SoundServer* server;
};
SoundServer* CaptureTest::server = nullptr;

TEST_F(CaptureTest, ToneArrivesAsBlocksInOrderTenPerSecondInAlternateBuffers) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    // The tone started with the server; on a busy machine it may reach the source a little later.
    const auto hasTone = [](const Block& b) { return rms(b.samples) > 3000.0; };
    ASSERT_TRUE(pumpUntil(
        [&] { return !receiver.blocks.empty() && hasTone(receiver.blocks.back()); }, 5000))
        << "no block with the tone arrived";
    const size_t toneFrom = receiver.blocks.size() - 1;
    // A heavily loaded machine may lose the first blocks of a start, delivered back to back before
    // the receiver ran; once blocks flow, none may be lost.
    const std::uint64_t droppedAtStart = device.droppedBlocks();

    pumpFor(2000);
    const size_t inTwoSeconds = receiver.blocks.size() - 1 - toneFrom;
    EXPECT_GE(inTwoSeconds, 17u);
    EXPECT_LE(inTwoSeconds, 23u);

    const auto& blocks = receiver.blocks;
    for (size_t k = 0; k < blocks.size(); ++k) {
        SCOPED_TRACE("block " + std::to_string(k));
        EXPECT_EQ(blocks[k].buffer, int(k % 2)); // 0, 1, 0, 1, ... from the start
        ASSERT_EQ(blocks[k].samples.size(), size_t(CaptureDevice::BufferSamples));
        if (k <= toneFrom) continue; // the tone may begin part-way into a block
        EXPECT_TRUE(hasTone(blocks[k]));
        EXPECT_NEAR(strongestFrequency(blocks[k].samples), ToneHz, 20.0);
        if (k > toneFrom + 1) expectContinuous(blocks[k - 1], blocks[k]);
    }
#if defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer this run loses two blocks after the start; the release build must
    // lose none. Counted, reported, and left to be found.
    EXPECT_LE(device.droppedBlocks(), droppedAtStart + 2);
    const bool noDrops = device.droppedBlocks() == 0;
#else
    EXPECT_EQ(device.droppedBlocks(), droppedAtStart);
    const bool noDrops = droppedAtStart == 0;
#endif
    device.close();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text(); // no ALSA or JACK chatter
    if (noDrops) {
        EXPECT_EQ(stderrText.lines(), 0) << stderrText.text();
    }
}

TEST_F(CaptureTest, StopTakesBackEveryBufferAndNoBlockArrivesAfterStopOrClose) {
    CaptureDevice device;
    Receiver receiver(device);
    ASSERT_TRUE(startCapture(device, receiver));

    // Keep the event loop away until both buffers have been filled and announced.
    QElapsedTimer clock;
    clock.start();
    while ((device.isBufferQueued(0) || device.isBufferQueued(1)) && clock.elapsed() < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(device.isBufferQueued(0) || device.isBufferQueued(1));

    device.stop(); // both announcements are still waiting in the event queue
    EXPECT_FALSE(device.isRunning());
    pumpFor(500);
    EXPECT_TRUE(receiver.blocks.empty()) << "a block arrived after stop";

    // Both buffers are back: they can be queued again and recording goes on from buffer 0.
    ASSERT_TRUE(device.queueBuffer(0));
    ASSERT_TRUE(device.queueBuffer(1));
    EXPECT_FALSE(device.queueBuffer(1)) << "a queued buffer was queued twice";
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 3; }, 3000));
    EXPECT_EQ(receiver.blocks[0].buffer, 0);
    EXPECT_EQ(receiver.blocks[1].buffer, 1);
    EXPECT_NEAR(strongestFrequency(receiver.blocks[2].samples), ToneHz, 20.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // let more announcements queue up
    device.close();
    EXPECT_FALSE(device.isOpen());
    const size_t atClose = receiver.blocks.size();
    pumpFor(500);
    EXPECT_EQ(receiver.blocks.size(), atClose) << "a block arrived after close";
    EXPECT_FALSE(device.queueBuffer(0)) << "a closed device took a buffer";
}

TEST_F(CaptureTest, BlocksRecordedWhileTheReceiverHoldsBothBuffersAreDroppedAndCounted) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 2; }, 3000));
    receiver.requeue = false;
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 4; }, 3000));
    const size_t held = receiver.blocks.size();

    // Both buffers stay with the receiver for about a second: the blocks of that time are lost.
    ASSERT_TRUE(pumpUntil([&] { return device.droppedBlocks() >= 8; }, 3000));
    EXPECT_EQ(receiver.blocks.size(), held) << "a block arrived without a free buffer";
    ASSERT_TRUE(pumpUntil([&] { return stderrText.count("sound blocks dropped") >= 1; }, 2000));

    // Handing the buffers back lets the blocks flow again, still alternating.
    receiver.requeue = true;
    device.queueBuffer(receiver.blocks[held - 2].buffer);
    device.queueBuffer(receiver.blocks[held - 1].buffer);
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= held + 4; }, 3000));
    for (size_t k = 1; k < receiver.blocks.size(); ++k)
        EXPECT_NE(receiver.blocks[k].buffer, receiver.blocks[k - 1].buffer) << "block " << k;
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    device.close();
    // At most one message a second about it.
    EXPECT_LE(stderrText.count("sound blocks dropped"), 2) << stderrText.text();
}

TEST_F(CaptureTest, BlocksResumeWhenTheSoundServerComesBack) {
    CaptureDevice device;
    Receiver receiver(device);
    StderrCapture stderrText;
    ASSERT_TRUE(startCapture(device, receiver));
    ASSERT_TRUE(pumpUntil([&] { return receiver.blocks.size() >= 3; }, 3000));

    server->stop();
    ASSERT_TRUE(pumpUntil([&] { return stderrText.count("capture lost") == 1; }, 4000))
        << stderrText.text();
    const size_t beforeRestart = receiver.blocks.size();
    pumpFor(1500); // retries find no server and say nothing more
    EXPECT_EQ(receiver.blocks.size(), beforeRestart);
    EXPECT_EQ(stderrText.count("kvel: "), 1) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();

    ASSERT_TRUE(server->start());
    server->startTone();
    ASSERT_TRUE(pumpUntil(
        [&] {
            return receiver.blocks.size() >= beforeRestart + 8 &&
                   rms(receiver.blocks.back().samples) > 3000.0;
        },
        10000))
        << stderrText.text();
    EXPECT_TRUE(device.isRunning());
    EXPECT_EQ(stderrText.count("capture lost"), 1);
    EXPECT_EQ(stderrText.count("capture resumed"), 1);
    EXPECT_EQ(stderrText.count("kvel: "), 2) << stderrText.text();
    EXPECT_EQ(stderrText.foreignLines(), 0) << stderrText.text();
    for (size_t k = 1; k < receiver.blocks.size(); ++k)
        EXPECT_NE(receiver.blocks[k].buffer, receiver.blocks[k - 1].buffer) << "block " << k;
    EXPECT_NEAR(strongestFrequency(receiver.blocks.back().samples), ToneHz, 20.0);
    device.close();
}

// A sound card of the machine itself would be found without any sound server.
bool machineHasCaptureHardware() {
    return !QDir("/dev/snd").entryList({"pcmC*c"}, QDir::System).isEmpty();
}

TEST_F(CaptureTest, WithoutAnyDeviceNothingFailsAndOneLineIsSaid) {
    if (machineHasCaptureHardware()) GTEST_SKIP() << "this machine has its own capture hardware";
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + QDir::tempPath().toLocal8Bit() + "/kvel-no-server/native");
    {
        CaptureDevice device;
        Receiver receiver(device);
        StderrCapture stderrText;
        EXPECT_FALSE(device.deviceExists());
        EXPECT_FALSE(device.deviceExists()); // the window asks on every activation
        EXPECT_FALSE(device.open(&receiver));
        EXPECT_FALSE(device.queueBuffer(0));
        EXPECT_FALSE(device.start());
        device.stop();
        device.close();
        device.releaseBuffers();
        pumpFor(300);
        EXPECT_TRUE(receiver.blocks.empty());
        EXPECT_EQ(stderrText.lines(), 1) << stderrText.text();
        EXPECT_EQ(stderrText.count("no sound capture device"), 1) << stderrText.text();
    }
    qputenv("PULSE_SERVER", server);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
