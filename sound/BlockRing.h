// SPDX-License-Identifier: GPL-3.0-or-later
// The blocks from the audio thread to the owner's thread: one writer, one reader, no lock. The
// writer records into the ring's slots in place; the reader takes each block in place and gives
// it back, so a block is copied once, out of the sound system's memory. A reader that falls
// behind by more than 2 s loses the oldest blocks, counted; the writer never waits.
#pragma once

#include "analysis/Format.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kvel {

class BlockRing {
  public:
    using Block = std::span<const std::int16_t, kBlockSamples>;
    // Blocks kept for a reader that is busy: 2 s.
    static constexpr int kKeptBlocks = 2 * kBlocksPerSecond;
    // What the sound system may hand over at once after the process stood still (all it kept
    // meanwhile, 10 s at most), written while the reader holds one block.
    static constexpr int kBurstBlocks = 10 * kBlocksPerSecond;
    // Those, the one being recorded and the one the reader holds: a writer that laps the reader
    // inside one block's handling would have to record more than the burst.
    static constexpr int kSlots = kKeptBlocks + kBurstBlocks + 2;

    // Takes the memory (zeroed); false when it cannot be had.
    bool allocate();

    // The writer: `frames` samples, or as many of silence when `samples` is null. Returns the
    // blocks completed.
    int record(const std::int16_t* samples, unsigned long frames);

    // The reader: the oldest block kept and not yet taken, valid until `giveBack`; none when no
    // block waits. Blocks overwritten before they were taken are counted as dropped here.
    std::optional<Block> take();
    void giveBack();
    // The number of the block held, from 0 with the ring's first.
    std::uint64_t heldNumber() const { return m_next; }
    // Blocks the stream recorded, kept or not; any thread.
    std::uint64_t recorded() const {
        return m_written.load(std::memory_order_acquire) +
               m_refused.load(std::memory_order_relaxed);
    }
    // Blocks lost so far, those the writer is overwriting included; the reader's thread.
    std::uint64_t dropped() const;

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::int16_t* slot(std::uint64_t block) const {
        return m_memory.get() + (block % kSlots) * kBlockSamples;
    }

    std::unique_ptr<std::int16_t[]> m_memory; // kSlots blocks
    // Blocks completed: the writer records block m_written into its slot meanwhile.
    std::atomic<std::uint64_t> m_written{0};
    // The block the reader holds (kNone when none): the writer leaves its slot alone.
    std::atomic<std::uint64_t> m_reading{kNone};
    // Blocks the writer recorded again in place because the next slot was held.
    std::atomic<std::uint64_t> m_refused{0};
    int m_fill = 0;           // the writer's: samples in the block being recorded
    std::uint64_t m_next = 0; // the reader's: the next block to take
    std::uint64_t m_skipped = 0;
    bool m_held = false;
};

} // namespace kvel
