// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes from a descriptor, with the first ones looked at before deciding what they are. On a
// stream Ctrl-C ends the input like its end, so what has been gathered (a reduced spectrum, the
// summary) is still written.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <signal.h>
#include <string>
#include <string_view>
#include <vector>

namespace kvel {

// While a stream is read: SIGINT ends the wait for bytes instead of the process, and is held
// back on this thread except while waiting, so it cannot slip in between a check and a read that
// would block. The handler and the mask before are put back when the scope ends.
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // The signal mask to wait with: this thread's, SIGINT let through.
    const sigset_t* waitingMask() const { return &m_waiting; }
    // SIGINT has come since the scope began.
    static bool interrupted();

  private:
    struct sigaction m_before {};
    sigset_t m_maskBefore{};
    sigset_t m_waiting{};
};

class ByteInput {
  public:
    // `owned`: closed with the input. `stream`: waited for, and ended by Ctrl-C.
    ByteInput(int fd, bool owned, bool stream, std::string name);
    ~ByteInput();
    ByteInput(const ByteInput&) = delete;
    ByteInput& operator=(const ByteInput&) = delete;

    // The first `count` bytes, or all there are when the input is shorter; they are read again.
    std::string_view peek(std::size_t count);
    // peek has met the end of the input.
    bool endSeen() const { return m_endSeen; }

    // Waits for bytes and puts 1 to `max` of them into `dst`; 0 at the end or on Ctrl-C.
    std::size_t readSome(unsigned char* dst, std::size_t max);

    // Bytes given so far.
    std::int64_t position() const { return m_position; }
    bool isStream() const { return m_stream; }
    const std::string& name() const { return m_name; }
    int descriptor() const { return m_fd; }

  private:
    std::size_t readDescriptor(unsigned char* dst, std::size_t max);

    int m_fd;
    bool m_owned;
    bool m_stream;
    std::string m_name;
    std::unique_ptr<InterruptScope> m_interrupts; // on a stream
    std::vector<unsigned char> m_ahead;
    std::size_t m_aheadPos = 0;
    bool m_endSeen = false;
    std::int64_t m_position = 0;
};

} // namespace kvel
