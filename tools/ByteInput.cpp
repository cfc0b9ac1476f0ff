// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/ByteInput.h"

#include "tools/InputError.h"
#include "tools/InputText.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace kvel {

namespace {

// Reads a descriptor through one path, readDescriptor, which both peek and readSome use. Bytes
// peeked at are kept in m_ahead, and readSome hands those out first before it turns to the
// descriptor again. On a stream an InterruptScope holds SIGINT back on this thread except inside
// ppoll, so a Ctrl-C makes readDescriptor return 0, the same answer as the end of the input.
constexpr std::size_t kPeekChunk = 4096; // bytes read at a time while peeking

// Set by SIGINT while an InterruptScope is in force; a handler can reach nothing else.
volatile std::sig_atomic_t interruptSeen = 0;

void onInterrupt(int) {
    interruptSeen = 1;
}

} // namespace

InterruptScope::InterruptScope() {
    interruptSeen = 0;
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    pthread_sigmask(SIG_BLOCK, &held, &m_maskBefore);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the wait must return
    sigaction(SIGINT, &action, &m_before);
    m_waiting = m_maskBefore;
    sigdelset(&m_waiting, SIGINT);
}

InterruptScope::~InterruptScope() {
    // A Ctrl-C still held back came when the input had ended already: it ended nothing more.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    // A zero timeout makes sigtimedwait take a pending SIGINT without waiting. This has to come
    // before the old handler and mask return, or that signal would reach the old handler.
    const timespec now{};
    while (sigtimedwait(&held, nullptr, &now) == SIGINT) {
    }
    sigaction(SIGINT, &m_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &m_maskBefore, nullptr);
}

bool InterruptScope::interrupted() {
    return interruptSeen != 0;
}

ByteInput::ByteInput(int fd, bool owned, bool stream, std::string name)
    : m_fd(fd), m_owned(owned), m_stream(stream), m_name(std::move(name)) {
    if (stream) m_interrupts = std::make_unique<InterruptScope>();
}

ByteInput::~ByteInput() {
    m_interrupts.reset();
    if (m_owned) ::close(m_fd);
}

std::string_view ByteInput::peek(std::size_t count) {
    while (m_ahead.size() < count && !m_endSeen) {
        unsigned char chunk[kPeekChunk];
        // Asks for no more than is still missing, so a stream is not waited on for bytes nobody
        // needs: with 10 of 12 held, 2 are requested.
        const std::size_t got = readDescriptor(chunk, std::min(count - m_ahead.size(), kPeekChunk));
        if (got == 0) m_endSeen = true;
        m_ahead.insert(m_ahead.end(), chunk, chunk + got);
    }
    return {reinterpret_cast<const char*>(m_ahead.data()), std::min(count, m_ahead.size())};
}

std::size_t ByteInput::readSome(unsigned char* dst, std::size_t max) {
    std::size_t got = 0;
    // Gives peeked bytes alone, even when fewer than `max`, so no wait happens while some are at
    // hand.
    if (m_aheadPos < m_ahead.size()) {
        got = std::min(max, m_ahead.size() - m_aheadPos);
        std::copy_n(m_ahead.data() + m_aheadPos, got, dst);
        m_aheadPos += got;
    } else if (!m_endSeen) {
        got = readDescriptor(dst, max);
    }
    m_position += static_cast<std::int64_t>(got);
    return got;
}

std::size_t ByteInput::readDescriptor(unsigned char* dst, std::size_t max) {
    for (;;) {
        if (m_interrupts) {
            pollfd input{m_fd, POLLIN, 0};
            // Swaps the mask and waits in one atomic step. EINTR from another signal goes round
            // again; from SIGINT it ends the input.
            if (::ppoll(&input, 1, nullptr, m_interrupts->waitingMask()) < 0) {
                if (errno != EINTR)
                    throw InputError("cannot wait for " + m_name + ": " + systemReason(errno));
                if (InterruptScope::interrupted()) return 0;
                continue;
            }
        }
        const ssize_t got = ::read(m_fd, dst, max);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN)
            throw InputError("read error on " + m_name + ": " + systemReason(errno));
    }
}

} // namespace kvel
