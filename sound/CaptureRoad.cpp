/*
 * Tries the roads in turn and hands over the first that initialises; one that fails is destroyed
 * before the next is made.
 */
#include "sound/CaptureRoad.h"

#include <cstdlib>
#include <cstring>

namespace kvel {

std::unique_ptr<CaptureRoad> openCaptureRoad() {
    const char* asked = std::getenv("KVEL_AUDIO");
    // Only the exact value "alsa" skips the server.
    if (!asked || std::strcmp(asked, "alsa") != 0) {
        std::unique_ptr<CaptureRoad> server = makePulseRoad();
        if (server->initialise()) return server;
    }
    std::unique_ptr<CaptureRoad> alsa = makePortAudioRoad();
    if (alsa->initialise()) return alsa;
    return nullptr;
}

} // namespace kvel
