// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line, run as a user runs it: what --help and --version print, how
// an unknown option is refused, and that Qt's own options still reach Qt. The answers come
// without a display and without a word to the sound server, whose socket the test holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

#ifndef KVEL_PROGRAM
#error "KVEL_PROGRAM must name the built kvel"
#endif

namespace {

struct Outcome {
    int exitCode = -1;
    bool ended = false;
    QString out;
    QString err;
    int serverClients = 0; // connections to the sound server's socket meanwhile
};

// A socket where the sound server would listen: every client that connects is counted.
class ServerSocket {
  public:
    ServerSocket() {
        m_server.listen(m_dir.filePath("native"));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket* s = m_server.nextPendingConnection()) {
                ++clients;
                s->deleteLater();
            }
        });
    }
    QString address() const { return "unix:" + m_server.fullServerName(); }
    bool listening() const { return m_server.isListening(); }
    int clients = 0;

  private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
};

// No display to reach: a program that made its application here would fail to start.
QProcessEnvironment withoutDisplay(const ServerSocket& socket) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("PULSE_SERVER", socket.address());
    return env;
}

// Runs kvel for at most `limitMs`; one that has not ended by then is killed.
Outcome runKvel(const QStringList& args, int limitMs = 10000) {
    ServerSocket socket;
    EXPECT_TRUE(socket.listening());
    QProcess kvel;
    kvel.setProcessEnvironment(withoutDisplay(socket));
    kvel.start(QStringLiteral(KVEL_PROGRAM), args);
    Outcome run;
    EXPECT_TRUE(kvel.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (kvel.state() != QProcess::NotRunning && clock.elapsed() < limitMs) {
        kvel.waitForFinished(20);
        QCoreApplication::processEvents();
    }
    run.ended = kvel.state() == QProcess::NotRunning;
    if (!run.ended) {
        kvel.kill();
        kvel.waitForFinished();
    }
    QCoreApplication::processEvents();
    run.exitCode = run.ended && kvel.exitStatus() == QProcess::NormalExit ? kvel.exitCode() : -1;
    run.out = QString::fromUtf8(kvel.readAllStandardOutput());
    run.err = QString::fromUtf8(kvel.readAllStandardError());
    run.serverClients = socket.clients;
    return run;
}

const QString kVersion = QStringLiteral("kvel " KVEL_VERSION "\n");

struct Answer {
    QStringList args;
    bool help; // else the version
};

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplayOrTheSoundServer) {
    const std::vector<Answer> table = {
        {{"--help"}, true},
        {{"-h"}, true},
        {{"tq", "--help"}, true},
        {{"--version"}, false},
        {{"tq", "--version"}, false},
        // Qt's options are passed over, their values too.
        {{"-platform", "offscreen", "--version"}, false},
        {{"--style", "Fusion", "--help"}, true},
        {{"-style=Fusion", "-reverse", "--version"}, false},
        {{"-display", ":99", "-qwindowtitle", "-x", "--version"}, false},
    };
    for (const Answer& row : table) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const Outcome run = runKvel(row.args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.serverClients, 0);
        if (row.help) {
            EXPECT_TRUE(run.out.startsWith("Usage: kvel [tq]")) << run.out.toStdString();
            for (const char* option :
                 {"--version", "--source NAME", "--list-sources", "PULSE_SOURCE"})
                EXPECT_TRUE(run.out.contains(option)) << option << " in " << run.out.toStdString();
            EXPECT_TRUE(run.out.endsWith('\n'));
        } else {
            EXPECT_EQ(run.out, kVersion);
        }
    }
}

TEST(CommandLine, AnUnknownOptionIsOneLineOnStandardErrorAndStatus2) {
    const std::vector<std::pair<QStringList, QString>> table = {
        {{"-x"}, "-x"},
        {{"--bogus"}, "--bogus"},
        {{"tq", "-q"}, "-q"},
        {{"-"}, "-"},
        {{"-style", "Fusion", "--nope", "--help"}, "--nope"},
        {{"--reverse=1"}, "--reverse=1"},
    };
    for (const auto& [args, option] : table) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome run = runKvel(args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "kvel: unknown option '" + option + "' (see --help)\n");
        EXPECT_EQ(run.serverClients, 0);
    }
}

// Choosing the input where no server answers (the socket here takes connections and says
// nothing): the list cannot be had, and a missing name is a usage error before anything else.
TEST(CommandLine, ChoosingTheInputWithoutAServerOrWithoutAName) {
    struct Row {
        QStringList args;
        int status;
        QString err;
    };
    const QString noName =
        "kvel: --source needs the name of a sound input (see kvel --list-sources)\n";
    const std::vector<Row> table = {
        {{"--source"}, 2, noName},
        {{"--source="}, 2, noName},
        {{"tq", "--source", ""}, 2, noName},
        {{"--list-sources"},
         1,
         "kvel: no sound server answers (PulseAudio, or PipeWire's pulse service); "
         "KVEL_AUDIO=alsa kvel --list-sources lists ALSA's devices\n"},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const Outcome run = runKvel(row.args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitCode, row.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.err);
    }
}

// Without a display, only Qt's -platform makes the window open at all; open, it looks for the
// sound server, which shows that the socket above would have seen a program that did.
TEST(CommandLine, QtsOwnOptionsReachQt) {
    for (const QStringList& args : {QStringList{"-platform", "offscreen", "tq"},
                                    QStringList{"--platform", "offscreen", "-style", "Fusion"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome run = runKvel(args, 3000);
        EXPECT_FALSE(run.ended) << "exit " << run.exitCode << ": " << run.err.toStdString();
        EXPECT_GE(run.serverClients, 1);
    }
    const Outcome refused = runKvel({"tq"}, 10000);
    EXPECT_TRUE(refused.ended);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.serverClients, 0);
}

} // namespace
