// SPDX-License-Identifier: GPL-3.0-or-later
// What kvel-analyze says: the first line of each note and error, exactly, with its status; a file
// cut short, damaged or empty, named and piped alike; piped bytes that are plainly not sound; and
// the progress line, shown only on a terminal and not with --quiet.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace kvel::test;

// The start of an MP4 file: its 'ftyp' box.
const std::string kMp4Head("\0\0\0\x18"
                           "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0",
                           32);

struct MessageRow {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it has to be unique there and made of letters, digits or underscores.
    const char* label;
    std::vector<std::string> args; // "@name" is a file of the test folder
    std::string input;             // standard input
    int status;
    bool onOutput;         // the line is the first of standard output, not of standard error
    std::string firstLine; // "@" stands for the test folder
    int index = 0;         // the line's place: 1 for the line after a conversion note
};

class Messages : public ToolTest, public ::testing::WithParamInterface<MessageRow> {
  protected:
    // Each case gets the full set of files in its own test folder, whether or not it uses them, so
    // a row of the table can name any of them without set-up of its own.
    void makeInputs() {
        // 1000 samples, fewer than the 1600 of a frame at step 10 but enough for two frames of 400
        // at step 40. The table uses it both ways.
        writeSine(file("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5,
                  1000, 1000.0 / kvel::kSampleRate);
        writeSine(file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5,
                  1000, 0.2);
        writeSine(file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 2, 0.5,
                  1000, 0.2);
        // 6400 samples announced, 4000 there.
        writeSine(file("cut.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5,
                  1000, 0.4);
        // A WAV header of 44 bytes and 4000 samples of two bytes leave 8044 bytes. The header is
        // not touched and goes on announcing 6400 samples.
        fs::resize_file(file("cut.wav"), 44 + 2 * 4000);
        std::ofstream(file("in.m4a"), std::ios::binary) << kMp4Head;
        std::ofstream(file("notes.wav")) << "These are notes, not sound.\n";
    }
    // Replaces "@" wherever it stands, not just at the start, so the same form serves for an
    // argument and for a path quoted inside an expected message. No argument or message may
    // therefore hold an "@" of its own.
    std::string expand(const std::string& text) const {
        std::string out;
        for (char c : text)
            out += c == '@' ? m_dir.string() + "/" : std::string(1, c);
        return out;
    }
};

TEST_P(Messages, FirstLineAndStatus) {
    makeInputs();
    const MessageRow& r = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : r.args)
        args.push_back(expand(a));
    const Outcome o = runTool(args, r.input);
    EXPECT_EQ(o.status, r.status) << o.err;
    // Only the chosen stream is read for the line; the other is looked at just when the status is
    // 2.
    std::istringstream text(r.onOutput ? o.out : o.err);
    std::string line;
    // Reads index + 1 lines and keeps the last: with index 0 that is the first line, with index 1
    // the one after it.
    for (int i = 0; i <= r.index; ++i)
        std::getline(text, line);
    EXPECT_EQ(line, expand(r.firstLine));
    // Status 2 means that the run was refused, so there may be neither a header on standard output
    // nor a second line on standard error.
    if (r.status == 2) {
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    }
}

// The byte counts follow from the input. In MidSample 3201 bytes are one frame of 1600 samples and
// one byte over. In MidFrame a pair of 24-bit samples takes 6 bytes, so 9609 bytes are 1600 pairs,
// one more pair and a single sample of 3 bytes. That input is also converted, so its ending note
// is the second line, hence the index of 1. MidSampleStrict repeats MidSample with the same note
// and status 1 in place of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, Messages,
    ::testing::Values(
        MessageRow{"ShortFile",
                   {"@short.wav"},
                   "",
                   0,
                   false,
                   "kvel-analyze: note: '@short.wav' has 1000 samples at 16000 Hz, fewer than "
                   "the 1600 of one frame at --step 10: no spectrum is written"},
        MessageRow{"ShortFileCoarseStep",
                   {"--step", "40", "@short.wav"},
                   "",
                   0,
                   true,
                   "frame,time_s,freq_hz,sin_sum,cos_sum,value"},
        MessageRow{"CutFile",
                   {"@cut.wav"},
                   "",
                   0,
                   false,
                   "kvel-analyze: note: '@cut.wav' is cut short: it ends after 4000 samples "
                   "(0.250 s) of the 6400 samples (0.400 s) its header gives; the samples up to "
                   "there are analysed"},
        MessageRow{"Mp4File",
                   {"@in.m4a"},
                   "",
                   2,
                   false,
                   "kvel-analyze: cannot read '@in.m4a' as sound: it is an MP4 (AAC or ALAC) "
                   "file, which libsndfile does not read; convert it first, for example: "
                   "ffmpeg -i '@in.m4a' '@in.wav'"},
        MessageRow{"Mp4Piped",
                   {"-"},
                   kMp4Head,
                   2,
                   false,
                   "kvel-analyze: cannot read standard input as sound: it is an MP4 (AAC or "
                   "ALAC) file, which libsndfile does not read; convert it first, for example: "
                   "ffmpeg -i 'in.m4a' 'out.wav'"},
        MessageRow{"NotSound",
                   {"@notes.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: cannot read '@notes.wav' as sound: it looks like text; if it is "
                   "raw samples, say so with --raw"},
        MessageRow{"Conversion",
                   {"@stereo.wav"},
                   "",
                   0,
                   false,
                   "kvel-analyze: note: '@stereo.wav' is WAV, 16-bit, 16000 Hz, 2 channels; "
                   "analysed mixed to mono, rounded and clipped to 16 bits"},
        MessageRow{"MidSample",
                   {"-"},
                   std::string(3201, '\1'),
                   0,
                   false,
                   "kvel-analyze: note: standard input ends mid-sample at byte 3201: its last 1 "
                   "byte, not a whole s16le sample, is dropped"},
        MessageRow{"MidSampleStrict",
                   {"--strict", "-"},
                   std::string(3201, '\1'),
                   1,
                   false,
                   "kvel-analyze: note: standard input ends mid-sample at byte 3201: its last 1 "
                   "byte, not a whole s16le sample, is dropped"},
        MessageRow{"MidFrame",
                   {"--channels", "2", "--encoding", "s24le", "-"},
                   std::string(6 * 1600 + 9, '\1'),
                   0,
                   false,
                   "kvel-analyze: note: standard input ends mid-frame at byte 9609: its last 1 "
                   "sample, not a whole frame of 2 channels, is dropped",
                   1},
        MessageRow{"ShortHelp", {"-h"}, "", 0, true, "Usage: kvel-analyze [options] FILE"},
        MessageRow{"BadEncoding",
                   {"--encoding", "s20le", "-"},
                   "",
                   2,
                   false,
                   "kvel-analyze: bad value 's20le' for --encoding: expected s16le, s16be, s24le, "
                   "s24be, s32le, s32be, f32le, f32be or u8"},
        MessageRow{"BadRate",
                   {"--rate", "100", "-"},
                   "",
                   2,
                   false,
                   "kvel-analyze: bad value '100' for --rate: expected a whole number of Hz from "
                   "1000 to 384000"},
        MessageRow{"BadPicture",
                   {"--plot", "x.gif", "@stereo.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: bad value 'x.gif' for --plot: expected a picture file whose "
                   "name ends in .png, .svg or .pdf"},
        MessageRow{"RangeWithoutPicture",
                   {"--range", "60", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: option --range is for pictures: give --plot too"},
        MessageRow{"BadSize",
                   {"--plot", "@x.png", "--size", "1600x", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: bad value '1600x' for --size: expected WIDTHxHEIGHT in pixels, "
                   "from 400x300 to 4000x4000"},
        MessageRow{"BadRange",
                   {"--plot", "@x.png", "--range", "5", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: bad value '5' for --range: expected a number of dB from 10 to "
                   "300"},
        MessageRow{"LinearAndDecibels",
                   {"--plot", "@x.png", "--linear", "--db", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: options --linear and --db exclude each other"},
        MessageRow{"LinearAndRange",
                   {"--plot", "@x.png", "--range", "60", "--linear", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: options --linear and --range exclude each other"},
        MessageRow{
            "PictureNotWritten",
            {"--plot", "@no/such/folder/x.png", "@good.wav"},
            "",
            2,
            false,
            "kvel-analyze: cannot write the picture '@no/such/folder/x.png': No such file or "
            "directory"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Endings: a sound file cut in half, or with its middle overwritten, gives the same rows, status
// and note by name as on a pipe; --strict makes the status 1. An empty file likewise.

struct EndingRow {
    const char* label;
    // A libsndfile format, or 0 for a file with nothing in it, which is then made without
    // libsndfile.
    int format;
    bool damage;      // bytes in the middle overwritten, rather than the second half cut off
    // Searched for in each line of standard error and expected in exactly one, so it has to be a
    // part that no other line shares.
    const char* says; // a part of the note
};

class Endings : public ToolTest, public ::testing::WithParamInterface<EndingRow> {};

// The lines of standard error with the input's name put as standard input's.
std::string asPiped(std::string err, const std::string& name) {
    // Replaces one occurrence at a time until none is left. This ends because "standard input"
    // does not contain the name; callers pass the name with its quotes, so that these go too.
    for (std::size_t at; (at = err.find(name)) != std::string::npos;)
        err.replace(at, name.size(), "standard input");
    return err;
}

TEST_P(Endings, SameNamedAndPiped) {
    const EndingRow& r = GetParam();
    // The label serves as the file's ending. Names such as in.damaged_flac tell nothing usual
    // about the format, so the content has to.
    const std::string path = file(std::string("in.") + r.label);
    if (r.format != 0) {
        // Four seconds at 22050 Hz are 88200 samples in each channel, the number that the WAV note
        // gives as the header's.
        writeSine(path, r.format, 22050, 2, 0.5, 1000, 4.0);
        const auto size = fs::file_size(path);
        if (r.damage) {
            // Opened for reading and writing together, which keeps the content; an output stream
            // alone would empty the file first.
            std::fstream bytes(path, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekp(static_cast<std::streamoff>(size / 2));
            // Overwrites an eighth of the file from its middle on. The size stays the same, so the
            // tool has to notice the damage in the data and not by a missing end.
            bytes << std::string(size / 8, '\xff');
        } else {
            // The WAV file has 44 + 88200 * 4 = 352844 bytes, and half of that is 176422. Without
            // the header 176378 bytes remain, which at 4 bytes for both channels hold 44094 whole
            // samples, the number in the table.
            fs::resize_file(path, size / 2);
        }
    } else {
        // The temporary stream creates the file and closes it at once, with nothing written.
        std::ofstream{path};
    }
    // Taken after the cut or the damage, so the pipe carries exactly the bytes of the named file.
    const std::string bytes = readFile(path);
    const Outcome named = runTool({"--reduce", "max", path});
    const Outcome piped = runTool({"--reduce", "max", "-"}, bytes);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(named.out, piped.out);
    // Apart from the name, the two runs have to agree on each character of standard error, the
    // summary included.
    EXPECT_EQ(asPiped(named.err, "'" + path + "'"), piped.err);
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> all;
        std::istringstream text(named.err);
        for (std::string line; std::getline(text, line);)
            if (line.find(r.says) != std::string::npos) all.push_back(line);
        return all;
    }();
    ASSERT_EQ(lines.size(), 1u) << named.err;
    EXPECT_EQ(lines[0].rfind("kvel-analyze: note: '" + path + "' ", 0), 0u) << lines[0];
    // These runs leave out --reduce, which changes the rows but not the notes or the summary, so
    // their standard error can still be compared with that of the reduced runs.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--strict", path}, {"--strict", "-"}}) {
        // The named run gets an empty standard input, the other one the bytes of the file.
        const Outcome strict = runTool(args, args.back() == "-" ? bytes : std::string());
        EXPECT_EQ(strict.status, 1) << strict.err;
        EXPECT_EQ(strict.err, args.back() == "-" ? piped.err : named.err)
            << "the same notes: only the status differs";
    }
}

// Only the WAV row gives the full note with its sample count. For the other containers a part is
// enough, since how far a cut file can be read depends on its header and its coding.
INSTANTIATE_TEST_SUITE_P(
    Containers, Endings,
    ::testing::Values(
        EndingRow{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false,
                  "is cut short: it ends after 44094 samples (2.000 s) of the 88200 samples "
                  "(4.000 s) its header gives; the samples up to there are analysed"},
        EndingRow{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false, "(4.000 s) its header gives"},
        EndingRow{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, false, "(4.000 s) its header gives"},
        EndingRow{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false, "(4.000 s) its header gives"},
        EndingRow{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false,
                  "(4.000 s) its header gives; the samples up to there are analysed"},
        EndingRow{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, "is cut short: it ends after "},
        EndingRow{"damaged_flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true,
                  "is damaged: reading stopped after "},
        EndingRow{"damaged_ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, "is damaged: "},
        EndingRow{"empty", 0, false, "is empty: no spectrum is written"}),
    [](const auto& info) { return std::string(info.param.label); });

// Cut at any byte: inside the first chunk's header or the format's, inside the header of the
// chunk that holds the samples, at the first sample, inside one, at a frame's end, half way and
// one byte short. Each is analysed as far as it can be read, with one note that says it is cut
// short, the same named and piped, and status 1 with --strict.
struct CutRow {
    const char* label;
    int format;
    // False for FLAC and Ogg, whose compressed data has no fixed place for a given sample; they
    // get only the cuts that do not depend on where the samples start.
    bool samplesLast = true; // the samples as they are, at the end of the file
};

class CutAnywhere : public ToolTest, public ::testing::WithParamInterface<CutRow> {};

TEST_P(CutAnywhere, OneNoteNamedAndPipedAlike) {
    const CutRow& r = GetParam();
    const std::string whole = file("whole");
    writeSine(whole, r.format, kvel::kSampleRate, 1, 0.5, 1000, 1.0);
    const std::string bytes = readFile(whole);
    // One second of 16-bit mono takes 32000 bytes, so in a file that ends with its samples they
    // start that far from the end: at byte 44 of a 32044-byte WAV file. For compressed formats the
    // result means nothing, and being unsigned it may wrap round; it is used only under
    // samplesLast.
    const std::size_t samplesAt = bytes.size() - 2 * kvel::kSampleRate;
    // 36, 40, 42 and 76 are chunk boundaries: right after a mark, before its size.
    std::vector<std::size_t> cuts{12,
                                  14,
                                  20,
                                  30,
                                  36,
                                  38,
                                  40,
                                  41,
                                  42,
                                  43,
                                  45,
                                  47,
                                  76,
                                  bytes.size() / 2,
                                  bytes.size() / 2 + 1,
                                  bytes.size() - 1};
    // In this order: before the first sample, in the middle of it, exactly at the end of the first
    // frame (3200 bytes) and one byte after that.
    if (r.samplesLast)
        for (std::size_t at : {samplesAt, samplesAt + 1, samplesAt + 2 * 1600, samplesAt + 3201})
            cuts.push_back(at);
    for (const std::size_t at : cuts) {
        // The same name is used for each cut. Opening the stream empties the file, so nothing of a
        // longer earlier cut remains.
        const std::string path = file(std::string("cut.") + r.label);
        std::ofstream(path, std::ios::binary) << bytes.substr(0, at);
        // Even a cut inside the first header has to end in status 1 and not 2: the file counts as
        // cut short and not as something that is no sound.
        const Outcome named = runTool({"--strict", "--reduce", "max", path});
        const Outcome piped = runTool({"--strict", "--reduce", "max", "-"}, bytes.substr(0, at));
        EXPECT_EQ(named.status, 1) << "cut at " << at << ": " << named.err;
        EXPECT_EQ(piped.status, 1) << "cut at " << at << ": " << piped.err;
        EXPECT_EQ(named.out, piped.out) << "cut at " << at;
        EXPECT_EQ(asPiped(named.err, "'" + path + "'"), piped.err) << "cut at " << at;
        // Counted, and not just searched for, because a second note of the same kind would be as
        // wrong as none.
        std::size_t notes = 0;
        std::istringstream lines(named.err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("' is cut short: it ends ") != std::string::npos) ++notes;
        EXPECT_EQ(notes, 1u) << "cut at " << at << ": " << named.err;
        // Without --strict the same file gives status 0, so the 1 above comes from the option and
        // not from a failure to read.
        EXPECT_EQ(runTool({"--reduce", "max", path}).status, 0) << "cut at " << at;
    }
}

// Six ways of laying out chunks and headers besides plain WAV, and then the two compressed
// formats, so that one list of cuts falls on quite different parts of each file.
INSTANTIATE_TEST_SUITE_P(Containers, CutAnywhere,
                         ::testing::Values(CutRow{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           CutRow{"wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
                                           CutRow{"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                                           CutRow{"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                                           CutRow{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                           CutRow{"au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
                                           CutRow{"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
                                           CutRow{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                                           CutRow{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Whole files made by another writer (sox) have no end note: with --strict their status is 0.
// libsndfile's log says "ended unexpectedly" of some whole Ogg files.
TEST_F(ToolTest, WholeFilesHaveNoEndNote) {
    for (const char* name : {"tone.ogg", "tone.flac", "tone.wav", "tone.aiff", "tone.au"}) {
        const std::string path = file(name);
        // Runs sox without an input file (-n) and lets it make two seconds of a 1500 Hz sine at
        // 22050 Hz. The test needs sox at this path and fails at the check below if it cannot make
        // the file.
        const ProcessResult made =
            runProcess("/usr/bin/sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", path, "synth",
                                        "2", "sine", "1500"});
        ASSERT_EQ(made.status, 0) << made.err;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--strict", "--reduce", "max", path},
              {"--strict", "--reduce", "max", "-"}}) {
            const Outcome o = runTool(args, args.back() == "-" ? readFile(path) : std::string());
            EXPECT_EQ(o.status, 0) << name << ": " << o.err;
            // Status 0 under --strict already rules out an ending note; these two searches say
            // which kind it was when the test fails.
            EXPECT_EQ(o.err.find("cut short"), std::string::npos) << o.err;
            EXPECT_EQ(o.err.find("damaged"), std::string::npos) << o.err;
            // Two seconds become 32000 samples at 16000 Hz, which is 20 frames. A decoder that
            // stopped early without a word would show here.
            EXPECT_NE(o.err.find("frames: 20,"), std::string::npos) << o.err;
        }
    }
}

// An MP3 file by name: its decoder looks for a tag at the end, which a named file can serve.
TEST_F(ToolTest, NamedMp3IsRead) {
    const std::string path = file("tone.mp3");
    writeSine(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 0.5, 1000, 3.0);
    const Outcome o = runTool({"--strict", "--reduce", "max", path});
    EXPECT_EQ(o.status, 0) << o.err;
    // The peak is taken from the output itself, because lossy coding does not fix its value. The
    // rest is compared exactly: one note, no ending note in spite of --strict, and 30 frames for
    // three seconds.
    EXPECT_EQ(o.err, "kvel-analyze: note: '" + path +
                         "' is MP3, 44100 Hz, 1 channel; analysed resampled to 16000 Hz, rounded "
                         "and clipped to 16 bits\nframes: 30, peak: " +
                         o.err.substr(o.err.rfind(' ') + 1));
}

// ---------------------------------------------------------------------------------------------
// Not sound: piped bytes that plainly are something else are refused in one line, unless --raw
// says they are samples.

// A tar archive's first header, for one empty file: libmagic checks its sum as tar does.
std::string tarHeader() {
    // A tar header is one block of 512 bytes. Starting from zeros gives the fields their
    // terminators and leaves the unused ones empty.
    std::string h(512, '\0');
    // Replaces as many bytes as the text has, so the block keeps its length and the later offsets
    // stay right.
    auto put = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    put(0, "notes.txt");
    put(100, "0000644");
    put(108, "0001750");
    put(116, "0001750");
    put(124, "00000000000");
    put(136, "14712316540");
    put(156, "0");
    // The length of 8 is given because the text holds a zero, at which a plain literal would end.
    // The literal is in two pieces so that the digits after \0 are not read as part of the escape.
    put(257, std::string("ustar\0"
                         "00",
                         8));
    // The checksum is defined with its own field counted as eight spaces, so these have to be in
    // place before the bytes are added up.
    put(148, "        ");
    unsigned sum = 0;
    // Added as unsigned bytes, as the format asks, also where char is signed.
    for (char c : h)
        sum += static_cast<unsigned char>(c);
    char field[8];
    // Six octal digits and the terminating zero, seven bytes in all. Together with the last of the
    // eight spaces from above they fill the field.
    std::snprintf(field, sizeof field, "%06o", sum);
    put(148, std::string(field, 7));
    return h;
}

struct LookalikeRow {
    const char* label;
    std::string head; // the first bytes; the rest is zeros up to 4000 bytes
    std::size_t at;   // where `head` goes
    // Stands in the message after "it looks like", with its article, and is compared as part of
    // the whole line.
    const char* kind;
};

class NotSound : public ToolTest, public ::testing::WithParamInterface<LookalikeRow> {};

TEST_P(NotSound, RefusedUnlessRaw) {
    const LookalikeRow& r = GetParam();
    std::string bytes(4000, '\0');
    // A text is only taken for one if it goes on as text, so here the filling is the letter "a"
    // and not zeros.
    if (std::string(r.label) == "Text") bytes.assign(4000, 'a');
    bytes.replace(r.at, r.head.size(), r.head);
    // Two runs on the same bytes: the first has to refuse them by their look, the second shows
    // that --raw alone lifts the refusal.
    const Outcome refused = runTool({"-"}, bytes);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("kvel-analyze: cannot read standard input as sound: it "
                                       "looks like ") +
                               r.kind + "; if it is raw samples, say so with --raw\n");
    // 4000 bytes are 2000 samples, one frame of 1600 and 400 left over, hence "frames: 1".
    const Outcome raw = runTool({"--raw", "-"}, bytes);
    EXPECT_EQ(raw.status, 0) << raw.err;
    // Looks from the summary on and takes the peak from the output itself, so any note before it
    // and the size of the peak are left open.
    EXPECT_EQ(raw.err.substr(raw.err.rfind("frames: ")),
              "frames: 1, peak: " + raw.err.substr(raw.err.rfind(' ') + 1))
        << raw.err;
}

// Heads with a zero that matters, as in Png and Xz, are built with their length, since a literal
// would end at the zero. "\x7f" and "\xfd" stand apart from the text after them because a
// hexadecimal escape would take in the E of ELF or the 7 of 7zXZ as further digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotSound,
    ::testing::Values(
        LookalikeRow{"Text", "# Notes\nThese are notes, not sound: \xc3\xa9t\xc3\xa9.\n", 0,
                     "text"},
        LookalikeRow{"Pdf", "%PDF-1.7\n", 0, "a PDF document"},
        LookalikeRow{"Elf",
                     "\x7f"
                     "ELF\x02\x01\x01",
                     0, "an ELF program or library"},
        LookalikeRow{"Png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 0, "a PNG picture"},
        LookalikeRow{"Jpeg", "\xff\xd8\xff\xe0\0\x10JFIF", 0, "a JPEG picture"},
        LookalikeRow{"Gzip", "\x1f\x8b\x08\0", 0, "a gzip archive"},
        LookalikeRow{"Zip", "PK\x03\x04\x14\0", 0, "a ZIP archive"},
        LookalikeRow{"Tar", tarHeader(), 0, "a tar archive"},
        LookalikeRow{"Xz",
                     std::string("\xfd"
                                 "7zXZ\0",
                                 6),
                     0, "an xz archive"}),
    [](const auto& info) { return std::string(info.param.label); });

// What may well be samples stays raw: silence, a quiet hum, and bytes that start like text but
// turn to samples within the first frame.
TEST_F(ToolTest, RawStreamsAreKept) {
    std::string hum;
    for (int n = 0; n < 3200; ++n) {
        // At most 300 either way, so the high byte is 0x00, 0x01, 0xff or 0xfe and the bytes form
        // no readable text.
        const auto s = static_cast<std::int16_t>(std::lround(300 * std::sin(n * 0.3)));
        hum.push_back(static_cast<char>(s & 0xff));
        hum.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    // 100 letters are 50 whole samples. An even number keeps the hum's low and high bytes in step,
    // and no note about half a sample appears.
    std::string mixed = std::string(100, 'a') + hum;
    for (const std::string& bytes : {std::string(6400, '\0'), hum, mixed}) {
        const Outcome o = runTool({"-"}, bytes);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("cannot"), std::string::npos) << o.err;
        // The summary comes first on standard error, so there is no note of any kind before it.
        EXPECT_EQ(o.err.rfind("frames: ", 0), 0u) << o.err;
    }
}

// ---------------------------------------------------------------------------------------------
// Outputs: never one that is the input itself, however it is named; one of each kind; the CSV
// file replaced only when it is complete.

struct OverInputRow {
    const char* label;
    std::vector<std::string> args; // "@name" is a file of the test folder
    const char* says;
};

class OverInput : public ToolTest, public ::testing::WithParamInterface<OverInputRow> {};

TEST_P(OverInput, RefusedBeforeAnythingIsWritten) {
    const OverInputRow& r = GetParam();
    // A recording that happens to carry a picture's name, and a CSV-named one.
    writeSine(file("rec.png"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5, 1000,
              0.3);
    fs::copy_file(file("rec.png"), file("rec.csv"));
    // A second name for the very same file. Comparing paths cannot reveal it, not even after links
    // are resolved; it takes the identity of the file itself.
    fs::create_hard_link(file("rec.png"), file("hard.png"));
    fs::create_symlink("rec.png", file("soft.png"));
    fs::create_directory(file("sub"));
    // A link's target is read from the folder that holds the link, hence the "../" to get from sub
    // back to rec.csv.
    fs::create_symlink("../rec.csv", file("sub/link.csv"));
    // Serves for both recordings, because rec.csv is a byte-for-byte copy.
    const std::string before = readFile(file("rec.png"));
    // Paths only, links and the files in sub included. Sorted, because the order in which a folder
    // is listed is not fixed and the two lists are compared as they are.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> filesBefore = listing();
    std::vector<std::string> args;
    // Only names with "@" become absolute. The others stay relative, which is what tests forms
    // such as ./rec.png and sub/../rec.png.
    for (const std::string& a : r.args)
        args.push_back(a[0] == '@' ? file(a.substr(1)) : a);
    // Relative names have to lead to the files of the test folder, so the tool is started there.
    const Outcome o = runTool(args, ProcessOptions{.workingDir = m_dir.string()});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find(r.says), std::string::npos) << o.err;
    // The content is checked apart from the names, since a file opened for output could be emptied
    // without any change in the listing.
    EXPECT_EQ(readFile(file("rec.png")), before);
    EXPECT_EQ(readFile(file("rec.csv")), before);
    EXPECT_EQ(listing(), filesBefore) << "nothing made, nothing removed";
}

// The first ten rows reach the input by another route each time: the same name, a dot, an absolute
// path, a hard or symbolic link on either side. The last three have outputs that are not the input
// at all but clash with each other, and they must leave the folder just as untouched.
INSTANTIATE_TEST_SUITE_P(
    Names, OverInput,
    ::testing::Values(
        OverInputRow{"SameName", {"--plot", "rec.png", "rec.png"}, "it is the input 'rec.png'"},
        OverInputRow{"ThroughDot", {"--plot", "./rec.png", "rec.png"}, "itself"},
        OverInputRow{"AbsolutePath", {"--plot", "@rec.png", "rec.png"}, "itself"},
        OverInputRow{"ThroughFolder", {"--plot", "sub/../rec.png", "rec.png"}, "itself"},
        OverInputRow{"HardLink", {"--plot", "hard.png", "rec.png"}, "itself"},
        OverInputRow{"SymbolicLink", {"--plot", "soft.png", "rec.png"}, "itself"},
        OverInputRow{"LinkedInput", {"--plot", "rec.png", "soft.png"}, "itself"},
        OverInputRow{"Csv", {"-o", "rec.csv", "rec.csv"}, "cannot write the CSV 'rec.csv'"},
        OverInputRow{"CsvLong", {"--output=./rec.csv", "rec.csv"}, "itself"},
        OverInputRow{"CsvThroughLink", {"-o", "sub/link.csv", "rec.csv"}, "itself"},
        OverInputRow{"TwoPictures",
                     {"--plot", "a.png", "--plot", "b.png", "rec.png"},
                     "option --plot given twice: 'a.png' and 'b.png'"},
        OverInputRow{"TwoCsv",
                     {"-o", "a.csv", "--output", "b.csv", "rec.png"},
                     "option --output given twice: 'a.csv' and 'b.csv'"},
        OverInputRow{"PictureAndCsv",
                     {"--plot", "a.png", "-o", "a.csv", "rec.png"},
                     "options --plot and --output exclude each other"}),
    [](const auto& info) { return std::string(info.param.label); });

// Standard output appended to the input file itself, or standard input read from the file -o
// names: refused the same way.
TEST_F(ToolTest, StandardStreamsOverInput) {
    const std::string path = file("rec.wav");
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5, 1000, 0.3);
    const std::string before = readFile(path);
    // The shell gets the tool as $0 and the recording as $1. `>>` matters: `>` would empty the
    // recording before the tool starts. With exec the tool takes the shell's place, so the status
    // is its own.
    const Outcome appended =
        runProcess("/bin/sh", {"-c", "exec \"$0\" \"$1\" >>\"$1\"", toolPath(), path});
    EXPECT_EQ(appended.status, 2);
    EXPECT_EQ(appended.err,
              "kvel-analyze: cannot write the CSV to standard output: it is the input '" + path +
                  "' itself; nothing is written\n");
    // Here the input has no name of its own, so the tool can only find out through the open stream
    // that it is the file given with -o.
    const Outcome redirected =
        runProcess("/bin/sh", {"-c", "exec \"$0\" -o \"$1\" - <\"$1\"", toolPath(), path});
    EXPECT_EQ(redirected.status, 2);
    EXPECT_NE(redirected.err.find("it is the input standard input itself"), std::string::npos)
        << redirected.err;
    EXPECT_EQ(readFile(path), before);
}

// While a stream is analysed into -o, the file there stays as it was; at the end it holds what
// standard output would, and no temporary file is left.
TEST_F(ToolTest, CsvFileReplacedWhenComplete) {
    const std::string csv = file("out.csv");
    std::ofstream(csv) << "an earlier run\n";
    std::string bytes;
    for (int n = 0; n < 1600 * 3; ++n) {
        const auto v = static_cast<std::int16_t>(std::lround(9000 * std::sin(n * 0.37)));
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    // The same bytes without -o. Its standard output is what the file must hold at the end, and
    // its size is the measure for the progress below.
    const Outcome expected = runTool({"-"}, bytes);
    ASSERT_EQ(expected.status, 0) << expected.err;

    RunningProcess tool = startTool({"-o", csv, "-"});
    // 6400 bytes, two frames of 1600 samples. With the stream open, the tool cannot know that a
    // third is to come.
    tool.send(bytes.substr(0, 2 * 1600 * 2)); // two frames, the stream still open
    // The rows of the frames so far go to a file beside it, not to out.csv.
    const auto partSize = [&] {
        // Finds the file by the start of its name, as the rest is left open, and gives 0 while
        // there is none.
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().starts_with(".out.csv."))
                return static_cast<std::size_t>(entry.file_size());
        return std::size_t{0};
    };
    // Looks every 10 ms, up to 500 times, so for about five seconds, and stops as soon as enough
    // is there. Two of three frames make about two thirds of the output; asking for half leaves
    // room for rows still held in a buffer.
    for (int i = 0; i < 500 && partSize() < expected.out.size() / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(partSize(), expected.out.size() / 2) << "the frames were not written as they came";
    // The rows exist by now, but a reader of out.csv must still see the earlier run complete.
    EXPECT_EQ(readFile(csv), "an earlier run\n");
    tool.send(bytes.substr(2 * 1600 * 2));
    const Outcome done = tool.finish();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, expected.err);
    EXPECT_EQ(readFile(csv), expected.out);
    // The folder holds nothing else from the start, so a count of one shows that the file beside
    // it was renamed or removed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir))
        ++files;
    EXPECT_EQ(files, 1u) << "only out.csv";
}

// ---------------------------------------------------------------------------------------------
// Progress: thirty seconds at 40 Hz resolution, 1200 frames.

struct ProgressRow {
    const char* label;
    std::vector<std::string> options;
    bool onTerminal;
    // Compared with the result of each search below, so a row with false demands that the progress
    // text is absent.
    bool shown;
};

class ProgressLine : public ToolTest, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(ProgressLine, OnlyOnATerminalAndNotQuiet) {
    const ProgressRow& r = GetParam();
    const std::string path = file("long.wav");
    // 480000 samples at 400 a frame, which is where the 1200 frames of the summary come from.
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.5, 1000, 30);
    std::vector<std::string> args = r.options;
    for (const char* a : {"--step", "40", "--reduce", "max"})
        args.push_back(a);
    args.push_back(path);
    const Outcome o = runTool(args, {.errorOnTerminal = r.onTerminal});
    EXPECT_EQ(o.status, 0) << o.err;
    // The summary comes last either way (a terminal ends its lines with "\r\n").
    EXPECT_NE(o.err.find("frames: 1200, peak: "), std::string::npos) << o.err;
    // One comparison covers both directions: the text must be found if `shown` is true and must be
    // missing if it is false.
    EXPECT_EQ(o.err.find("\rkvel-analyze: 0%") != std::string::npos, r.shown) << o.err;
    EXPECT_EQ(o.err.find("x real time, ") != std::string::npos, r.shown) << o.err;
    EXPECT_EQ(o.err.find(" s left") != std::string::npos, r.shown) << o.err;
}

// Quiet and Terminal differ only in the option, Pipe and Terminal only in where standard error
// goes, so a failure points to one of the two conditions.
INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine,
                         ::testing::Values(ProgressRow{"Terminal", {}, true, true},
                                           ProgressRow{"Quiet", {"--quiet"}, true, false},
                                           ProgressRow{"Pipe", {}, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
