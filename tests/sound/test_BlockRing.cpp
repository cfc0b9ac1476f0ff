// SPDX-License-Identifier: GPL-3.0-or-later
// The ring of blocks between a real writer thread, recording pieces of odd sizes as a sound
// server hands them over, and the reader on this thread. Each sample carries its place in the
// recording, so a block taken tells whether it is whole, which block it is and whether it was
// written into while the reader held it.
#include "sound/BlockRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kvel::BlockRing;
using kvel::kBlockSamples;

// The writer's pieces, over and over: small ones, one of about a block, one just over a block,
// and a gap the server reported (silence).
struct Piece {
    unsigned long frames;
    bool silence;
};
constexpr Piece kPieces[] = {{37, false}, {160, false}, {1601, false}, {400, true}, {1, false}};
constexpr unsigned long kCycle = 37 + 160 + 1601 + 400 + 1;

// The sample at `place` in the recording: never 0 but in a gap, and different for each of the
// 2 s the ring keeps, so a block out of place or in pieces shows.
std::int16_t sampleAt(std::uint64_t place) {
    unsigned long inCycle = place % kCycle;
    for (const Piece& piece : kPieces) {
        if (inCycle < piece.frames) return piece.silence ? 0 : std::int16_t(place % 30011 + 1);
        inCycle -= piece.frames;
    }
    return 0;
}

