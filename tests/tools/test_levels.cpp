// SPDX-License-Identifier: GPL-3.0-or-later
// --db: a sine of L dBFS reads L at its grid frequency, whatever the step, window, gain, level
// and reading.
#include "analysis/Format.h"
#include "tests/tools/ToolRun.h"

namespace {

using namespace kvel::test;

struct LevelRow {
    double dbfs;
    double hz; // on the grid of the step
    std::vector<std::string> options;
    double tolerance; // dB: the 16-bit rounding of a quiet sine weighs more
};

// The value of the reduced spectrum at `hz`.
double valueAt(const std::string& csv, double hz) {
    std::istringstream rows(csv);
    std::string line;
    const std::string key = "mean,," + std::to_string(static_cast<int>(hz)) + ",";
    while (std::getline(rows, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.rfind(',') + 1));
    }
    ADD_FAILURE() << "no row for " << hz << " Hz";
    return NAN;
}

class Decibels : public ToolTest, public ::testing::WithParamInterface<LevelRow> {};

TEST_P(Decibels, SineReadsItsLevel) {
    const LevelRow& r = GetParam();
    const std::string path = file("sine.wav");
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1,
              std::pow(10.0, r.dbfs / 20), r.hz, 1.2);
    std::vector<std::string> args = r.options;
    for (const char* a : {"--db", "--reduce", "mean"})
        args.push_back(a);
    args.push_back(path);
    const Outcome o = runTool(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NEAR(valueAt(o.out, r.hz), r.dbfs, r.tolerance);
    // Far from the sine the level is far below it.
    EXPECT_LT(valueAt(o.out, 3600), r.dbfs - 30); // on every step's grid
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Decibels,
    ::testing::Values(LevelRow{0, 1000, {}, 0.05}, LevelRow{-20, 1000, {}, 0.05},
                      LevelRow{-60, 1000, {}, 0.5}, LevelRow{0, 2000, {}, 0.05},
                      LevelRow{-20, 1000, {"--power"}, 0.05},
                      LevelRow{-20, 1000, {"--no-window", "--gain", "7"}, 0.05},
                      LevelRow{-20, 990, {"--step", "30", "--level", "1000"}, 0.05},
                      LevelRow{0, 1000, {"--step", "40", "--power", "--level", "10"}, 0.05},
                      LevelRow{-60, 1000, {"--step", "20", "--gain", "100"}, 0.5}));

// Without --db the same run writes readings, not levels: the switch changes only the values.
TEST_F(ToolTest, DecibelsChangeOnlyTheValues) {
    const std::string path = file("sine.wav");
    writeSine(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kvel::kSampleRate, 1, 0.1, 1000, 0.2);
    const Outcome plain = runTool({path});
    const Outcome db = runTool({"--db", path});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(db.status, 0);
    std::istringstream a(plain.out), b(db.out);
    std::string x, y;
    int rows = 0;
    while (std::getline(a, x) && std::getline(b, y)) {
        EXPECT_EQ(x.substr(0, x.rfind(',')), y.substr(0, y.rfind(',')));
        if (rows++ > 0 && x.ends_with(",0")) {
            EXPECT_TRUE(y.ends_with(",-inf")) << y;
        }
    }
    EXPECT_EQ(rows, 1 + 2 * 400);
    EXPECT_NE(plain.out, db.out);
}

} // namespace
