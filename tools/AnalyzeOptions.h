// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of kvel-analyze: one table of options that both the parser and the help text
// are made from, so a manual page can be generated from the same rows.
#pragma once

#include "analysis/Analyser.h"
#include "tools/RawFormat.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace kvel {

enum class Reduce { None, Mean, Max };

struct AnalyzeSettings {
    // The analyser's own defaults.
    std::int32_t step = AnalysisSettings{}.step;         // Hz: 10, 20, 30 or 40
    bool windowOn = AnalysisSettings{}.windowOn;         // raised-cosine window applied
    bool powerReading = AnalysisSettings{}.powerReading; // power instead of amplitude
    double gain = AnalysisSettings{}.gain;               // 1..100
    double level = AnalysisSettings{}.level;             // 1, 10, 100, 1000 or 10000
    Reduce reduce = Reduce::None;
    int jobs = 1;            // threads computing the frames of a file
    bool decibels = false;   // readings in dB relative to a full-scale sine
    bool quiet = false;      // no progress line
    bool strict = false;     // status 1 when the input is cut short, damaged or empty
    std::string plot;        // a picture to draw instead of writing CSV: .png, .svg or .pdf
    std::string output;      // a file for the CSV instead of standard output
    bool plotLinear = false; // the picture's readings as they are, not in dB
    double plotRange = 90.0; // dB of the picture's scale below its loudest reading
    int plotWidth = 1600;    // pixels
    int plotHeight = 900;    // pixels
    RawFormat raw;           // what raw samples are
    std::string input;       // a sound file, or "-" for standard input
};

// One option as the user sees it; `value` is empty for a switch.
struct OptionSpec {
    const char* name;  // without the leading "--"
    const char* value; // placeholder for its value, "" for a switch
    const char* help;  // one paragraph
};

// Every option, in the order the help text lists them.
std::span<const OptionSpec> optionTable();

// A titled paragraph of the help text after the options; "\n  " starts an example line.
struct HelpSection {
    const char* title;
    const char* text;
};

// The program's one-sentence purpose, and the sections after the options, as --help shows them.
const char* purposeText();
std::span<const HelpSection> helpSections();

// The help text, ready for standard output.
std::string helpText();
std::string versionText();

// A command line the program cannot act on; what() is the line to show the user.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Action { Analyze, ShowHelp, ShowVersion };

struct ParsedCommandLine {
    Action action = Action::Analyze;
    AnalyzeSettings settings;
};

// argv[0] is the program name. `defaultJobs` is the number of cores. Throws UsageError.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv, int defaultJobs);

} // namespace kvel
