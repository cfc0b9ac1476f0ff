#include "sound/AlsaQuiet.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

// PortAudio's own reports (each failed check of its ALSA code, "Expression '...' failed in ...",
// printed on its audio thread when the server goes away) are written to `stderr` with no way to
// turn them off in the library as Debian builds it: its hook for them is not exported. The
// library reaches `stderr` through one slot of its global offset table; pointing that slot at a
// stream of our own that leads nowhere quietens PortAudio alone, every other writer keeps the
// terminal.
FILE* g_portAudioStderr = nullptr; // set once, before PortAudio starts, and never again

#if __ELF_NATIVE_CLASS == 64
std::size_t relocationSymbol(ElfW(Xword) info) {
    return ELF64_R_SYM(info);
}
#else
std::size_t relocationSymbol(ElfW(Word) info) {
    return ELF32_R_SYM(info);
}
#endif

void* relocated(const ElfW(Dyn) * entry, ElfW(Addr) base) {
    // The loader has already moved most entries to their address; not on every system.
    const ElfW(Addr) value = entry->d_un.d_ptr;
    return reinterpret_cast<void*>(value < base ? value + base : value);
}

// The slot through which the library at `info` reads the variable `name`, or null.
void** dataSlot(const dl_phdr_info* info, const char* name) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (int j = 0; j < info->dlpi_phnum; ++j)
        if (info->dlpi_phdr[j].p_type == PT_DYNAMIC)
            dynamic =
                reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[j].p_vaddr);
    if (!dynamic) return nullptr;
    const ElfW(Rela)* relocations = nullptr;
    std::size_t relocationBytes = 0;
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_RELA:
            relocations = static_cast<const ElfW(Rela)*>(relocated(entry, info->dlpi_addr));
            break;
        case DT_RELASZ:
            relocationBytes = entry->d_un.d_val;
            break;
        case DT_SYMTAB:
            symbols = static_cast<const ElfW(Sym)*>(relocated(entry, info->dlpi_addr));
            break;
        case DT_STRTAB:
            names = static_cast<const char*>(relocated(entry, info->dlpi_addr));
            break;
        default:
            break;
        }
    }
    if (!relocations || !symbols || !names) return nullptr;
    for (std::size_t j = 0; j < relocationBytes / sizeof(ElfW(Rela)); ++j) {
        const ElfW(Sym)& symbol = symbols[relocationSymbol(relocations[j].r_info)];
        if (std::strcmp(names + symbol.st_name, name) == 0)
            return reinterpret_cast<void**>(info->dlpi_addr + relocations[j].r_offset);
    }
    return nullptr;
}

int quietPortAudioIn(dl_phdr_info* info, std::size_t, void*) {
    if (!std::strstr(info->dlpi_name, "/libportaudio.so")) return 0;
    void** slot = dataSlot(info, "stderr");
    // Only a slot that leads to the C library's `stderr`, as it must, is changed.
    if (!slot || *slot != static_cast<void*>(&stderr)) return 1;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1));
    // After relocation the table is read-only; it is made so again at once.
    if (mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return 1;
    *slot = &g_portAudioStderr;
    mprotect(start, page, PROT_READ);
    return 1;
}

void quietPortAudio() {
    g_portAudioStderr = std::fopen("/dev/null", "we");
    if (g_portAudioStderr) dl_iterate_phdr(quietPortAudioIn, nullptr);
}

} // namespace

void silenceAudioLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(quietAlsa);
        setenv("JACK_NO_START_SERVER", "1", 0);
        quietJackLibrary();
        quietPortAudio();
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
