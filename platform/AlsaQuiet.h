// PortAudio's start-up probes ALSA and JACK, and both libraries print their failures (no sound
// card, no JACK server) to standard error. Those lines are noise to the user; this silences them.
#pragma once

namespace kvel {

// Installs silent ALSA and JACK error handlers and keeps JACK from starting a server. Call before
// Pa_Initialize; cheap and idempotent, so every PortAudio user of the program may call it.
void silenceAudioLibraries();

} // namespace kvel
