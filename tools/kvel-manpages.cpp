// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the manual pages kvel(1) and kvel-analyze(1) into the folder given as the argument.
// kvel-analyze's page is made from the same option table and sections as its --help.
#include "analysis/Format.h"
#include "analysis/Tables.h"
#include "tools/AnalyzeOptions.h"

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#ifndef KVEL_VERSION
#error "KVEL_VERSION must be defined by the build"
#endif

namespace {

// Builds two man pages as roff source. main passes each page function to write, which opens the
// file, lets the function fill the stream and reports whether all of it arrived. A page function
// calls header first, since .TH has to come before the sections, then writes its sections in
// reading order. Macros and font changes go straight to the stream, because roff() would escape
// their backslashes; outside text passes through roff(), directly or line by line by way of
// paragraph(). The pages share only the fixed date and KVEL_VERSION, so the day of the run does
// not alter them.
constexpr const char* kDate = "2026-12-22";

// Text for roff: backslashes and hyphens escaped, a leading dot or quote guarded.
std::string roff(std::string_view text) {
    std::string out;
    // Starts true because the caller may place the text at the beginning of an output line. Where
    // it does not, as after "\-\-", a needless \& has no width and does not show.
    bool lineStart = true;
    for (char c : text) {
        // Without the guard roff would read the line as a request and drop it from the page: ".5
        // s" becomes "\&.5 s".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            // A bare hyphen may be typeset as a typographic one, and an option copied from the
            // page would then not work; "a-b" becomes "a\-b".
            out += "\\-";
        } else {
            // Double quotes also pass unchanged, so text meant for a quoted macro argument must
            // hold none. The bytes of a Cyrillic letter in UTF-8 all lie above the ASCII range and
            // match none of the tests.
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// A help paragraph: lines after "\n  " are examples, set as literal lines.
void paragraph(std::ostream& out, std::string_view text) {
    std::size_t start = 0;
    bool example = false;
    // The bound includes text.size(), where substr still gives an empty view instead of throwing.
    // For the last line find returns npos, min turns that into the size, and start = size + 1 ends
    // the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        const bool isExample = line.starts_with("  ");
        // Consecutive example lines share one block: "Text:\n  a\n  b" gives Text:, then .PP, .nf
        // and .RS 4 once, then a and b. Without .nf roff would join the commands into one filled
        // line.
        if (isExample && !example) out << ".PP\n.nf\n.RS 4\n";
        if (!isExample && example) out << ".RE\n.fi\n.PP\n";
        if (!isExample && line.empty()) {
            start = end + 1;
            continue;
        }
        // Only the two marking spaces are removed, so deeper indentation inside an example
        // survives. Each line is escaped by itself after the cut, so that a dot which then comes
        // first is guarded.
        out << roff(isExample ? line.substr(2) : line) << '\n';
        example = isExample;
        start = end + 1;
    }
    // Text that ends in an example has no later line to close the block, and the no-fill mode
    // would run on into whatever the caller writes next.
    if (example) out << ".RE\n.fi\n";
}

// KVEL_VERSION is joined to the neighbouring literals by the compiler, so the build must define it
// as a quoted string. The NAME line keeps the form "name \- summary", which whatis and apropos
// look for.
void header(std::ostream& out, const char* name, const char* summary) {
    out << ".TH "
        << "\"" << roff(name) << "\" 1 \"" << kDate << "\" \"Kvel " KVEL_VERSION
        << "\" \"User Commands\"\n";
    out << ".SH NAME\n" << roff(name) << " \\- " << roff(summary) << '\n';
}

void analyzePage(std::ostream& out) {
    header(out, "kvel-analyze", "exact audio spectrum of a sound file or a live stream, as CSV");
    out << ".SH SYNOPSIS\n.B kvel\\-analyze\n[\\fIoptions\\fR] \\fIFILE\\fR\n";
    out << ".SH DESCRIPTION\n" << roff(kvel::purposeText()) << '\n';
    out << ".SH OPTIONS\n";
    for (const kvel::OptionSpec& o : kvel::optionTable()) {
        // The table holds names without their dashes, which are added here. The first line after
        // .TP is the hanging tag, and the help text below it becomes the indented body.
        out << ".TP\n.B \\-\\-" << roff(o.name);
        // An empty value marks an option without an argument; the pointer itself must not be null,
        // as it is dereferenced here.
        if (*o.value) out << " \\fI" << roff(o.value) << "\\fR";
        out << '\n' << roff(o.help) << '\n';
    }
    for (const kvel::HelpSection& s : kvel::helpSections()) {
        std::string title = s.title;
        // Works on a copy, leaving the shared help section as it is. The cast to unsigned char is
        // needed because toupper is undefined for negative values other than EOF.
        for (char& c : title)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out << ".SH \"" << roff(title) << "\"\n";
        paragraph(out, s.text);
    }
    out << ".SH EXAMPLES\n";
    // Adjacent literals form one string, so a line ends only at \n: the batch job's sentence spans
    // two literals yet is one line. Start each command with two spaces, or it is set as running
    // text.
    paragraph(
        out, "The spectrum of every frame of a recording:\n"
             "  kvel-analyze recording.wav > spectra.csv\n"
             "The mean spectrum of a recording at 20 Hz resolution:\n"
             "  kvel-analyze --step 20 --reduce mean recording.flac\n"
             "Live sound from the default input, peak hold until Ctrl-C:\n"
             "  parec --rate=16000 --channels=1 --format=s16le | kvel-analyze --reduce max -\n"
             "A spectrogram of a long recording, 120 dB deep, as a wide picture:\n"
             "  kvel-analyze --plot night.png --range 120 --size 2400x1200 night.flac\n"
             "A batch job that must tell damaged recordings from whole ones; take.csv is "
             "replaced only once it is complete:\n"
             "  kvel-analyze --strict --reduce mean -o take.csv take.wav || echo \"take.wav: $?\"\n"
             "A recording kept compressed, read from a pipe in any format libsndfile reads:\n"
             "  xz -dc take.w64.xz | kvel-analyze --reduce max -\n"
             "An archive on every core, or on many machines (scripts/analyze-archive.sh in the "
             "source tree):\n"
             "  analyze-archive.sh recordings/ spectra/ -- --reduce max\n"
             "  analyze-archive.sh --sshlogin 8/node1,8/node2 recordings/ spectra/");
    out << ".SH SEE ALSO\n.BR kvel (1),\n.BR parec (1),\n.BR parallel (1)\n";
}

void windowPage(std::ostream& out) {
    header(out, "kvel", "real-time audio spectrum analyser");
    out << ".SH SYNOPSIS\n.B kvel\n[\\fBtq\\fR] [\\fB\\-\\-source\\fR \\fINAME\\fR]\n.br\n"
           ".B kvel\n\\fB\\-\\-list\\-sources\\fR\n.br\n.B kvel\n\\fB\\-\\-help\\fR | "
           "\\fB\\-\\-version\\fR\n";
    out << ".SH DESCRIPTION\n";
    // The prose below says "16-bit mono" and "0.1 s" in plain words. Changing one of these
    // constants stops the build here until the wording is changed with it; the other figures are
    // inserted from their constants.
    static_assert(kvel::kSampleBytes == 2 && kvel::kChannels == 1 && kvel::kBlocksPerSecond == 10);
    paragraph(out, "kvel records the sound server's default input (or the one it is given) "
                   "without pause as signed 16-bit mono samples at " +
                       std::to_string(kvel::kSampleRate) + " samples per second, in blocks of " +
                       std::to_string(kvel::kBlockSamples) +
                       " samples (0.1 s). For every block it draws the waveform; for every "
                       "analysis frame it draws the spectrum from 0 to " +
                       std::to_string(kvel::kSpectrumTopHz) +
                       " Hz, an exact integer discrete Fourier transform on a " +
                       std::to_string(kvel::kFinestStep) +
                       " Hz grid, with an optional raised-cosine window, as amplitude (U) or "
                       "power (P).");
    // paragraph() writes no break before plain text, so without this roff would fill both texts
    // into a single paragraph.
    out << ".PP\n";
    paragraph(out,
              "The controls: the vertical slider sets the spectrum gain (1 to 100); the buttons 0, "
              "+20, +40, +60 and +80 add decade gain; Log switches the spectrum to a logarithmic "
              "scale; the line box switches between bars and a line; the horizontal slider under "
              "the spectrum moves the dotted frequency marker, whose frequency is shown above the "
              "plot; the M and automatic-range buttons and the arrows set the waveform's vertical "
              "range; Play pauses and "
              "resumes the display; ? opens the help window. The user interface texts are "
              "Russian.");
    out << ".PP\n";
    paragraph(out, "When the window is enlarged, further read-outs appear to the right: the peak "
                   "level (click it to reset it), the block count, the time taken by the last "
                   "block, and the buttons that stop capture and end the program.");
    out << ".SH OPTIONS\n.TP\n.B tq\n";
    // Bodies under .TP should stay free of example lines: paragraph() would write .PP for them,
    // which ends the hanging indent.
    paragraph(out, "As the first argument, exactly: keep the window at its designed place and "
                   "size and leave the tone routines on after the start-up tone. Any other first "
                   "argument, or none, lets the window system place the window.");
    // .BI alternates bold and italic and joins its arguments without a gap, so the space before
    // NAME has to be inside the quotes.
    out << ".TP\n.BI \\-\\-source \" NAME\"\n";
    paragraph(out, "Record the sound server's source NAME (as kvel --list-sources or pactl list "
                   "sources short names it), or with KVEL_AUDIO=alsa the ALSA device NAME (such as "
                   "hw:1,0). A name the server does not know ends kvel with status 2 before any "
                   "window opens. Should the source go away while kvel records, the waveform says "
                   "\"звук потерян\", one line on standard error names the source, and kvel "
                   "tries to reopen that same source every second; it records nothing of another "
                   "input meanwhile, also where the server moves its stream to the default source "
                   "(PipeWire does). The same holds when the whole server goes and comes back: "
                   "kvel records the chosen source again once it is there.");
    out << ".TP\n.B \\-\\-list\\-sources\n";
    paragraph(out, "List the sound server's sources, one a line: the name kvel --source takes, "
                   "then the description, the default marked with *. No window opens and no "
                   "display is needed. With no sound server answering, one line says so and the "
                   "status is 1; KVEL_AUDIO=alsa kvel --list-sources lists ALSA's capture devices "
                   "instead.");
    out << ".TP\n.BR \\-\\-help \", \" \\-h\n";
    paragraph(out, "Show the command line and exit, without opening a window or touching the "
                   "sound server.");
    out << ".TP\n.B \\-\\-version\n";
    paragraph(out, "Show the version and exit. Any other option that starts with a dash, other "
                   "than Qt's own (such as -platform), is reported and ends kvel with status 2.");
    out << ".SH ENVIRONMENT\n.TP\n.B PULSE_SERVER\n";
    paragraph(out, "The sound server to record from, as for any PulseAudio client. When the "
                   "server goes away, kvel says so on standard error and reopens the default "
                   "input (or the chosen one) once a second.");
    out << ".TP\n.B PULSE_SOURCE\n";
    paragraph(out, "The source to record from when --source does not name one, as for any "
                   "PulseAudio client, and held as --source holds its source. A source not there "
                   "yet does not stop kvel from opening: the waveform says \"нет звукового "
                   "входа\" until it appears.");
    out << ".TP\n.B KVEL_AUDIO\n";
    paragraph(out, "Set to alsa, kvel records ALSA's default device even when a sound server "
                   "answers. Without a server it does so anyway, unless --source names one of "
                   "the server's sources: then kvel waits for the server.");
    out << ".SH \"CHOOSING THE INPUT\"\n";
    paragraph(out, "Besides --source and PULSE_SOURCE, the sound server's own controls work while "
                   "the window runs: a mixer such as pavucontrol, or pactl move-source-output, "
                   "moves kvel's recording stream to another source and kvel goes on recording "
                   "from there without a caption, missing only what the server holds back during "
                   "the move. A move made while the source left is still there is the user's "
                   "choice: the source moved to is the chosen one from then on, held as --source "
                   "holds its source. With KVEL_AUDIO=alsa kvel sees only the ALSA device it "
                   "opened, and neither a move nor the server putting the stream on another "
                   "source.");
    out << ".SH \"A STOPPED PROGRAM\"\n";
    paragraph(out, "The whole program stopped for up to 2 s (SIGSTOP and SIGCONT, or a machine too "
                   "loaded to run it) loses no sound on PulseAudio and PipeWire and is not taken "
                   "for a lost input. What a longer stop loses is said with its length: "
                   "\"звук потерян: N блоков\" over the waveform and one line on standard "
                   "error.");
    out << ".SH \"EXIT STATUS\"\n";
    // These codes are also given under --source, --list-sources and --version above; change them
    // together.
    paragraph(out, "0 when the window is closed, and after --help, --version and a listing of "
                   "the sources; 1 when --list-sources finds no sound server; 2 for an unknown "
                   "option, --source without a name, or a source the server does not know.");
    out << ".SH FILES\nkvel reads no files, writes none and keeps no settings.\n";
    out << ".SH SEE ALSO\n.BR kvel\\-analyze (1),\n.BR pactl (1),\n.BR pavucontrol (1)\n";
}

// A failed open leaves the stream in a failed state in which the page's output is discarded, so
// one test at the end covers opening, writing and closing. The folder must exist already, as
// ofstream creates none.
bool write(const std::string& path, void (*page)(std::ostream&)) {
    std::ofstream out(path);
    page(out);
    // Closing flushes the buffer, and a full disk may show only then, so the test has to come
    // after it.
    out.close();
    if (!out) std::cerr << "kvel-manpages: cannot write '" << path << "'\n";
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kvel-manpages FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The && stops at the first failure: if kvel.1 cannot be written, kvel-analyze.1 is not
    // attempted, while a failure of the second leaves the first in place. Either gives status 1,
    // apart from the 2 for wrong usage.
    const bool ok =
        write(folder + "/kvel.1", windowPage) && write(folder + "/kvel-analyze.1", analyzePage);
    return ok ? 0 : 1;
}
