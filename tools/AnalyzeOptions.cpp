// SPDX-License-Identifier: GPL-3.0-or-later
// The option table of kvel-analyze, the prose around it, and the parser.
#include "tools/AnalyzeOptions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

#ifndef KVEL_VERSION
#error "KVEL_VERSION must be defined by the build"
#endif

namespace kvel {

namespace {

// Turns a command line into checked settings and builds the help and version texts, both working
// from the same constant tables. parseCommandLine splits each argument into a name and a value,
// looks the name up in the option table, and either sets a flag itself or passes the value to
// applyValue, which checks the range and stores it. A bad command line ends in a thrown
// UsageError, so settings are returned only when every check reached has passed. Rules that join
// several options wait until all arguments are read, which makes their order irrelevant. helpText
// wraps the same tables to 79 columns.
constexpr const char* kProgram = "kvel-analyze";

// Each row holds a name without dashes, a value placeholder and the help. An empty placeholder
// marks a flag: parseCommandLine then refuses a value, and helpText prints none. A new row also
// needs its branch, in applyValue if it takes a value or among the flag tests of parseCommandLine
// if not; without one the option is accepted but changes nothing. Ranges quoted in the help are
// checked separately by the parser, so the two must be changed together.
constexpr std::array kOptions{
    OptionSpec{"step", "HZ",
               "Frequency resolution and grid step: 10, 20, 30 or 40 Hz (default 10). A frame "
               "holds 16000 div HZ samples: 1600, 800, 533 or 400."},
    OptionSpec{"no-window", "",
               "Correlate the frames as they are, without the raised-cosine window."},
    OptionSpec{"power", "", "Write the power reading instead of the amplitude reading."},
    OptionSpec{"gain", "G", "Spectrum gain, a real number from 1 to 100 (default 50)."},
    OptionSpec{"level", "L",
               "Decade gain: 1, 10, 100, 1000 or 10000 (default 1); multiplies every reading."},
    OptionSpec{"reduce", "MODE",
               "none: a spectrum for every frame (default); mean: one spectrum holding the average "
               "reading over all frames; max: one spectrum holding the largest reading of each "
               "frequency (peak hold)."},
    OptionSpec{"jobs", "N",
               "Threads computing the frames of a file (default: the number of cores). The output "
               "does not depend on it. Standard input is always computed frame by frame."},
    OptionSpec{"db", "",
               "Write each value in dB relative to a full-scale sine: 10*log10(reading / R) with "
               "--power, 20*log10(reading / R) without, where R is the reading that a sine of "
               "amplitude 32767 at the grid frequency nearest 1000 Hz gives with the same step, "
               "window, gain, level and reading; so a 0 dBFS sine reads 0 at its frequency, "
               "whatever the settings. With --reduce mean the mean of the readings is taken first "
               "and then converted, 10*log10(mean / R) or 20*log10(mean / R); with --reduce max "
               "the largest reading is converted. sin_sum and cos_sum stay the exact sums. A "
               "reading of 0 is written -inf."},
    OptionSpec{"plot", "PICTURE",
               "Draw the spectrum into PICTURE instead of writing CSV: a .png, .svg or .pdf file, "
               "by its name, replaced if it is there. With --reduce the reduced spectrum as a "
               "line over frequency; without, a spectrogram with frequency across (0 to 4000 Hz) "
               "and time down, its colour scale beside it. Each pixel of a spectrogram shows the "
               "largest reading of the frames and frequencies it covers, so no short event is "
               "lost however long the input. Readings are drawn in dB relative to a full-scale "
               "sine, as --db writes them, over --range below the loudest one; the title names "
               "the input, its length, the step, the window and the reading. Needs no display."},
    OptionSpec{"output", "FILE",
               "Write the CSV into FILE instead of standard output; -o FILE does the same. It is "
               "written beside FILE under a temporary name and renamed into place once complete, "
               "so an interrupted or failed run leaves an earlier FILE as it was."},
    OptionSpec{"range", "DB",
               "With --plot: the dB scale spans DB below the loudest reading drawn, 10 to 300 "
               "(default 90); anything lower is drawn as the bottom of the scale."},
    OptionSpec{"linear", "",
               "With --plot: draw the readings as they are, on a linear scale from 0 to the "
               "loudest, instead of in dB."},
    OptionSpec{"size", "WxH",
               "With --plot: the picture's width and height in pixels, from 400x300 to "
               "4000x4000 (default 1600x900)."},
    OptionSpec{"rate", "HZ",
               "Raw input: samples per second of each channel, 1000 to 384000 (default 16000)."},
    OptionSpec{"channels", "N",
               "Raw input: interleaved channels, 1 to 32 (default 1); they are mixed to mono."},
    OptionSpec{
        "encoding", "ENC",
        "Raw input: s16le (default), s16be, s24le, s24be, s32le, s32be, f32le, f32be or u8."},
    OptionSpec{"raw", "",
               "Take the input as raw samples without looking at its first bytes; giving --rate, "
               "--channels or --encoding does the same."},
    OptionSpec{"strict", "",
               "Exit with status 1 when the input is cut short, damaged or empty, or a raw "
               "stream ends inside a sample or frame (each says so in a note), after writing all "
               "that could be read: for batch jobs that must tell such inputs from whole ones."},
    OptionSpec{"quiet", "", "Show no progress line on the terminal."},
    OptionSpec{"help", "", "Show this text and exit; -h does the same."},
    OptionSpec{"version", "", "Show the version and exit."},
};

// The literals join into one line without a break, so each piece has to end in a blank where a
// word ends; appendWrapped chooses the breaks.
constexpr const char* kPurpose =
    "Computes the exact integer spectrum of a sound file or a live raw "
    "stream, frame by frame, and writes it as CSV or draws it as a picture (--plot).";

// The texts rely on two rules of appendWrapped: "\n" starts a new output line, and a line that
// starts with a blank is copied without wrapping. Examples and formulas therefore begin with two
// blanks and must be kept short enough by hand, while ordinary prose can be edited without
// counting columns.
constexpr std::array kSections{
    HelpSection{"Input",
                "FILE is any sound file libsndfile reads. A 16000 Hz mono 16-bit file is used "
                "sample for sample; any other file is mixed to mono, resampled to 16000 Hz and "
                "rounded to 16 bits, with a note on standard error that names its container and "
                "encoding (\"WAV, 16-bit\", \"FLAC, 24-bit\", \"Ogg Vorbis\"). FILE \"-\" is "
                "standard input, and a pipe or process substitution is read the same way: "
                "libsndfile is shown its first bytes and tells their format itself, so every "
                "format it reads by name is read from a pipe too, with the same rows, notes and "
                "status. WAV, RF64, AIFF, Sun/NeXT, CAF, FLAC, Ogg, MPEG and MAT4 data is "
                "decoded as it comes; the other formats take their length from the file's, so a "
                "pipe holding one is first kept whole in a temporary file (in TMPDIR). Bytes "
                "libsndfile cannot read are refused in one line, named or piped, when libmagic "
                "says what else they are (text, a program, a picture, an archive, a document, or "
                "sound libsndfile does not read, such as MP4 or AAC), unless --raw or --encoding "
                "says they are samples; on a pipe, bytes neither can name are raw samples, by "
                "default signed 16-bit little-endian mono at 16000 Hz (see --rate, --channels, "
                "--encoding). Headerless samples, Sound Designer II data (its header lives in a "
                "resource fork) and HTK files (told only by their length) carry no mark of their "
                "own: piped, they are raw samples, so say what they are with --encoding and "
                "--rate. A file whose decoder must go back once reading has begun cannot come on "
                "a pipe and is refused. Each frame of a stream is written as soon as it is "
                "complete, for example:\n"
                "  parec --rate=16000 --channels=1 --format=s16le | kvel-analyze -\n"
                "  sox in.mp3 -t wav - | kvel-analyze -\n"
                "Ctrl-C ends the stream as its end would: the rows so far, a reduced spectrum and "
                "the summary line are still written. Frames are consecutive runs of samples from "
                "the first sample on; a trailing partial frame is not computed. A recording that "
                "ends inside its header, before the length its header gives, or inside its data, "
                "is cut short; one whose decoder stops or skips before the end of its bytes is "
                "damaged: either is analysed as far as it can be read, and one note says how much "
                "was read and why it stopped (\"note: FILE is cut short: it ends ...\"), the same "
                "for the same bytes named and piped. An empty input, and a raw stream that ends "
                "inside a sample or a frame of its channels, say so in a note too. A long file "
                "shows its progress on a terminal (standard error), unless --quiet is given."},
    HelpSection{"Output",
                "CSV on standard output with the header\n"
                "  frame,time_s,freq_hz,sin_sum,cos_sum,value\n"
                "and one row per frame and grid frequency (0, HZ, 2*HZ ... below 4000 Hz). frame "
                "counts from 0; time_s is the frame's start in seconds, exact; sin_sum and cos_sum "
                "are the exact integer correlation sums; value is the reading, written with enough "
                "digits to give back the extended-precision value. With --reduce mean or max the "
                "rows of one spectrum follow the header, with frame \"mean\" or \"max\" and "
                "time_s, sin_sum and cos_sum empty. At the end one line goes to standard error:\n"
                "  frames: N, peak: P\n"
                "with P the largest sine or cosine sum of all frames (0 if none is positive). "
                "--output writes the CSV into a file instead. No output, whether --plot, --output "
                "or standard output sent to a file, may be the input itself, by its name, another "
                "path, a hard link or a symbolic link: such a command is refused before anything "
                "is read or written, as is --plot or --output given twice."},
    HelpSection{"Formulas",
                "A frame holds N = 16000 div HZ samples x(i); the window is w(i) = 1 - cos(2 pi "
                "i / N) (1 with --no-window) and v(i) = round(x(i) w(i)). With k = (f i) mod "
                "16000 and the tables Sin(k) = round(16000 sin(2 pi k / 16000)), Cos(k) likewise, "
                "at frequency f:\n"
                "  sin_sum = sum over i < N of Sin(k) v(i);  cos_sum = sum of Cos(k) v(i)\n"
                "  power     = L * 6e-14 * G * (sin_sum^2 + cos_sum^2) / (N * 100000)\n"
                "  amplitude = L * sqrt(50) * sqrt(6e-14 * G * (sin_sum^2 + cos_sum^2) / "
                "(N * 100000))\n"
                "with G the gain and L the level. mean is the sum of a frequency's readings over "
                "all frames divided by their number, max the largest of them. At the defaults a "
                "sine of amplitude A counts at a grid frequency reads about 0.0124 A; --db gives "
                "levels relative to a full-scale sine."},
    HelpSection{"Exit status",
                "The same for the same bytes named and piped. 0 on success, also for an empty "
                "input, a file shorter than one frame, and a recording cut short or damaged (each "
                "says so in a note); 1 with --strict for an input cut short, damaged or empty, or "
                "a raw stream that ends inside a sample or frame, after all that could be read is "
                "written; 2 for a bad command line (an output that is the input itself, an output "
                "option given twice), a file that cannot be read as sound, input that is plainly "
                "not sound, or a read or write error, with one line on standard error naming the "
                "problem."},
};

// Every refusal in this parser goes through here. Being noreturn, it lets callers go on without an
// else: after a failed check, the code below it can count on a valid value or a non-null pointer.
[[noreturn]] void fail(const std::string& message) {
    throw UsageError(message);
}

// Error messages use this long form whichever spelling was typed, so a missing value after -o is
// reported for --output.
std::string optionName(const OptionSpec& o) {
    return std::string("--") + o.name;
}

// Matches the whole name, case included; abbreviations such as "chan" are not found. The result
// points into the constant table, so it stays valid for the whole run, and is null for an unknown
// name.
const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& o : kOptions) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// True only if the entire text is one number. std::from_chars skips no blanks, takes no plus sign
// and ignores the locale, so " 10" and "+10" fail. For an integer T, "10Hz" stops at the H and
// fails the end test, yet leaves 10 in out: callers must look at the result before using the
// value. Numbers too large for T fail through ec.
template <typename T> bool parseWhole(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Tells whether the name ends in a picture format, ignoring case: "a.PNG" passes, "a.jpeg" does
// not. The strict size comparison refuses a bare ".png" and also keeps path.end() - ending.size()
// inside the string, so it must come before std::equal. The cast is needed because std::tolower is
// undefined for negative char values, which bytes of non-ASCII names can be.
bool plotKnown(std::string_view path) {
    for (std::string_view ending : {".png", ".svg", ".pdf"}) {
        if (path.size() > ending.size() &&
            std::equal(
                ending.begin(), ending.end(), path.end() - ending.size(),
                [](char e, char c) { return e == std::tolower(static_cast<unsigned char>(c)); }))
            return true;
    }
    return false;
}

// The expected text completes the sentence "expected ...", so it is a noun phrase with no full
// stop. The value is quoted as typed.
[[noreturn]] void badValue(const OptionSpec& o, std::string_view value, const char* expected) {
    fail("bad value '" + std::string(value) + "' for " + optionName(o) + ": expected " + expected);
}

// Both bounds are allowed values. With 1 and 32, "32" returns 32, while "0", "33" and "2.5" end in
// badValue, the last because the integer parse stops at the point.
int wholeIn(const OptionSpec& o, std::string_view value, int lowest, int highest,
            const char* expected) {
    int v = 0;
    if (!parseWhole(value, v) || v < lowest || v > highest) badValue(o, value, expected);
    return v;
}

// Stores one value under its option's name. Since badValue does not return, each assignment runs
// only after its check, and a refused value never reaches the settings. Where an option is
// repeated, the later value replaces the earlier; only plot and output are guarded against that,
// by the caller. The name must be one from the option table, because an unmatched one passes
// through all branches without an error.
void applyValue(const OptionSpec& o, std::string_view value, AnalyzeSettings& s) {
    const std::string_view name = o.name;
    if (name == "step") {
        std::int32_t v = 0;
        // Only these four steps are taken, not the range between them: "15" is refused although it
        // lies between 10 and 20.
        if (!parseWhole(value, v) || (v != 10 && v != 20 && v != 30 && v != 40))
            badValue(o, value, "10, 20, 30 or 40");
        s.step = v;
    } else if (name == "gain") {
        double v = 0;
        // Written this way round so that NaN fails too.
        if (!parseWhole(value, v) || !(v >= 1.0 && v <= 100.0))
            badValue(o, value, "a number from 1 to 100");
        s.gain = v;
    } else if (name == "level") {
        std::int32_t v = 0;
        // Read as an integer, so "1000" is accepted but "1e3" is not; the gain above is read as a
        // double and would take "1e1" as 10.
        if (!parseWhole(value, v) || (v != 1 && v != 10 && v != 100 && v != 1000 && v != 10000))
            badValue(o, value, "1, 10, 100, 1000 or 10000");
        s.level = v;
    } else if (name == "reduce") {
        // Exact, lower-case words only; "Mean" is refused.
        if (value == "none")
            s.reduce = Reduce::None;
        else if (value == "mean")
            s.reduce = Reduce::Mean;
        else if (value == "max")
            s.reduce = Reduce::Max;
        else
            badValue(o, value, "none, mean or max");
    } else if (name == "rate") {
        s.raw.rate = wholeIn(o, value, 1000, 384000, "a whole number of Hz from 1000 to 384000");
        // Giving any of rate, channels or encoding marks the input as raw, the same mark that
        // --raw sets, so none of them needs --raw beside it.
        s.raw.given = true;
    } else if (name == "channels") {
        s.raw.channels = wholeIn(o, value, 1, 32, "a whole number from 1 to 32");
        s.raw.given = true;
    } else if (name == "encoding") {
        // The lookup returns null for a name it does not know. The list in the message is written
        // out by hand and has to follow the encodings the lookup accepts.
        const RawEncoding* e = findRawEncoding(value);
        if (!e) badValue(o, value, "s16le, s16be, s24le, s24be, s32le, s32be, f32le, f32be or u8");
        s.raw.encoding = e;
        s.raw.given = true;
    } else if (name == "plot") {
        // Refusing names without a known ending also keeps s.plot non-empty once set, which
        // parseCommandLine uses to tell whether --plot was given.
        if (!plotKnown(value))
            badValue(o, value, "a picture file whose name ends in .png, .svg or .pdf");
        s.plot = std::string(value);
    } else if (name == "output") {
        // An empty name can arrive through "--output=". It is refused here because an empty
        // s.output means "not given" to the checks in parseCommandLine.
        if (value.empty()) badValue(o, value, "a file name");
        s.output = std::string(value);
    } else if (name == "range") {
        double v = 0;
        // As with the gain, the comparison is negated as a whole so that "nan", which
        // std::from_chars accepts, is refused. Fractions such as "62.5" are fine.
        if (!parseWhole(value, v) || !(v >= 10.0 && v <= 300.0))
            badValue(o, value, "a number of dB from 10 to 300");
        s.plotRange = v;
    } else if (name == "size") {
        // Splits at the first lower-case x: "800x600" gives "800" and "600". In "800x600x2" the
        // second part is "600x2", which parseWhole refuses, and "800x" fails on its empty second
        // part. Width and height have different lower bounds, so 400x300 passes while 300x400 does
        // not.
        const std::size_t x = value.find('x');
        int w = 0, h = 0;
        if (x == std::string_view::npos || !parseWhole(value.substr(0, x), w) ||
            !parseWhole(value.substr(x + 1), h) || w < 400 || w > 4000 || h < 300 || h > 4000)
            badValue(o, value, "WIDTHxHEIGHT in pixels, from 400x300 to 4000x4000");
        s.plotWidth = w;
        s.plotHeight = h;
    } else if (name == "jobs") {
        int v = 0;
        // The upper bound of 1024 holds for a typed value only; the default that parseCommandLine
        // puts in beforehand is not limited by it.
        if (!parseWhole(value, v) || v < 1 || v > 1024)
            badValue(o, value, "a whole number from 1 to 1024");
        s.jobs = v;
    }
}

// Appends to out and ends every line with a line break, the last included, so callers add none.
// Width is the full line length with the indent counted in, and it is measured in bytes, which
// equals columns only for ASCII text. A word longer than the room left gets a line of its own and
// may overrun the width.
void appendWrapped(std::string& out, std::string_view text, std::size_t indent, std::size_t width) {
    // Greedy wrap on blanks; explicit line breaks are kept and lines starting with blanks are
    // taken as they are (examples).
    std::size_t lineStart = 0;
    // The comparison includes text.size() so that an empty text, or the empty piece after a final
    // line break, still yields one blank line. Without a final break, lineStart ends at size + 1
    // and the loop stops.
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.front() == ' ') {
            out.append(indent, ' ').append(line).push_back('\n');
        } else {
            std::size_t column = 0;
            std::size_t pos = 0;
            while (pos < line.size()) {
                std::size_t next = line.find(' ', pos);
                if (next == std::string_view::npos) next = line.size();
                const std::string_view word = line.substr(pos, next - pos);
                // A column of 0 means nothing is on the line yet. Otherwise the word needs its own
                // length plus one blank: at width 79, a five-letter word after column 73 ends
                // exactly at 79 and stays, but after column 74 it moves to the next line.
                if (column == 0) {
                    out.append(indent, ' ');
                    column = indent;
                } else if (column + 1 + word.size() > width) {
                    out.push_back('\n');
                    out.append(indent, ' ');
                    // The word itself is appended below, for all three cases, so column restarts
                    // at the indent here and grows by the word there.
                    column = indent;
                } else {
                    out.push_back(' ');
                    ++column;
                }
                out.append(word);
                column += word.size();
                // Steps over the blank that ended the word; after the last word this passes
                // line.size() and ends the loop.
                pos = next + 1;
            }
            out.push_back('\n');
        }
        lineStart = lineEnd + 1;
    }
}

} // namespace

