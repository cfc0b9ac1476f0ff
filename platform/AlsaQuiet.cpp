#include "platform/AlsaQuiet.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdlib>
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

} // namespace kvel
