// SPDX-License-Identifier: GPL-3.0-or-later
// The capture layer as its tests see it, through the door: what it does in the background and
// which stream each block comes from. Only tests use it.
#pragma once

#include "sound/Capture.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kvel {

class CaptureProbe {
  public:
    explicit CaptureProbe(Capture& capture) : m_capture(capture) {}

    // Attempts made in the background: to reopen a lost input, or to find one after a start
    // found none.
    std::uint64_t backgroundAttempts() const;
    // Streams taken over since the door was made: a stream started anew counts again.
    std::uint64_t streamsTaken() const;
    // "idle", "starting", "looking", "waiting", "running", "lost" or "resuming".
    std::string state() const;
    // Each block's stream (as streamsTaken counts it) and its number in the stream from 0,
    // before the door's sink has it.
    void watchBlocks(std::function<void(std::uint64_t stream, std::uint64_t block)> watch);

  private:
    Capture& m_capture;
};

} // namespace kvel
