// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread's one way to the owner's thread: an eventfd it writes once a block is
// complete, which wakes the owner's event loop. The write is the audio thread's only system call,
// ten times a second.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kvel {

class ThreadHandoff final : public QObject {
  public:
    // `woken` runs on the thread that makes the hand-off, once or more after each wake().
    explicit ThreadHandoff(std::function<void()> woken, QObject* parent = nullptr);
    ~ThreadHandoff() override;
    ThreadHandoff(const ThreadHandoff&) = delete;
    ThreadHandoff& operator=(const ThreadHandoff&) = delete;

    // False when the system gave no eventfd: nothing can be handed over.
    bool valid() const { return m_fd >= 0; }
    // The audio thread: `blocks` are complete. No allocation, no lock.
    void wake(int blocks);
    // Forgets the wakes not yet seen; only while no stream runs.
    void drain();

  private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::function<void()> m_woken;
};

} // namespace kvel
