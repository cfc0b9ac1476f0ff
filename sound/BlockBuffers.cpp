// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/BlockBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace kvel {

bool BlockBuffers::allocate() {
    if (m_memory) return true;
    m_backlog.reset(new (std::nothrow) std::int16_t[kBacklogBlocks * kBlockSamples]());
    if (!m_backlog) return false;
    m_memory.reset(new (std::nothrow) std::int16_t[kCount * kBlockSamples]());
    if (!m_memory) m_backlog.reset();
    return m_memory != nullptr;
}

void BlockBuffers::release() {
    reset();
    m_memory.reset();
    m_backlog.reset();
}

// --- The audio thread: record into the backlog. ---

// A block's place in the backlog. Its samples are written with release and read with acquire: the
// owner's thread may read a block that the audio thread is already overwriting, and a sample of
// the newer block carries the count that says so, so that it throws away what it read
// (deliverOldest).
std::int16_t* BlockBuffers::backlogSlot(std::uint64_t block) const {
    return m_backlog.get() + (block % kBacklogBlocks) * kBlockSamples;
}

int BlockBuffers::record(const std::int16_t* input, unsigned long frames) {
    int completed = 0;
    while (frames > 0) {
        const std::uint64_t block = m_recorded.load(std::memory_order_relaxed); // ours alone
        std::int16_t* target = backlogSlot(block) + m_fill;
        const int n = static_cast<int>(std::min<unsigned long>(frames, kBlockSamples - m_fill));
        for (int j = 0; j < n; ++j)
            std::atomic_ref(target[j]).store(input ? input[j] : 0, std::memory_order_release);
        if (input) input += n;
        m_fill += n;
        frames -= n;
        if (m_fill < kBlockSamples) continue;
        m_fill = 0;
        // Before the next block's samples overwrite the oldest: a reader that sees one of them
        // sees this count too.
        m_recorded.store(block + 1, std::memory_order_seq_cst);
        // A free buffer takes the block at once, unless the owner's thread is delivering just now.
        if (!m_delivering.test_and_set(std::memory_order_acquire)) {
            deliverWaiting(true);
            m_delivering.clear(std::memory_order_release);
        }
        ++completed;
    }
    return completed;
}

// --- Either thread, holding m_delivering: the oldest waiting blocks into the free buffers. ---

void BlockBuffers::deliverWaiting(bool writer) {
    countLost();
    while (m_freeCount > 0 && m_delivered < m_recorded.load(std::memory_order_acquire)) {
        if (!deliverOldest(m_freeBuffers[0], writer)) continue;
        m_filled[m_filledCount++] = m_freeBuffers[0];
        std::copy(m_freeBuffers.begin() + 1, m_freeBuffers.begin() + m_freeCount,
                  m_freeBuffers.begin());
        --m_freeCount;
    }
}

// Copies the oldest block waiting into `buffer`; false (nothing delivered, the losses counted)
// when the audio thread overwrote the block meanwhile, which only another thread than the writer
// can see.
bool BlockBuffers::deliverOldest(int buffer, bool writer) {
    const std::int16_t* source = backlogSlot(m_delivered);
    std::int16_t* target = m_memory.get() + buffer * kBlockSamples;
    if (writer) {
        std::memcpy(target, source, kBlockBytes);
    } else {
        for (int j = 0; j < kBlockSamples; ++j)
            target[j] = std::atomic_ref(const_cast<std::int16_t&>(source[j]))
                            .load(std::memory_order_acquire);
        if (m_recorded.load(std::memory_order_relaxed) - m_delivered >= kBacklogBlocks) {
            countLost();
            return false;
        }
    }
    ++m_delivered;
    m_queued[buffer].store(false, std::memory_order_release);
    return true;
}

// Blocks the audio thread has overwritten before they went into a buffer are given up, oldest
// first.
void BlockBuffers::countLost() {
    const std::uint64_t recorded = m_recorded.load(std::memory_order_acquire);
    // The slot of block `recorded` is being written; the ones before it hold whole blocks.
    if (recorded - m_delivered < kBacklogBlocks) return;
    const std::uint64_t lost = recorded - (kBacklogBlocks - 1) - m_delivered;
    m_delivered += lost;
    m_dropped.fetch_add(lost, std::memory_order_relaxed);
}

// --- The owner's thread. ---

// Held by the audio thread for at most the copy of a block.
void BlockBuffers::lock() {
    while (m_delivering.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
}

BlockBuffers::Delivered BlockBuffers::deliver() {
    Delivered delivered;
    if (!m_memory) return delivered;
    lock();
    deliverWaiting(false);
    delivered.buffers = m_filled;
    delivered.count = std::exchange(m_filledCount, 0);
    delivered.caughtUp = m_delivered == m_recorded.load(std::memory_order_acquire);
    m_delivering.clear(std::memory_order_release);
    return delivered;
}

bool BlockBuffers::queue(int buffer) {
    if (!m_memory || buffer < 0 || buffer >= kCount) return false;
    if (m_queued[buffer].load(std::memory_order_acquire)) return false;
    m_queued[buffer].store(true, std::memory_order_relaxed);
    lock();
    m_freeBuffers[m_freeCount++] = buffer;
    m_delivering.clear(std::memory_order_release);
    return true;
}

bool BlockBuffers::isQueued(int buffer) const {
    return buffer >= 0 && buffer < kCount && m_queued[buffer].load(std::memory_order_acquire);
}

std::span<const std::int16_t, kBlockSamples> BlockBuffers::data(int buffer) const {
    static const std::int16_t silence[kBlockSamples] = {};
    if (!m_memory || buffer < 0 || buffer >= kCount) return std::span(silence);
    return std::span<const std::int16_t, kBlockSamples>(m_memory.get() + buffer * kBlockSamples,
                                                        kBlockSamples);
}

void BlockBuffers::reset() {
    m_recorded.store(0, std::memory_order_relaxed);
    m_delivered = 0;
    m_fill = 0;
    m_freeCount = 0;
    m_filledCount = 0;
    for (auto& queued : m_queued)
        queued.store(false, std::memory_order_relaxed);
}

} // namespace kvel
