/*
 * Scans the arguments from left to right and lets the first help, version or unknown option decide
 * the result. Qt's options are matched by name only to step over them and their values, and argv
 * itself is left unchanged. If the scan reaches the end, the default request opens the window.
 */
#include "window/CommandLine.h"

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
// These take no value, so the argument after one is examined in its own right.
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "testability",
                                                      "nograb", "dograb"};

bool among(auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

StartRequest readCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is not skipped here: its name comes out empty, matches neither list and is
        // refused.
        if (arg.empty() || arg.front() != '-') continue; // "tq" and the like are the window's
        if (arg == "--help" || arg == "-h") return {StartAction::ShowHelp, {}};
        if (arg == "--version") return {StartAction::ShowVersion, {}};
        // Qt reads its options with one dash or two, and some as -name=value.
        std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        // "-style=fusion" is cut to "style" and is complete in itself, while "-style" also claims
        // the next argument.
        const std::size_t eq = name.find('=');
        const bool inlineValue = eq != std::string_view::npos;
        if (inlineValue) name = name.substr(0, eq);
        if (among(kQtOptionsWithValue, name)) {
            // In "-title --help" the second word is therefore a title and not a request for help.
            // If the value is absent, the step merely ends the loop.
            if (!inlineValue) ++i; // the value, whatever it looks like
            continue;
        }
        // A flag given a value, such as "-reverse=1", falls through to the refusal.
        if (!inlineValue && among(kQtFlags, name)) continue;
        return {StartAction::Refuse,
                "kvel: unknown option '" + std::string(arg) + "' (see --help)"};
    }
    return {};
}

std::string helpText() {
    return "Usage: kvel [tq] [Qt options]\n"
           "Shows the waveform and the spectrum of the default sound input in real time.\n"
           "\n"
           "  tq           open the window at its designed place and size, with the start-up\n"
           "               tone; without it the window system places the window\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Qt's own options, such as -platform, -display and -style, work as in every Qt\n"
           "program.\n";
}

std::string versionText() {
    // Starting from a std::string makes each + a string concatenation.
    return std::string("kvel ") + KVEL_VERSION + "\n";
}

} // namespace kvel