// Records the recording's pieces from where it stopped, on a thread of its own.
class Writer {
  public:
    explicit Writer(BlockRing& ring) : m_ring(ring) {}
    ~Writer() { wait(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Starts recording `blocks` blocks' worth; with `taken`, never more than `ahead` blocks ahead
    // of what the reader has counted there (the test's reader keeping up, not the ring).
    void start(std::uint64_t blocks, const std::atomic<std::uint64_t>* taken = nullptr,
               std::uint64_t ahead = 0) {
        wait();
        m_done = false;
        const std::uint64_t end = m_place + blocks * kBlockSamples;
        m_thread = std::thread([this, end, taken, ahead] {
            std::vector<std::int16_t> samples;
            while (m_place < end) {
                while (taken && m_completed - taken->load(std::memory_order_acquire) >= ahead)
                    std::this_thread::yield();
                const std::uint64_t inCycle = m_place % kCycle;
                std::uint64_t start = 0;
                const Piece* piece = kPieces;
                while (start + piece->frames <= inCycle)
                    start += (piece++)->frames;
                const unsigned long frames = static_cast<unsigned long>(
                    std::min<std::uint64_t>(start + piece->frames - inCycle, end - m_place));
                samples.resize(frames);
                for (unsigned long j = 0; j < frames; ++j)
                    samples[j] = sampleAt(m_place + j);
                m_completed += m_ring.record(piece->silence ? nullptr : samples.data(), frames);
                m_place += frames;
            }
            m_done = true;
        });
    }
    void wait() {
        if (m_thread.joinable()) m_thread.join();
    }
    void record(std::uint64_t blocks) {
        start(blocks);
        wait();
    }
    bool done() const { return m_done; }
    // The blocks record() said it completed; once the writer is done.
    std::uint64_t completed() const { return m_completed; }

  private:
    BlockRing& m_ring;
    std::thread m_thread;
    std::atomic<bool> m_done{true};
    std::uint64_t m_place = 0;
    std::uint64_t m_completed = 0;
};

// Whether `block` is whole block number `number` of the recording.
testing::AssertionResult isBlock(BlockRing::Block block, std::uint64_t number) {
    for (int j = 0; j < kBlockSamples; ++j) {
        const std::uint64_t place = number * kBlockSamples + j;
        if (block[j] != sampleAt(place))
            return testing::AssertionFailure() << "block " << number << ", sample " << j << " is "
                                               << block[j] << ", not " << sampleAt(place);
    }
    return testing::AssertionSuccess();
}

// Takes every block waiting; true if each was the next of the recording, whole.
struct Reader {
    explicit Reader(BlockRing& r) : ring(r) {}
    BlockRing& ring;
    std::uint64_t taken = 0;
    std::vector<std::uint64_t> numbers;

    void takeAll() {
        while (const std::optional<BlockRing::Block> block = ring.take()) {
            EXPECT_TRUE(isBlock(*block, ring.heldNumber()));
            numbers.push_back(ring.heldNumber());
            ring.giveBack();
            ++taken;
        }
    }
};

TEST(BlockRing, AReaderThatKeepsUpGetsEveryBlockWholeAndInOrder) {
    BlockRing ring;
    ASSERT_TRUE(ring.allocate());
    constexpr std::uint64_t kBlocks = 600;
    std::atomic<std::uint64_t> taken{0};
    std::vector<std::uint64_t> numbers;
    std::thread reader([&] {
        while (taken.load() < kBlocks) {
            const std::optional<BlockRing::Block> block = ring.take();
            if (!block) {
                std::this_thread::yield();
                continue;
            }
            if (!isBlock(*block, ring.heldNumber())) {
                ADD_FAILURE() << isBlock(*block, ring.heldNumber()).message();
                return;
            }
            numbers.push_back(ring.heldNumber());
            ring.giveBack();
            taken.fetch_add(1, std::memory_order_release);
        }
    });
    Writer writer(ring);
    // Up to 10 blocks ahead: half what the ring keeps.
    writer.start(kBlocks, &taken, 10);
    reader.join();
    writer.wait();
    EXPECT_EQ(writer.completed(), kBlocks);
    EXPECT_EQ(ring.recorded(), kBlocks);
    EXPECT_EQ(ring.dropped(), 0u);
    ASSERT_EQ(numbers.size(), kBlocks);
    for (std::uint64_t k = 0; k < kBlocks; ++k)
        ASSERT_EQ(numbers[k], k);
    EXPECT_FALSE(ring.take()) << "a block past the last one recorded";
}

struct Stop {
    std::uint64_t takenBefore; // blocks the reader took before it stopped
    std::uint64_t writtenMeanwhile;
    std::uint64_t dropped; // the oldest of them
};

// The reader stops taking; the writer goes on and never waits. What the reader finds when it
// takes again: the last 20 blocks, the older ones counted as dropped, the numbers going on.
TEST(BlockRing, AReaderThatStopsFindsTheNewestTwentyBlocksAndTheOldestCounted) {
    const std::vector<Stop> table = {{0, 20, 0}, {0, 21, 1},  {5, 20, 0},
                                     {5, 21, 1}, {3, 63, 43}, {7, 500, 480}};
    for (const Stop& row : table) {
        SCOPED_TRACE(testing::Message()
                     << row.takenBefore << " taken, then " << row.writtenMeanwhile << " written");
        BlockRing ring;
        ASSERT_TRUE(ring.allocate());
        Writer writer(ring);
        Reader reader(ring);
        writer.record(row.takenBefore);
        reader.takeAll();
        ASSERT_EQ(reader.taken, row.takenBefore);

        writer.record(row.writtenMeanwhile);
        EXPECT_EQ(ring.dropped(), row.dropped) << "before the reader takes again";
        reader.takeAll();
        EXPECT_EQ(ring.dropped(), row.dropped) << "once it has";
        const std::uint64_t total = row.takenBefore + row.writtenMeanwhile;
        const std::uint64_t kept = std::min<std::uint64_t>(row.writtenMeanwhile, 20);
        ASSERT_EQ(reader.taken, row.takenBefore + kept);
        // The oldest gone, the newest kept, each the next of its number.
        for (std::uint64_t k = 0; k < kept; ++k)
            EXPECT_EQ(reader.numbers[row.takenBefore + k], total - kept + k);

        // Caught up, the reader keeps up again: nothing more is lost.
        writer.record(7);
        reader.takeAll();
        EXPECT_EQ(reader.numbers.back(), total + 6);
        EXPECT_EQ(ring.dropped(), row.dropped);
        EXPECT_EQ(ring.dropped(), ring.recorded() - reader.taken);
    }
}

struct Hold {
    std::uint64_t writtenBefore; // blocks recorded when the reader takes its block
    std::uint64_t takenBefore;   // blocks it took before that one
    std::uint64_t writtenMeanwhile;
};

// The reader holds a block (a receiver busy with it) while the writer goes on: the block's slot
// is never written into; once the writer is round the ring, it records its newest block again
// in place, each time counted as dropped, and the blocks it kept wait whole.
TEST(BlockRing, ABlockTheReaderHoldsIsNeverWrittenIntoAndWhatTheWriterRefusesIsCounted) {
    // Blocks the writer completes after the one held before it would be in its slot.
    constexpr std::uint64_t kRoom = BlockRing::kSlots - 2;
    constexpr std::uint64_t kKept = BlockRing::kKeptBlocks;
    // The block held: the oldest kept, the newest, one in between.
    const std::vector<Hold> table = {{20, 0, kRoom + 2}, {20, 0, kRoom + 40},  {5, 4, kRoom + 2},
                                     {5, 4, kRoom + 80}, {12, 10, kRoom + 25}, {1, 0, kRoom + 1},
                                     {3, 1, kKept + 5}};
    for (const Hold& row : table) {
        SCOPED_TRACE(testing::Message()
                     << "held after " << row.writtenBefore << " written and " << row.takenBefore
                     << " taken, " << row.writtenMeanwhile << " written meanwhile");
        BlockRing ring;
        ASSERT_TRUE(ring.allocate());
        Writer writer(ring);
        Reader reader(ring);
        writer.record(row.writtenBefore);
        for (std::uint64_t k = 0; k < row.takenBefore; ++k) {
            ASSERT_TRUE(ring.take());
            ring.giveBack();
        }
        const std::optional<BlockRing::Block> held = ring.take();
        ASSERT_TRUE(held);
        const std::uint64_t heldNumber = ring.heldNumber();
        ASSERT_EQ(heldNumber, row.takenBefore);
        const std::vector<std::int16_t> before(held->begin(), held->end());
        EXPECT_FALSE(ring.take()) << "a second block while one is held";

        // The reader reads its block all the while the writer runs.
        writer.start(row.writtenMeanwhile);
        bool unchanged = true;
        while (!writer.done() && unchanged)
            unchanged = std::equal(held->begin(), held->end(), before.begin());
        writer.wait();
        EXPECT_TRUE(unchanged && std::equal(held->begin(), held->end(), before.begin()))
            << "the block held was written into";
        EXPECT_TRUE(isBlock(*held, heldNumber));
        // The writer stopped one slot short of the one held; of the blocks after it the reader
        // is owed the newest 20, the older ones are lost as for a reader that stopped.
        const std::uint64_t written = row.writtenBefore + row.writtenMeanwhile;
        const std::uint64_t completed = std::min(written, heldNumber + 1 + kRoom);
        EXPECT_EQ(ring.recorded(), written) << "what the stream recorded, kept or not";
        EXPECT_EQ(writer.completed(), completed);
        const std::uint64_t refused = written - completed;
        const std::uint64_t waiting = completed - heldNumber - 1;
        const std::uint64_t lost = refused + (waiting > kKept ? waiting - kKept : 0);
        EXPECT_EQ(ring.dropped(), lost) << "while the block is held";
        ring.giveBack();
        EXPECT_EQ(ring.dropped(), lost) << "once it is given back";

        // The blocks kept: whole and in order up to the last completed, whose slot holds the
        // newest block's sound (the ones refused were recorded in its place).
        reader.takeAll();
        ASSERT_EQ(reader.numbers.size(), std::min(waiting, kKept));
        EXPECT_EQ(reader.numbers.back(), completed - 1);
        for (std::uint64_t k = 1; k < reader.numbers.size(); ++k)
            EXPECT_EQ(reader.numbers[k], reader.numbers[k - 1] + 1);
        EXPECT_EQ(ring.dropped(), lost);
        EXPECT_EQ(ring.dropped() + reader.taken + row.takenBefore + 1, written);
    }
}

} // namespace
