// SPDX-License-Identifier: GPL-3.0-or-later
// What the sound tests share: a private sound server run by scripts/test-sound-server.sh (the kind
// SOUND names: PulseAudio, by default, or PipeWire) with its environment in place in this process
// and, unless asked for silence, a tone playing into it, the event loop run until something holds,
// standard error caught and its lines sorted, the strongest frequency of a block.
#pragma once

#include "analysis/Format.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <string>

namespace kvel::test {

constexpr int ToneHz = 1000;       // Hz, what the server plays
constexpr double ToneRms = 3000.0; // a block louder than this carries the tone

// --- The event loop. ---

// A sound card of the machine's own would give the default device even without a server.
inline bool machineHasCaptureHardware() {
    return !QDir("/dev/snd").entryList({"pcmC*c"}, QDir::System).isEmpty();
}

// How a test waits for the programs it runs.
enum class Waiting {
    Blocking, // the event loop stands still meanwhile
    Pumping,  // the event loop goes on, so a probe of the window measures the window, not us
};

// Waits for a started program to end, killing it after `limitMs`; true if it ended well.
inline bool waitToEnd(QProcess& process, Waiting waiting, int limitMs) {
    const bool ended =
        waiting == Waiting::Pumping
            ? pumpUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)
            : process.waitForFinished(limitMs);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs a program to its end; returns its standard output, or fails the test.
inline QString
runProgram(const QString& program, const QStringList& args, Waiting waiting, int limitMs,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!waitToEnd(process, waiting, limitMs)) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << " failed";
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// --- The private sound server. ---

// What plays into the server once it runs: the tone, or nothing for a client that plays its own.
enum class Playing { Tone, Nothing };

// Lives in a folder of its own; this process talks to it from the moment the object exists, also
// before the server runs, so a server started later is a device appearing. Its kind is the one
// SOUND names, and the script alone knows what each kind needs. With `sharedVariable`, the run
// that starts the server names its folder there, and a child run (a death test's, a fresh run of
// the program) uses that server rather than starting its own.
class SoundServer {
  public:
    explicit SoundServer(Waiting waiting, const char* sharedVariable = nullptr,
                         Playing playing = Playing::Tone)
        : m_waiting(waiting), m_sharedVariable(sharedVariable), m_playing(playing) {
        const QByteArray shared = sharedVariable ? qgetenv(sharedVariable) : QByteArray();
        if (!shared.isEmpty()) {
            m_dir = QString::fromLocal8Bit(shared);
            m_owned = false;
        } else {
            m_tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/kvel-sound-XXXXXX");
            m_dir = m_tempDir->path();
        }
        QDir().mkpath(m_dir + "/runtime");
        QDir().mkpath(m_dir + "/state");
        QFile config(m_dir + "/client.conf");
        if (config.open(QIODevice::WriteOnly)) config.write("autospawn = no\n");
        // What the script prints once the server runs, set now.
        m_env =
            runProgram(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT), {"env", m_dir}, m_waiting, 10000);
        applyEnvironment();
    }
    ~SoundServer() { stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts the server, returns once audio flows and the tone, if any, plays into it; in a child
    // run, true if its parent's server runs.
    bool start() {
        if (!m_owned) return running();
        begin();
        return finish();
    }
    // The same in two steps: the server starting, then waiting for its audio and the tone.
    void begin() {
        m_starting = std::make_unique<QProcess>();
        m_starting->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_starting->setProcessEnvironment(scriptEnvironment());
        m_starting->start(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT), {"start", m_dir});
    }
    bool finish() {
        if (!m_starting) return false;
        const bool ended = waitToEnd(*m_starting, m_waiting, 30000);
        const QString env = QString::fromLocal8Bit(m_starting->readAllStandardOutput());
        m_starting.reset();
        // The same environment as this process has had since the object exists: the same server.
        if (!ended || m_env.isEmpty() || env != m_env) {
            ADD_FAILURE() << "the sound server did not start";
            return false;
        }
        applyEnvironment();
        if (m_sharedVariable) qputenv(m_sharedVariable, m_dir.toLocal8Bit());
        if (m_playing == Playing::Nothing) return true;
        // Three minutes: longer than any test program runs, on two loaded cores too (the stall
        // tests' stops alone take more than a minute). The player goes with the server.
        m_tone = std::make_unique<QProcess>();
        m_tone->start(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT),
                      {"play-tone", QString::number(ToneHz), "180", m_dir});
        return m_tone->waitForStarted();
    }
    void stop() {
        if (!m_owned) return;
        if (m_starting) finish();
        if (m_tone) {
            m_tone->kill();
            m_tone->waitForFinished();
            m_tone.reset();
        }
        if (running())
            runProgram(QStringLiteral(KVEL_SOUND_SERVER_SCRIPT), {"stop", m_dir}, m_waiting, 30000,
                       scriptEnvironment());
    }

    bool running() const { return QFile::exists(m_dir + "/server.pid"); }
    // The server's folder, which the script's commands take.
    const QString& folder() const { return m_dir; }
    // The server's socket is there: it takes clients, though its audio flows only later.
    bool listening() const { return !m_socket.isEmpty() && QFile::exists(m_socket); }
    // The kind of server, as the script names it: "pulse", "pulse48", "pipewire", ...
    static QString kind() {
        const QString kind = qEnvironmentVariable("SOUND");
        return kind.isEmpty() ? QStringLiteral("pulse") : kind;
    }
    // Recording streams this process holds on the server. A PulseAudio client's streams carry
    // its process; a stream of PipeWire's own clients (its ALSA plugin) names only its client.
    int streamsOfThisProcess() const {
        const QString mine = QStringLiteral("application.process.id = \"%1\"")
                                 .arg(QCoreApplication::applicationPid());
        QStringList myClients;
        for (const QString& client : listed("clients"))
            if (client.contains(mine)) myClients << client.section('#', 1).section('\n', 0, 0);
        const QRegularExpression ownerLine(QStringLiteral("\n\\s*Client: (\\d+)\n"));
        int n = 0;
        for (const QString& stream : listed("source-outputs")) {
            const QString owner = ownerLine.match(stream).captured(1);
            if (stream.contains(mine) || (!owner.isEmpty() && myClients.contains(owner))) ++n;
        }
        return n;
    }

  private:
    // What `pactl list WHAT` says, one object ("Client #3", its indented lines) an entry.
    QStringList listed(const char* what) const {
        const QString list = runProgram(QStringLiteral("pactl"), {"list", what}, m_waiting, 5000);
        return list.split(QRegularExpression(QStringLiteral("\n(?=\\S)")), Qt::SkipEmptyParts);
    }
    void applyEnvironment() {
        for (const QString& line : m_env.split('\n', Qt::SkipEmptyParts)) {
            const qsizetype eq = line.indexOf('=');
            if (eq <= 0) continue;
            const QString name = line.left(eq), value = line.mid(eq + 1);
            qputenv(name.toLocal8Bit(), value.toLocal8Bit());
            // The socket of the road capture takes: PipeWire's own through its ALSA plugin, else
            // the PulseAudio one ("unix:PATH").
            if (name == "PIPEWIRE_REMOTE") m_socket = value;
            if (name == "PULSE_SERVER" && !m_env.contains("PIPEWIRE_REMOTE="))
                m_socket = value.mid(5);
        }
    }
    // The script ends the server once this process has gone, should a test crash.
    static QProcessEnvironment scriptEnvironment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KVEL_SOUND_OWNER_PID", QString::number(QCoreApplication::applicationPid()));
        return env;
    }

    Waiting m_waiting;
    const char* m_sharedVariable;
    Playing m_playing;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_dir;
    QString m_env;    // the environment the script gives for the server in m_dir
    QString m_socket; // the file of the socket capture connects to
    bool m_owned = true;
    std::unique_ptr<QProcess> m_starting;
    std::unique_ptr<QProcess> m_tone;
};

