// kvel-analyze run as a user runs it, for the tests of tests/tools: the built binary named in
// KVEL_ANALYZE, its standard input fed from bytes through a pipe, its standard error on a pipe or
// on a pseudo-terminal; and sine files written with libsndfile.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvel_test {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything until the end (a terminal's end is EIO).
inline std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

// Runs the tool with `args`; `input` goes to its standard input through a pipe. With
// `errorOnTerminal`, standard error is a pseudo-terminal. `extraFd`, when not -1, is passed on as
// descriptor 3 (a pipe given as /dev/fd/3, as process substitution gives it).
inline Outcome runTool(const std::vector<std::string>& args, const std::string& input = {},
                       bool errorOnTerminal = false, int extraFd = -1) {
    const char* tool = std::getenv("KVEL_ANALYZE");
    if (!tool) return {};
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    if (errorOnTerminal) {
        if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return {};
        ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    // Made before the fork: the child only rewires its descriptors and runs the tool.
    std::vector<char*> command{const_cast<char*>(tool)};
    for (const std::string& a : args)
        command.push_back(const_cast<char*>(a.c_str()));
    command.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (extraFd >= 0) ::dup2(extraFd, 3);
        ::execv(tool, command.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    std::thread feeder([&] {
        std::size_t sent = 0;
        while (sent < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
            if (n <= 0 && errno != EINTR) break;
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
    });
    std::string errText;
    std::thread errReader([&] { errText = drain(err[0]); });
    Outcome o;
    o.out = drain(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    feeder.join();
    errReader.join();
    ::close(out[0]);
    ::close(err[0]);
    o.err = errText;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// `seconds` of a sine of peak `amplitude` (full scale 1.0) at `hz` in every channel, written by
// libsndfile in `format`.
inline void writeSine(const fs::path& path, int format, int rate, int channels, double amplitude,
                      double hz, double seconds) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<short> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t n = 0; n < frames; ++n) {
        const auto s = static_cast<short>(
            std::nearbyint(32767.0 * amplitude *
                           std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate)));
        for (int c = 0; c < channels; ++c)
            samples[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = s;
    }
    EXPECT_EQ(sf_writef_short(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

// A folder of its own for each test, removed afterwards.
class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("KVEL_ANALYZE"), nullptr) << "KVEL_ANALYZE names the tool";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '-';
        m_dir =
            fs::temp_directory_path() / ("kvel-tools-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

} // namespace kvel_test
