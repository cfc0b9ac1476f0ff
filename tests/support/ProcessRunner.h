// SPDX-License-Identifier: GPL-3.0-or-later
// A program run as a shell runs it, for the tests that drive a built binary: arguments, standard
// input from bytes or from a descriptor, a working folder, standard error on a pipe or on a
// pseudo-terminal; standard output and error collected as they come, and the exit status. No Qt:
// the command-line tools' tests do not link it.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kvel::test {

struct ProcessResult {
    int status = -1; // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input = {};       // written to standard input through a pipe, which then closes
    std::string workingDir = {};  // empty: this process's own
    bool errorOnTerminal = false; // standard error on a pseudo-terminal rather than a pipe
    int stdinFd = -1;             // standard input from this descriptor instead of `input`
    int extraFd = -1;             // passed on as descriptor 3, as a process substitution does
};

// A started program. Input is written and output read in one poll loop, so neither side can
// block the other however much either holds.
class RunningProcess {
  public:
    // Exit codes of a child that never got to run the program.
    static constexpr int CannotEnterFolder = 126;
    static constexpr int CannotRun = 127;

    RunningProcess(const std::string& program, const std::vector<std::string>& args,
                   const ProcessOptions& options = {}) {
        std::signal(SIGPIPE, SIG_IGN); // the program may stop reading early; we see EPIPE instead
        int in[2] = {-1, -1};
        int out[2];
        int err[2];
        if (options.stdinFd < 0 && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (options.errorOnTerminal) {
            if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0)
                throw std::runtime_error("openpty");
            ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
        } else if (::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // Made before the fork: the child only rewires its descriptors and runs the program.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const char* folder = options.workingDir.empty() ? nullptr : options.workingDir.c_str();

        m_pid = ::fork();
        if (m_pid == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            if (folder && ::chdir(folder) != 0) ::_exit(CannotEnterFolder);
            ::dup2(options.stdinFd >= 0 ? options.stdinFd : in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (options.extraFd >= 0) ::dup2(options.extraFd, 3);
            ::execvp(argv[0], argv.data());
            ::_exit(CannotRun);
        }
        if (in[0] >= 0) ::close(in[0]);
        // A blocking write waits until all of it is taken, while the program may be waiting for
        // us to read its output: write what fits and read in between.
        if (in[1] >= 0) ::fcntl(in[1], F_SETFL, O_NONBLOCK);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }

    ~RunningProcess() {
        if (m_pid > 0) finish();
    }
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    // Writes all of `bytes`, reading output meanwhile; the input stays open.
    void send(const std::string& bytes) {
        m_pending = bytes;
        m_sent = 0;
        while (m_in >= 0 && m_sent < m_pending.size())
            pump();
    }

    void closeInput() {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // Reads output until `done(out)` holds; false if the program closed its output first or
    // nothing more came within `limit` (it waits for input that will not come: it did not flush).
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (!done(m_outText)) {
            if (m_out < 0 || std::chrono::steady_clock::now() > giveUp) return false;
            pump(1000);
        }
        return true;
    }

    // Ctrl-C, as a terminal sends it.
    void interrupt() { ::kill(m_pid, SIGINT); }

    // Closes the input, reads the output to its end and waits for the program to end.
    ProcessResult finish() {
        closeInput();
        while (m_out >= 0 || m_err >= 0)
            pump();
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), m_outText,
                m_errText};
    }

    // Standard output so far.
    const std::string& out() const { return m_outText; }

  private:
    // One round: write what input is pending, read what output is there.
    void pump(int timeoutMs = -1) {
        pollfd fds[3];
        int n = 0;
        if (m_in >= 0 && m_sent < m_pending.size()) fds[n++] = {m_in, POLLOUT, 0};
        if (m_out >= 0) fds[n++] = {m_out, POLLIN, 0};
        if (m_err >= 0) fds[n++] = {m_err, POLLIN, 0};
        if (n == 0) return;
        if (::poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == m_in) {
                const ssize_t w =
                    ::write(m_in, m_pending.data() + m_sent, m_pending.size() - m_sent);
                if (w > 0)
                    m_sent += static_cast<std::size_t>(w);
                else if (errno != EINTR && errno != EAGAIN)
                    closeInput(); // the program has gone
            } else {
                int& fd = fds[i].fd == m_out ? m_out : m_err;
                std::string& text = fds[i].fd == m_out ? m_outText : m_errText;
                char buffer[65536];
                const ssize_t r = ::read(fd, buffer, sizeof buffer);
                if (r > 0) {
                    text.append(buffer, static_cast<std::size_t>(r));
                } else if (r == 0 || errno != EINTR) { // a terminal ends with EIO
                    ::close(fd);
                    fd = -1;
                }
            }
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_pending;
    std::size_t m_sent = 0;
    std::string m_outText;
    std::string m_errText;
};

// Runs `program` to its end with `options.input` on its standard input.
inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const ProcessOptions& options = {}) {
    RunningProcess process(program, args, options);
    process.send(options.input);
    return process.finish();
}

} // namespace kvel::test
