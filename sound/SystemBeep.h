// SPDX-License-Identifier: GPL-3.0-or-later
// The system beep on Linux: a sine on the sound server's default output, or on ALSA's default
// device where no server answers. The window's beep plays on a thread of its own, so that the
// window never waits for it; a beep still playing when its owner goes is cut short.
#pragma once

#include "sound/Tone.h"

#include <cstdint>
#include <memory>
#include <thread>

namespace kvel {

// Where a beep was played.
enum class BeepRoad {
    None,   // nowhere: no output, or values the beep does not take
    Server, // the sound server's default sink
    Alsa,   // ALSA's default device, no server answering
};

class SystemBeep : public ToneHardware {
  public:
    SystemBeep();
    ~SystemBeep() override;
    SystemBeep(const SystemBeep&) = delete;
    SystemBeep& operator=(const SystemBeep&) = delete;

    // Starts the tone and returns at once; a tone still playing is cut short first.
    void systemBeep(std::int32_t freqHz, std::int32_t durationMs) override;
    // Waits for the tone started last to end; where it was played.
    BeepRoad waitForTone();
    // Cuts a tone still playing short and waits for its thread.
    void stop();

    // Plays the tone on the calling thread and returns when it has ended.
    static BeepRoad play(std::int32_t freqHz, std::int32_t durationMs);

    class Player;

  private:
    std::unique_ptr<Player> m_player; // the tone playing, or played last
    std::thread m_thread;
    BeepRoad m_played = BeepRoad::None;
};

} // namespace kvel
