// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks between the audio thread and the receiver: a backlog of the last 2 s of blocks, which
// the audio thread writes, and the two buffers the receiver takes them in and hands back one by
// one, like a sound driver's buffer queue. Either thread moves waiting blocks into free buffers;
// the audio thread never waits for that and never allocates, locks or calls the system.
#pragma once

#include "analysis/Format.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace kvel {

class BlockBuffers {
  public:
    static constexpr int kCount = 2; // buffers
    // Blocks kept while the receiver is busy: 2 s, and the one being recorded.
    static constexpr int kBacklogBlocks = 2 * kBlocksPerSecond + 1;

    // Takes the memory of both buffers (zeroed) and of the backlog; false when it cannot be had.
    bool allocate();
    void release();
    bool allocated() const { return m_memory != nullptr; }

    // The audio thread: `frames` samples, or as many of silence when `input` is null, into the
    // backlog; a block completed goes into a free buffer at once unless the owner's thread is
    // delivering just then. Returns the blocks completed.
    int record(const std::int16_t* input, unsigned long frames);
    // The audio thread has ended: a block half recorded starts again from its first sample.
    void restartBlock() { m_fill = 0; }

    // The owner's thread: the oldest waiting blocks into the free buffers.
    struct Delivered {
        std::array<int, kCount> buffers{}; // filled since the last delivery, oldest first
        int count = 0;
        bool caughtUp = false; // no block waits any more
    };
    Delivered deliver();
    // Hands a buffer back to be filled, after the ones already free; false when the buffers are
    // not allocated, `buffer` is none of them or it is free already.
    bool queue(int buffer);
    bool isQueued(int buffer) const;
    // The samples of a buffer, oldest first; read it only while it is not queued.
    std::span<const std::int16_t, kBlockSamples> data(int buffer) const;
    // Forgets every block and takes every buffer back; only while no stream runs.
    void reset();
    // Blocks completed since the last reset; any thread.
    std::uint64_t recorded() const { return m_recorded.load(std::memory_order_acquire); }
    // Blocks overwritten before a buffer was free for them; any thread.
    std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

  private:
    std::int16_t* backlogSlot(std::uint64_t block) const;
    void lock();
    void deliverWaiting(bool writer);
    bool deliverOldest(int buffer, bool writer);
    void countLost();

    // Shared by both threads: the backlog (a ring of blocks the audio thread writes, oldest
    // overwritten first), the count of blocks recorded, the buffers and what m_delivering guards:
    // whichever thread holds it moves waiting blocks into free buffers. The audio thread only
    // tries for it, never waits.
    std::unique_ptr<std::int16_t[]> m_memory;  // the two buffers
    std::unique_ptr<std::int16_t[]> m_backlog; // kBacklogBlocks blocks
    std::atomic<std::uint64_t> m_recorded{0};  // blocks completed in the backlog
    std::atomic_flag m_delivering;
    std::uint64_t m_delivered = 0;           // the next block to go into a buffer
    std::array<int, kCount> m_freeBuffers{}; // queued, in the order they were handed over
    int m_freeCount = 0;
    std::array<int, kCount> m_filled{}; // delivered, not yet announced, oldest first
    int m_filledCount = 0;
    std::array<std::atomic<bool>, kCount> m_queued{};
    std::atomic<std::uint64_t> m_dropped{0};
    // The audio thread's cursor in the block being recorded; reset only while no stream runs.
    int m_fill = 0;
};

} // namespace kvel
