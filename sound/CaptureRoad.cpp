// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/CaptureRoad.h"

#include <cstdlib>
#include <cstring>

namespace kvel {

bool alsaAsked() {
    const char* asked = std::getenv("KVEL_AUDIO");
    return asked && std::strcmp(asked, "alsa") == 0;
}

std::unique_ptr<CaptureRoad> openCaptureRoad(const std::string& source) {
    if (!alsaAsked()) {
        std::unique_ptr<CaptureRoad> server = makePulseRoad(source);
        if (server->initialise()) return server;
        if (!source.empty()) return nullptr;
    }
    std::unique_ptr<CaptureRoad> alsa = makeAlsaRoad(source);
    if (alsa->initialise()) return alsa;
    return nullptr;
}

} // namespace kvel
