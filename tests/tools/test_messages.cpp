// What kvel-analyze says: the first line of each note and error, exactly, with its status; and
// the progress line, shown only on a terminal and not with --quiet.
#include "tests/tools/ToolRun.h"

namespace {

using namespace kvel::test;

// The start of an MP4 file: its 'ftyp' box.
const std::string kMp4Head("\0\0\0\x18"
                           "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\0",
                           32);

struct MessageRow {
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
    void makeInputs() {
        writeSine(file("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0.5, 1000,
                  1000 / 16000.0);
        writeSine(file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0.5, 1000, 0.2);
        writeSine(file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 0.5, 1000, 0.2);
        // 6400 samples announced, 4000 there.
        writeSine(file("cut.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0.5, 1000, 0.4);
        fs::resize_file(file("cut.wav"), 44 + 2 * 4000);
        std::ofstream(file("in.m4a"), std::ios::binary) << kMp4Head;
        std::ofstream(file("notes.wav")) << "These are notes, not sound.\n";
    }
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
    std::istringstream text(r.onOutput ? o.out : o.err);
    std::string line;
    for (int i = 0; i <= r.index; ++i)
        std::getline(text, line);
    EXPECT_EQ(line, expand(r.firstLine));
    if (r.status == 2) {
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    }
}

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
        MessageRow{"PictureNotWritten",
                   {"--plot", "@no/such/folder/x.png", "@good.wav"},
                   "",
                   2,
                   false,
                   "kvel-analyze: cannot write the picture '@no/such/folder/x.png'"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Progress: thirty seconds at 40 Hz resolution, 1200 frames.

struct ProgressRow {
    const char* label;
    std::vector<std::string> options;
    bool onTerminal;
    bool shown;
};

class ProgressLine : public ToolTest, public ::testing::WithParamInterface<ProgressRow> {};

TEST_P(ProgressLine, OnlyOnATerminalAndNotQuiet) {
    const ProgressRow& r = GetParam();
    const std::string path = file("long.wav");
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0.5, 1000, 30);
    std::vector<std::string> args = r.options;
    for (const char* a : {"--step", "40", "--reduce", "max"})
        args.push_back(a);
    args.push_back(path);
    const Outcome o = runTool(args, {.errorOnTerminal = r.onTerminal});
    EXPECT_EQ(o.status, 0) << o.err;
    // The summary comes last either way (a terminal ends its lines with "\r\n").
    EXPECT_NE(o.err.find("frames: 1200, peak: "), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("\rkvel-analyze: 0%") != std::string::npos, r.shown) << o.err;
    EXPECT_EQ(o.err.find("x real time, ") != std::string::npos, r.shown) << o.err;
    EXPECT_EQ(o.err.find(" s left") != std::string::npos, r.shown) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressLine,
                         ::testing::Values(ProgressRow{"Terminal", {}, true, true},
                                           ProgressRow{"Quiet", {"--quiet"}, true, false},
                                           ProgressRow{"Pipe", {}, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
