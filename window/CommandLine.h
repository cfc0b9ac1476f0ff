// The window program's command line, read before the application exists: --help and --version
// answer without a display or the sound server, an unknown option is refused, and Qt's own
// options (with their values) are left for QApplication to take.
#pragma once

#include <string>

namespace kvel {

enum class StartAction {
    OpenWindow,  // the rest of the command line is the window's ("tq") and Qt's
    ShowHelp,    // print helpText() to standard output, exit 0
    ShowVersion, // print versionText() to standard output, exit 0
    Refuse,      // print the message to standard error, exit 2
};

struct StartRequest {
    StartAction action = StartAction::OpenWindow;
    std::string message; // with Refuse: one line, without its end
};

StartRequest readCommandLine(int argc, const char* const* argv);
std::string helpText();
std::string versionText();

} // namespace kvel
