// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/OutputFile.h"

#include "tools/CsvOutput.h"
#include "tools/InputText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvel {

namespace {

// Keeps the program from writing over the file it reads, and lets new output appear under its name
// only when it is whole. Two files are the same when device and inode agree, which sees through
// links; resolved paths are compared when the output cannot be looked up. ReplacedFile makes a
// temporary file in its constructor, the caller writes to its descriptor, and commit() flushes,
// closes and renames it. Without a successful commit() the destructor removes the temporary file.
struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path; // resolved, when the file is named
};

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

Identity inputIdentity(const std::string& input) {
    Identity id;
    struct stat st {};
    if (input == "-") {
        // A pipe or terminal on standard input holds no file that output could destroy, so it
        // stays unknown and both checks let it pass.
        if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return id;
    } else {
        if (::stat(input.c_str(), &st) != 0) return id;
        id.path = resolved(input);
    }
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// Where a path that is not there yet would be made: its folder resolved, links followed.
std::string resolvedToBe(const std::string& path) {
    std::string target = path;
    // The count ends a circle of links; otherwise readlink fails on the first name that is not a
    // link, which stops the walk.
    for (int links = 0; links < 40; ++links) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) break;
        const std::string link(buffer, static_cast<std::size_t>(n));
        const std::size_t slash = target.rfind('/');
        // A relative link counts from the folder it lies in: out/a.csv linking to b.csv gives
        // out/b.csv.
        target = link.front() == '/' || slash == std::string::npos
                     ? link
                     : target.substr(0, slash + 1) + link;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string where = resolved(folder.empty() ? "/" : folder);
    if (where.empty()) return {};
    return where + (where.back() == '/' ? "" : "/") + base;
}

[[noreturn]] void refuse(const std::string& output, const std::string& input, const char* what) {
    const std::string source = input == "-" ? "standard input" : quoted(input);
    throw OutputError("cannot write " + std::string(what) + " " + output + ": it is the input " +
                      source + " itself; nothing is written");
}

} // namespace

void refuseWriteOverInput(const std::string& output, const std::string& input, const char* what) {
    const Identity in = inputIdentity(input);
    if (!in.known) return;
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0) {
        if (st.st_dev == in.device && st.st_ino == in.inode) refuse(quoted(output), input, what);
        return;
    }
    if (!in.path.empty() && resolvedToBe(output) == in.path) refuse(quoted(output), input, what);
}

void refuseStandardOutputOverInput(const std::string& input) {
    const Identity in = inputIdentity(input);
    struct stat st {};
    // Only a regular file counts: a terminal named as input that also takes the output shares
    // device and inode, yet loses nothing.
    if (!in.known || ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (st.st_dev == in.device && st.st_ino == in.inode)
        refuse("to standard output", input, "the CSV");
}

ReplacedFile::ReplacedFile(const std::string& path, const char* what)
    : m_shown(quoted(path)), m_what(what) {
    // Through a symbolic link the file it names is replaced, and the link kept.
    const std::string target = resolvedToBe(path);
    m_path = target.empty() ? path : target;
    const std::size_t slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    // It must lie in the target's folder, since rename() cannot cross file systems: out/a.csv gets
    // out/.a.csv.part- and six characters that mkostemp fills in.
    m_temporary = folder + "." + base + ".part-XXXXXX";
    m_fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw OutputError("cannot write " + m_what + " " + m_shown + ": " + systemReason(errno));
    // The permissions a new file gets, not a temporary file's.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    // An earlier file's permissions are carried over; a new one under umask 022 gets 0644.
    const mode_t mode = ::stat(m_path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0666 & ~mask;
    ::fchmod(m_fd, mode);
}

ReplacedFile::~ReplacedFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

void ReplacedFile::commit() {
    const int fd = m_fd;
    // Given up before close(), so that the destructor cannot close the same number a second time.
    m_fd = -1;
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw OutputError("cannot write " + m_what + " " + m_shown + ": " + systemReason(errno));
    // The data are flushed before the name changes; a failed rename leaves m_temporary set for the
    // destructor to unlink.
    if (::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        throw OutputError("cannot write " + m_what + " " + m_shown + ": " + systemReason(errno));
    m_temporary.clear();
}

} // namespace kvel