// This span and the one from helpSections view constant arrays, so callers may keep them without
// copying; the rows are the very ones that the parser accepts and the help prints.
std::span<const OptionSpec> optionTable() {
    return kOptions;
}

const char* purposeText() {
    return kPurpose;
}

std::span<const HelpSection> helpSections() {
    return kSections;
}

// Puts together usage, purpose, options and sections, in table order. Since the options come from
// the table the parser searches, an added row shows up here by itself.
std::string helpText() {
    std::string out;
    out += "Usage: ";
    out += kProgram;
    out += " [options] FILE\n";
    appendWrapped(out, kPurpose, 0, 79);
    out += "\nOptions:\n";
    for (const OptionSpec& o : kOptions) {
        std::string head = "  " + optionName(o);
        // Flags have an empty placeholder and get the bare name: "  --quiet" against "  --step
        // HZ". The help text follows on its own lines, indented by 8.
        if (*o.value) head += std::string(" ") + o.value;
        out += head;
        out += '\n';
        appendWrapped(out, o.help, 8, 79);
    }
    for (const HelpSection& s : kSections) {
        out += '\n';
        out += s.title;
        out += ":\n";
        appendWrapped(out, s.text, 2, 79);
    }
    return out;
}

std::string versionText() {
    // KVEL_VERSION has to expand to text, such as a string literal; a bare number would not
    // compile in this sum.
    return std::string(kProgram) + " " + KVEL_VERSION + "\n";
}

