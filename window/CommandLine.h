// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line, read before the application exists: --help, --version and
// --list-sources answer without a display, an unknown option is refused, --source is taken out,
// and Qt's own options (with their values) are left for QApplication to take.
#pragma once

#include <string>
#include <vector>

namespace kvel {

enum class StartAction {
    OpenWindow,  // the rest of the command line is the window's ("tq") and Qt's
    ShowHelp,    // print helpText() to standard output, exit 0
    ShowVersion, // print versionText() to standard output, exit 0
    ListSources, // print the sound inputs (listSourcesText), exit 0, or 1 without a server
    Refuse,      // print the message to standard error, exit 2
};

struct StartRequest {
    StartAction action = StartAction::OpenWindow;
    std::string message; // with Refuse: one line, without its end
    std::string source;  // --source's name; empty for the default input
    // The command line without --source and its name, program name first: the window's and Qt's.
    std::vector<std::string> rest;
};

StartRequest readCommandLine(int argc, const char* const* argv);
std::string helpText();
std::string versionText();

struct SoundInputList;
// What --list-sources prints: one input a line, its name, then its description, the default one
// marked with "*".
std::string listSourcesText(const SoundInputList& list);
// The one line for an unknown --source, and for --list-sources without a server.
std::string unknownSourceText(const std::string& name);
std::string noServerText();

// Exit statuses beyond 0 that the manual page gives.
constexpr int kNoServerStatus = 1;
constexpr int kUsageStatus = 2;

} // namespace kvel