// --- What was said on standard error. ---

// Copies what is written to standard error while it lives; gives it back to the log at its end.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file = std::tmpfile();
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture() {
        const std::string all = text();
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
        std::fprintf(stderr, "%s", all.c_str());
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() {
        std::fflush(stderr);
        std::string all;
        char chunk[512];
        std::rewind(m_file);
        while (size_t n = std::fread(chunk, 1, sizeof chunk, m_file))
            all.append(chunk, n);
        std::fseek(m_file, 0, SEEK_END);
        return all;
    }
    bool contains(const char* words) { return text().find(words) != std::string::npos; }
    int count(const std::string& what) {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1))
            ++n;
        return n;
    }
    int lines() { return count("\n"); }
    // The program's own lines ("kvel: ...").
    int ownLines() { return count("kvel: "); }
    // Lines other than the program's own: the audio libraries' reports included, which the
    // program keeps off standard error.
    int foreignLines() {
        int n = 0;
        const std::string all = text();
        size_t start = 0;
        for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
            if (all.compare(start, 6, "kvel: ") != 0) ++n;
            start = end + 1;
        }
        return n;
    }
    // What came after the first line that contains `words`.
    std::string after(const char* words) {
        const std::string all = text();
        const size_t at = all.find(words);
        if (at == std::string::npos) return all;
        const size_t end = all.find('\n', at);
        return end == std::string::npos ? std::string() : all.substr(end + 1);
    }

  private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

// --- What a block holds. ---

inline double rms(std::span<const std::int16_t> block) {
    double sum = 0;
    for (std::int16_t x : block)
        sum += double(x) * x;
    return std::sqrt(sum / block.size());
}

inline bool hasTone(std::span<const std::int16_t> block) {
    return rms(block) > ToneRms;
}

// The strongest frequency of a block, 50 to 4000 Hz in 10 Hz steps (Goertzel).
inline double strongestFrequency(std::span<const std::int16_t> block) {
    double best = 0, bestPower = -1;
    for (int f = 50; f <= 4000; f += 10) {
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * f / kvel::kSampleRate);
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

// The frequency of a spectrum chart's strongest bar; -1 without bars.
template <class Series> double strongestBar(const Series& bars) {
    int best = -1;
    for (int j = 0; j < bars.count(); ++j)
        if (best < 0 || bars.yValue(j) > bars.yValue(best)) best = j;
    return best < 0 ? -1 : bars.xValue(best);
}

} // namespace kvel::test
