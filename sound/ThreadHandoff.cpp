// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/ThreadHandoff.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

namespace kvel {

// Wakes the owner's event loop from another thread: wake() adds to an eventfd counter, and the
// notifier empties it before calling m_woken, since an unread counter would keep firing. Several
// wakes can merge into one call.
ThreadHandoff::ThreadHandoff(std::function<void()> woken, QObject* parent)
    : QObject(parent), m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_woken(std::move(woken)) {
    if (m_fd < 0) return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        m_woken();
    });
}

ThreadHandoff::~ThreadHandoff() {
    // The notifier goes before the descriptor it watches is closed.
    delete m_notifier;
    if (m_fd >= 0) ::close(m_fd);
}

void ThreadHandoff::wake(int blocks) {
    if (blocks > 0) eventfd_write(m_fd, static_cast<eventfd_t>(blocks));
}

void ThreadHandoff::drain() {
    eventfd_t wakes;
    if (m_fd >= 0) eventfd_read(m_fd, &wakes);
}

} // namespace kvel
