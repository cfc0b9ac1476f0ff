// SPDX-License-Identifier: GPL-3.0-or-later
// When the sound server's road wakes its audio thread. The server sends each block in pieces; a
// source that pushes many small ones (the monitor of a sink fed with a short latency: 80 pieces a
// second) would wake the thread for each. Once a block has come in more than a few wake-ups, the
// thread naps, after taking every piece waiting, until the piece that completes the block in
// progress is due, and then takes the pieces in one go. Pure arithmetic: it is given the times
// and what the loop saw, and keeps no clock and no thread.
#pragma once

#include "analysis/Format.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvel {

class WakeSchedule {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // Wake-ups in one block above which the thread naps: a source that sends whole blocks, or a
    // few pieces together, is left as it is.
    static constexpr int kNapAboveWakes = 3;
    static constexpr std::chrono::microseconds kLongestNap{150'000};
    // After the piece is due: a nap that ends before it costs a second wake-up, one that ends
    // after it delays the block by the difference.
    static constexpr std::chrono::microseconds kNapMargin{500};
    // Blocks after which a nap ends early so that a piece's arrival is seen, whatever the
    // server's clock has drifted meanwhile.
    static constexpr int kReanchorBlocks = 50;

    // What the loop says of its waits: how many it has made, and whether the last was a nap that
    // ran to its end and found something to read at once.
    struct LoopWaits {
        std::uint64_t count = 0;
        bool napFoundReady = false;
    };

    // Begins afresh, for a stream just started.
    void restart() { *this = WakeSchedule{}; }

    // The server sends a fragment of a block once it has one, timed from before the stream
    // started: what the first wake-up brings, while less than a block, is the end of a fragment
    // begun earlier (or the first few small pieces). Those pieces are dropped (true), so that the
    // blocks then end with the server's fragments and each leaves the server as it is complete.
    bool dropLeading(std::size_t frames, std::uint64_t waits);
    // A piece passed on.
    void passed(std::size_t frames) { m_frames += frames; }

    // After a read whose last piece passed on held `lastPiece` frames, at `now`: until when the
    // loop naps before its next wait, or nothing when it need not.
    std::optional<Time> afterRead(int lastPiece, Time now, LoopWaits waits);

    std::uint64_t frames() const { return m_frames; }
    std::uint64_t blocks() const { return m_blocks; } // whole ones passed on
    bool napping() const { return m_napping; }

  private:
    static constexpr std::uint64_t kNoWait = ~std::uint64_t{0};

    std::uint64_t m_frames = 0;
    std::uint64_t m_blocks = 0;
    int m_wakes = 0; // in the block in progress
    // The loop's count of waits at the first wake-up, and the frames dropped then.
    std::uint64_t m_leadWait = kNoWait;
    std::size_t m_leadFrames = 0;
    bool m_napping = false; // the pieces are small: nap between them
    // When the piece completing the block in progress is due; the pieces read since the loop's
    // last wait (its count of waits then), when their newest came, whether they were waiting at a
    // nap's end and completed a block; the blocks since an arrival was seen.
    Time m_due{};
    std::uint64_t m_batch = 0;
    Time m_batchCame{};
    bool m_batchWaiting = false;
    bool m_batchCompleted = false;
    int m_unseenBlocks = 0;
    bool m_seeing = false; // the nap ended early: the next piece that completes a block is seen
};

} // namespace kvel
