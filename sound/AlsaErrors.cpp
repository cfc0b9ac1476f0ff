// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/AlsaErrors.h"

#include <alsa/asoundlib.h>

#include <cstddef>
#include <mutex>

namespace kvel {
namespace {

void dropError(const char*, int, const char*, int, const char*, ...) {}

// ALSA keeps one handler for the whole process, and the capture road, the tone and the command
// line may use ALSA on threads of their own at once: the first scope sets the quiet handler, the
// last one gives back the one it found.
struct QuietScopes {
    std::mutex mutex;
    std::size_t open = 0;
    snd_lib_error_handler_t before = nullptr;
};

QuietScopes& scopes() {
    static QuietScopes shared;
    return shared;
}

} // namespace

QuietAlsaErrors::QuietAlsaErrors() {
    QuietScopes& s = scopes();
    const std::lock_guard held(s.mutex);
    if (s.open++ == 0) {
        s.before = snd_lib_error;
        snd_lib_error_set_handler(dropError);
    }
}

QuietAlsaErrors::~QuietAlsaErrors() {
    QuietScopes& s = scopes();
    const std::lock_guard held(s.mutex);
    if (--s.open == 0) snd_lib_error_set_handler(s.before);
}

} // namespace kvel
