// SPDX-License-Identifier: GPL-3.0-or-later
// Where kvel-analyze writes: never over what it reads, and a file replaced only when complete.
#pragma once

#include <string>

namespace kvel {

// Throws OutputError when `output` is the input, by name, path, hard link or symbolic link;
// `what` names the output in the message ("the CSV", "the picture"). `input` is the command
// line's, "-" for standard input.
void refuseWriteOverInput(const std::string& output, const std::string& input, const char* what);

// Throws OutputError when standard output is the input file itself.
void refuseStandardOutputOverInput(const std::string& input);

// A file written under a temporary name beside its final one and renamed into place by
// commit(); without it the temporary file goes and an earlier file of that name stays whole.
class ReplacedFile {
  public:
    // Throws OutputError.
    ReplacedFile(const std::string& path, const char* what);
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    int descriptor() const { return m_fd; }
    // Throws OutputError.
    void commit();

  private:
    std::string m_path;  // links followed
    std::string m_shown; // as the command line gave it, quoted
    std::string m_what;
    std::string m_temporary;
    int m_fd = -1;
};

} // namespace kvel
