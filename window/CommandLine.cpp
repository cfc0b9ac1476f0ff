// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CommandLine.h"

#include "sound/SoundInputs.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kvel {
namespace {

// The options QApplication and its platform plugins take; a value follows the first kind.
constexpr std::array<std::string_view, 17> kQtOptionsWithValue = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "geometry",      "qwindowicon",
    "icon",          "qwindowtitle",
    "title",         "display",
    "name",          "visual",
    "style",         "stylesheet",
    "session",
};
// These stand alone: the argument after one of them is read afresh, not taken as its value.
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "testability",
                                                      "nograb", "dograb"};

// Matches the whole name exactly, so the caller strips the dashes and any "=value" first.
bool among(auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The command that lists what --source takes: with KVEL_AUDIO=alsa, ALSA's devices.
std::string listSourcesCommand() {
    return inputsAreAlsaDevices() ? "KVEL_AUDIO=alsa kvel --list-sources" : "kvel --list-sources";
}

} // namespace

// Walks the arguments once, left to right, and returns at the first that asks for an answer or is
// unknown, so the earlier of two such options decides. What it does not take goes to rest in its
// given order: "kvel --source mic tq -style fusion" gives source "mic" and rest "kvel", "tq",
// "-style", "fusion".
StartRequest readCommandLine(int argc, const char* const* argv) {
    StartRequest request;
    if (argc > 0) request.rest.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The empty test comes first because front() on an empty view is undefined.
        if (arg.empty() || arg.front() != '-') { // "tq" and the like are the window's
            request.rest.emplace_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") return {StartAction::ShowHelp, {}, {}, {}};
        if (arg == "--version") return {StartAction::ShowVersion, {}, {}, {}};
        if (arg == "--list-sources") return {StartAction::ListSources, {}, {}, {}};
        if (arg == "--source" || arg.starts_with("--source=")) {
            const bool inlineName = arg != "--source";
            // With no argument left to be the name, the loop ends here and the test after it
            // decides.
            if (!inlineName && i + 1 >= argc) break;
            // "--source=" is 9 characters long, so "--source=mic" yields "mic". In the other form
            // ++i consumes the next argument, whatever it starts with. A later --source replaces
            // an earlier one.
            request.source = inlineName ? arg.substr(9) : std::string_view(argv[++i]);
            if (request.source.empty()) break;
            continue;
        }
        // Qt reads its options with one dash or two, and some as -name=value.
        std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        // Only the first '=' splits: "-style=fusion" is looked up as "style", while rest gets the
        // argument whole.
        const std::size_t eq = name.find('=');
        const bool inlineValue = eq != std::string_view::npos;
        if (inlineValue) name = name.substr(0, eq);
        request.rest.emplace_back(arg);
        if (among(kQtOptionsWithValue, name)) {
            // The value moves along with its option, so one that starts with a dash is not
            // mistaken for an option. When the value is missing, the option goes on alone.
            if (!inlineValue && i + 1 < argc) request.rest.emplace_back(argv[++i]);
            continue;
        }
        // A flag written with "=value" fails this test and is refused below.
        if (!inlineValue && among(kQtFlags, name)) continue;
        return {StartAction::Refuse,
                "kvel: unknown option '" + std::string(arg) + "' (see --help)",
                {},
                {}};
    }
    // An empty source means either that no --source was given or that its name was missing;
    // looking through the arguments again tells the two apart, and only the second is refused.
    if (request.source.empty() && std::any_of(argv + 1, argv + argc, [](const char* arg) {
            return std::string_view(arg) == "--source" ||
                   std::string_view(arg).starts_with("--source=");
        }))
        return {StartAction::Refuse,
                "kvel: --source needs the name of a sound input (see " + listSourcesCommand() + ")",
                {},
                {}};
    return request;
}

std::string helpText() {
    return "Usage: kvel [tq] [--source NAME] [Qt options]\n"
           "       kvel --list-sources\n"
           "Shows the waveform and the spectrum of a sound input in real time: the sound\n"
           "server's default input unless told otherwise.\n"
           "\n"
           "  tq               open the window at its designed place and size, with the\n"
           "                   start-up tone; without it the window system places the window\n"
           "  --source NAME    record the sound server's source NAME (with KVEL_AUDIO=alsa,\n"
           "                   the ALSA device NAME); PULSE_SOURCE=NAME does the same\n"
           "  --list-sources   list the sound server's sources, the default marked with *,\n"
           "                   and exit (status 1 when no sound server answers)\n"
           "  -h, --help       show this help and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "A mixer (pavucontrol, pactl move-source-output) can move the recording to another\n"
           "source while the window runs. Qt's own options, such as -platform, -display and\n"
           "-style, work as in every Qt program.\n";
}

std::string versionText() {
    return std::string("kvel ") + KVEL_VERSION + "\n";
}

// Goes over the list twice: first for the longest name, then for the lines, so that the
// descriptions start in one column. An empty list gives an empty text.
std::string listSourcesText(const SoundInputList& list) {
    std::size_t width = 0;
    for (const SoundInput& input : list.inputs)
        width = std::max(width, input.name.size());
    std::string text;
    for (const SoundInput& input : list.inputs) {
        text += input.isDefault ? "* " : "  ";
        text += input.name;
        // With a longest name of 7, a name of 3 gets 7 - 3 + 2 = 6 blanks. The width is never
        // below the name's size, so the unsigned subtraction cannot wrap. An input without a
        // description gets no trailing blanks.
        if (!input.description.empty())
            text += std::string(width - input.name.size() + 2, ' ') + input.description;
        text += '\n';
    }
    return text;
}

// Returned without a line end, which is left to the caller.
std::string unknownSourceText(const std::string& name) {
    return "kvel: no sound input named '" + name + "' (see " + listSourcesCommand() + ")";
}

std::string noServerText() {
    return "kvel: no sound server answers (PulseAudio, or PipeWire's pulse service); "
           "KVEL_AUDIO=alsa kvel --list-sources lists ALSA's devices";
}

} // namespace kvel
