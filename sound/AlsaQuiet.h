// PortAudio's start-up probes ALSA and JACK, and both libraries print their failures (no sound
// card, no JACK server) to standard error, and PortAudio itself reports each failed check there,
// many when the sound server goes away. Those lines are noise to the user; this silences them.
#pragma once

namespace kvel {

// Installs silent ALSA and JACK error handlers, keeps JACK from starting a server and sends
// PortAudio's own reports nowhere (standard error stays the program's own). Call before
// Pa_Initialize; cheap and idempotent, so every PortAudio user of the program may call it.
void silenceAudioLibraries();

// Keeps the ALSA plugins loaded so far for the rest of the run. Call after a successful
// Pa_Initialize; every Pa_Terminate would otherwise unload them, and the next start load them
// again.
void keepAlsaPluginsLoaded();

} // namespace kvel
