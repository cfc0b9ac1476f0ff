#include "sound/AlsaQuiet.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace kvel {
namespace {

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

// PortAudio links libjack, but only sets its own JACK error handler once a JACK server answered,
// so the failures of the first connection attempt reach standard error. The handlers are set
// through the already loaded library so that building needs no JACK headers.
void quietJackLibrary() {
    using SetHandler = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, name))) set(quietJack);
    }
}

} // namespace

void silenceAudioLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quietAlsa);
        setenv("JACK_NO_START_SERVER", "1", 0);
        quietJackLibrary();
    });
}

// Every start of PortAudio has ALSA load its plugins (pulse, jack, a52, ...) and every end unloads
// them; loading them again with the libraries they bring was half of what a start cost. The
// plugins loaded now are kept for the rest of the run.
void keepAlsaPluginsLoaded() {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        char* path = std::strchr(line, '/');
        if (!path || !std::strstr(path, "/alsa-lib/")) continue;
        path[std::strcspn(path, "\n")] = '\0';
        // Only marks a library already loaded; the count it adds is given back at once.
        if (void* plugin = dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(plugin);
    }
    std::fclose(maps);
}

} // namespace kvel
