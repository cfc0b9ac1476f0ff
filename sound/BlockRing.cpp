// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/BlockRing.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kvel {

bool BlockRing::allocate() {
    if (!m_memory) m_memory.reset(new (std::nothrow) std::int16_t[kSlots * kBlockSamples]());
    return m_memory != nullptr;
}

// The slot after the one being recorded is left alone while the reader holds it: taking a block
// claims it before it checks that the block is still kept, and a block kept then lies more than
// the burst behind the writer's next (take), so one of the two always sees the other.
int BlockRing::record(const std::int16_t* samples, unsigned long frames) {
    int completed = 0;
    while (frames > 0) {
        const std::uint64_t block = m_written.load(std::memory_order_relaxed); // ours alone
        std::int16_t* target = slot(block) + m_fill;
        const int n = static_cast<int>(std::min<unsigned long>(frames, kBlockSamples - m_fill));
        if (samples) {
            std::memcpy(target, samples, n * sizeof *samples);
            samples += n;
        } else {
            std::fill_n(target, n, std::int16_t{0});
        }
        m_fill += n;
        frames -= n;
        if (m_fill < kBlockSamples) continue;
        m_fill = 0;
        const std::uint64_t held = m_reading.load(std::memory_order_seq_cst);
        if (held != kNone && held + kSlots == block + 1) {
            m_refused.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        m_written.store(block + 1, std::memory_order_seq_cst);
        ++completed;
    }
    return completed;
}

std::optional<BlockRing::Block> BlockRing::take() {
    if (!m_memory || m_held) return std::nullopt;
    std::uint64_t written = m_written.load(std::memory_order_acquire);
    for (;;) {
        if (written - m_next > static_cast<std::uint64_t>(kKeptBlocks)) {
            m_skipped += written - kKeptBlocks - m_next;
            m_next = written - kKeptBlocks;
        }
        if (m_next == written) return std::nullopt;
        m_reading.store(m_next, std::memory_order_seq_cst);
        const std::uint64_t now = m_written.load(std::memory_order_seq_cst);
        if (now - m_next <= static_cast<std::uint64_t>(kKeptBlocks + kBurstBlocks)) break;
        written = now; // the writer may be in its slot already
    }
    m_held = true;
    return Block(slot(m_next), kBlockSamples);
}

void BlockRing::giveBack() {
    if (!m_held) return;
    m_held = false;
    ++m_next;
    m_reading.store(kNone, std::memory_order_seq_cst);
}

std::uint64_t BlockRing::dropped() const {
    const std::uint64_t written = m_written.load(std::memory_order_acquire);
    // The block held is the reader's already, not one behind it.
    const std::uint64_t behind = written - m_next - (m_held ? 1 : 0);
    const std::uint64_t overwritten =
        behind > static_cast<std::uint64_t>(kKeptBlocks) ? behind - kKeptBlocks : 0;
    return m_skipped + overwritten + m_refused.load(std::memory_order_relaxed);
}

} // namespace kvel
