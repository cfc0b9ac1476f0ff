// SPDX-License-Identifier: GPL-3.0-or-later
// Buffered, locale-free CSV text on a descriptor: rows are built in one buffer that is written out
// when it fills, or when the caller flushes (after every frame of a live stream). Every piece is
// far smaller than the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kvel {

// The output cannot be written; what() says why.
class OutputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CsvOutput {
  public:
    explicit CsvOutput(int fd, std::size_t capacity = std::size_t{1} << 18);

    void text(std::string_view s);
    void character(char c);
    void integer(std::int64_t v);
    // Shortest decimal text that reads back as exactly this extended value.
    void real(long double v);
    // Writes everything buffered. Throws OutputError, as every call that may write does.
    void flush();

  private:
    char* end() { return m_buffer.data() + m_used; }
    char* limit() { return m_buffer.data() + m_buffer.size(); }
    void need(std::size_t n) {
        if (m_used + n > m_buffer.size()) flush();
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_used = 0;
};

} // namespace kvel