// Reads the arguments from left to right and stops at the first error by throwing. Options and the
// input may come in any order. argv must hold argc valid strings; the views used below point into
// them, while the texts kept in the settings are copies.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv, int defaultJobs) {
    ParsedCommandLine parsed;
    AnalyzeSettings& s = parsed.settings;
    // Set before the loop so that --jobs can replace it. A default below 1 becomes 1, which covers
    // std::thread::hardware_concurrency returning 0 when it cannot tell the number of cores.
    s.jobs = defaultJobs < 1 ? 1 : defaultJobs;
    bool haveInput = false;
    bool optionsDone = false;
    std::string pictureOption; // the last option given that only a picture uses
    bool rangeGiven = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone "-" is too short to be an option and so becomes the input, standard input. After
        // "--" every argument is an input, which allows a file named "-take.wav".
        const bool isOption = !optionsDone && arg.size() > 1 && arg.front() == '-';
        if (!isOption) {
            // A separate flag is used instead of testing s.input, because an empty argument also
            // counts as an input and leaves the string empty.
            if (haveInput)
                fail("more than one input given: '" + s.input + "' and '" + std::string(arg) + "'");
            s.input = std::string(arg);
            haveInput = true;
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "-h") {
            // Returns at once, so later arguments are not examined and a missing input is no
            // error; an error in an earlier argument has already been thrown. --help and --version
            // behave alike.
            parsed.action = Action::ShowHelp;
            return parsed;
        }
        const bool shortOutput = arg == "-o";
        // Besides -h and -o there are no short options. -o must stand alone with its file in the
        // next argument: "-oFILE" and "-o=FILE" are refused here.
        if (arg.substr(0, 2) != "--" && !shortOutput)
            fail("unknown option '" + std::string(arg) + "' (see --help)");

        // From here on -o is simply "output", so the lookup, the duplicate check and the value
        // handling are shared with the long form.
        std::string_view name = shortOutput ? std::string_view("output") : arg.substr(2);
        std::string_view inlineValue;
        bool hasInlineValue = false;
        // Only the first equals sign separates, so "--output=a=b.csv" names the file "a=b.csv".
        // The separate flag tells "--output=", with an empty value, from "--output", which takes
        // the next argument.
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        const OptionSpec* o = findOption(name);
        if (!o) fail("unknown option '" + std::string(arg) + "' (see --help)");

        if (!*o->value) {
            // Without this, "--quiet=no" would turn quiet on.
            if (hasInlineValue) fail("option " + optionName(*o) + " takes no value");
            if (name == "help") {
                parsed.action = Action::ShowHelp;
                return parsed;
            }
            if (name == "version") {
                parsed.action = Action::ShowVersion;
                return parsed;
            }
            // These tests run in turn and at most one matches, since name is a single table entry.
            // Repeating a flag changes nothing.
            if (name == "no-window") s.windowOn = false;
            if (name == "power") s.powerReading = true;
            if (name == "db") s.decibels = true;
            if (name == "quiet") s.quiet = true;
            if (name == "strict") s.strict = true;
            if (name == "raw") s.raw.given = true;
            if (name == "linear") {
                s.plotLinear = true;
                // With an inline value ruled out above, arg is exactly "--linear", ready for the
                // message after the loop.
                pictureOption = arg;
            }
            continue;
        }
        std::string_view value;
        if (hasInlineValue) {
            value = inlineValue;
        } else {
            if (i + 1 >= argc) fail("option " + optionName(*o) + " needs a value " + o->value);
            // Moving i on keeps the loop from reading the value again as an option or input. The
            // next argument is taken whatever it looks like: in "--output --quiet" the file is
            // named "--quiet".
            value = argv[++i];
        }
        // One place to write to: a second one given would silently lose the first.
        if (name == "plot" || name == "output") {
            // A non-empty string means the option was already given, since applyValue stores no
            // empty name for either. The check has to come before applyValue, which would
            // overwrite the earlier name.
            const std::string& before = name == "plot" ? s.plot : s.output;
            if (!before.empty())
                fail("option " + optionName(*o) + " given twice: '" + before + "' and '" +
                     std::string(value) + "'");
        }
        applyValue(*o, value, s);
        if (name == "range" || name == "size") pictureOption = "--" + std::string(name);
        if (name == "range") rangeGiven = true;
    }
    if (!haveInput) fail("no input given: name a sound file, or - for standard input (see --help)");
    // Checked after the loop so that "--size 800x600 --plot a.png" works as well as the reverse
    // order. When several picture options lack --plot, the message names the last one given.
    if (!pictureOption.empty() && s.plot.empty())
        fail("option " + pictureOption + " is for pictures: give --plot too");
    // A linear scale starts at 0 and has no depth in dB, so a range would have no effect.
    // rangeGiven is needed because s.plotRange alone does not show whether the user set it.
    if (s.plotLinear && rangeGiven) fail("options --linear and --range exclude each other");
    if (!s.plot.empty() && !s.output.empty())
        fail("options --plot and --output exclude each other: a picture is drawn instead of CSV");
    // Reached with --linear only when --plot is present too, as the earlier check has refused it
    // otherwise; the two ask for opposite scales in the same picture.
    if (s.plotLinear && s.decibels) fail("options --linear and --db exclude each other");
    return parsed;
}

} // namespace kvel
