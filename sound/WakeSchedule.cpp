// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/WakeSchedule.h"

#include <algorithm>

namespace kvel {

bool WakeSchedule::dropLeading(std::size_t frames, std::uint64_t waits) {
    if (m_frames != 0) return false;
    if (m_leadWait == kNoWait) m_leadWait = waits;
    if (m_leadWait != waits || m_leadFrames + frames >= kBlockSamples) return false;
    m_leadFrames += frames;
    return true;
}

// Counts the wake-ups of each block; once a block came in more than kNapAboveWakes, the loop
// naps before each wait until the piece that completes the block in progress is due, and
// kNapMargin more. A piece is due when pieces of the last one's size, counted from when the newest
// came, hold the block's end. When the newest piece came is known exactly after a wait that the
// piece itself ended; after a nap that found it waiting, it came when it was due, unless pieces
// came after the one that completed the block (the naps were late): then the next nap ends early,
// as it does every kReanchorBlocks blocks, so that the arrival is seen again. Only a wait that
// finds nothing to read follows a nap, so the count of frames is then up to date.
std::optional<WakeSchedule::Time> WakeSchedule::afterRead(int lastPiece, Time now,
                                                          LoopWaits waits) {
    if (waits.count != m_batch) { // the first piece since the loop's last wait
        m_batch = waits.count;
        m_batchWaiting = waits.napFoundReady && m_due != Time{} && m_due <= now;
        m_batchCame = m_batchWaiting ? m_due : now;
        m_batchCompleted = false;
        ++m_wakes;
    }
    const std::uint64_t blocks = m_frames / kBlockSamples;
    if (blocks != m_blocks) {
        m_blocks = blocks;
        m_napping = m_napping || m_wakes > kNapAboveWakes;
        m_wakes = 0;
        m_batchCompleted = true;
    }
    if (!m_napping) return std::nullopt;
    const int done = static_cast<int>(m_frames % kBlockSamples);
    if (!m_batchCompleted) {
        // After a nap that ended early, the piece that completes the block is waited for. So
        // after a nap that ran to its end and found the block still short: its pieces did not
        // come when the block's end was due, and a nap planned from that time would hold the
        // last piece back.
        if (m_due > now && !m_seeing) return m_due + kNapMargin;
        if (m_due > now || m_batchWaiting) return std::nullopt;
    }
    Time came = m_batchCame;
    m_seeing = false;
    if (!m_batchWaiting) {
        m_unseenBlocks = 0;
    } else if (m_batchCompleted) {
        m_seeing = done >= lastPiece || ++m_unseenBlocks >= kReanchorBlocks;
        if (done >= lastPiece) came = now;
    }
    const int pieces = (kBlockSamples - done + lastPiece - 1) / lastPiece;
    constexpr int kFramesPerMs = kSampleRate / 1000;
    const std::chrono::microseconds piece(std::int64_t{lastPiece} * 1000 / kFramesPerMs);
    m_due = came + pieces * piece;
    const Time until = m_seeing ? m_due - piece / 2 : m_due + kNapMargin;
    return std::min(until, now + kLongestNap);
}

} // namespace kvel
