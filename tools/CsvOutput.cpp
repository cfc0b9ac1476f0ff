// SPDX-License-Identifier: GPL-3.0-or-later
// CSV text for kvel-analyze's rows: std::to_chars throughout, so no locale is involved.
#include "tools/CsvOutput.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kvel {

// Appends text and numbers to one fixed buffer; each piece first calls need, which flushes if the
// piece would not fit, so to_chars can write straight into place.
CsvOutput::CsvOutput(int fd, std::size_t capacity) : m_fd(fd), m_buffer(capacity) {}

void CsvOutput::text(std::string_view s) {
    need(s.size());
    std::memcpy(end(), s.data(), s.size());
    m_used += s.size();
}

void CsvOutput::character(char c) {
    need(1);
    m_buffer[m_used++] = c;
}

void CsvOutput::integer(std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so 24 are enough for any.
    need(24);
    m_used = static_cast<std::size_t>(std::to_chars(end(), limit(), v).ptr - m_buffer.data());
}

void CsvOutput::real(long double v) {
    need(48);
    const std::to_chars_result r = std::to_chars(end(), limit(), v);
    if (r.ec != std::errc()) throw OutputError("cannot format a reading"); // cannot happen: room
    m_used = static_cast<std::size_t>(r.ptr - m_buffer.data());
}

void CsvOutput::flush() {
    std::size_t done = 0;
    while (done < m_used) {
        // May take only part of the bytes, so the loop goes on from `done`.
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_used - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Drops the buffered text, so a later flush does not repeat the part already written.
            m_used = 0;
            throw OutputError(std::string("cannot write the output: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    m_used = 0;
}

} // namespace kvel
