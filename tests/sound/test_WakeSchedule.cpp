// SPDX-License-Identifier: GPL-3.0-or-later
// When the sound server's road naps between small pieces, on a fake clock: each row is one read
// after one of the loop's waits, its pieces, and the nap asked for after it.
#include "sound/WakeSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using kvel::WakeSchedule;
using std::chrono::microseconds;

constexpr long long kNone = -1;

struct Read {
    long long atUs;     // on the fake clock
    int pieces;         // read in one go after the wait
    int pieceFrames;    // samples each
    bool napFoundReady; // the wait was a nap that ran to its end and found them there
    long long napUs;    // until when the loop naps next, kNone for no nap
};

struct Case {
    std::string name;
    std::vector<Read> reads;
};

// 200 samples every 12.5 ms: the monitor of a sink fed with a short latency, 8 pieces a block.
// The first wake-up after the start brings a whole block, which is passed on as it is.
std::vector<Read> steadyFirstBlock() {
    std::vector<Read> reads{{0, 1, 1600, false, kNone}};
    for (int k = 1; k <= 7; ++k)
        reads.push_back({12'500LL * k, 1, 200, false, kNone});
    // The block is whole after eight wake-ups: from now on the thread naps until the next block's
    // last piece is due, 8 x 12.5 ms on, and half a millisecond more.
    reads.push_back({100'000, 1, 200, false, 200'500});
    return reads;
}

std::vector<Case> cases() {
    std::vector<Case> all;

    // Whole blocks ten a second: never a nap.
    Case whole{"whole blocks", {}};
    for (int k = 1; k <= 6; ++k)
        whole.reads.push_back({100'000LL * k, 1, 1600, false, kNone});
    all.push_back(whole);

    // Small pieces in a steady flow: after the first block, one wake-up a block, each nap ending
    // when the next block is due, counted from when the last one was.
    Case steady{"steady flow", steadyFirstBlock()};
    steady.reads.push_back({200'500, 8, 200, true, 300'500});
    steady.reads.push_back({300'500, 8, 200, true, 400'500});
    steady.reads.push_back({400'500, 8, 200, true, 500'500});
    all.push_back(steady);

    // The nap ends 30 ms late and finds two pieces of the next block too: the block's end is
    // seen again from now, six pieces to go, and the nap ends half a piece before they are due.
    Case late{"a late wake", steadyFirstBlock()};
    late.reads.push_back({230'000, 10, 200, true, 298'750});
    // That nap ends before the block is whole: the piece that completes it is waited for without
    // a nap, and the block's end, seen when it comes, anchors the next nap.
    late.reads.push_back({298'750, 5, 200, true, kNone});
    late.reads.push_back({300'000, 1, 200, false, 400'500});
    all.push_back(late);

    // The nap ends on time but the block's last piece is a little late: it is waited for without
    // a nap, and the block's end, seen when it comes, anchors the next nap.
    Case short_{"a block short at the nap's end", steadyFirstBlock()};
    short_.reads.push_back({200'500, 7, 200, true, kNone});
    short_.reads.push_back({201'000, 1, 200, false, 301'500});
    short_.reads.push_back({301'500, 8, 200, true, 401'500});
    all.push_back(short_);

    // The source stops for a second; its first piece after that comes after a plain wait, and
    // the nap is counted from it, seven pieces to the block's end.
    Case stall{"a stall", steadyFirstBlock()};
    stall.reads.push_back({200'500, 8, 200, true, 300'500});
    stall.reads.push_back({1'300'000, 1, 200, false, 1'388'000});
    all.push_back(stall);

    // The clock jumps 10 s (a suspended machine): the nap found the pieces waiting, taken as
    // having come when they were due, so the next nap would end in the past: the loop does not
    // nap, and the next read, after a plain wait, counts from itself again.
    Case jump{"a clock jump", steadyFirstBlock()};
    jump.reads.push_back({10'200'000, 8, 200, true, 300'500});
    jump.reads.push_back({10'212'500, 1, 200, false, 10'300'500});
    all.push_back(jump);

    // Long pieces would put the block's end two of them, 150 ms, after they came: the nap is
    // bounded, never more than 150 ms past now.
    Case bounded{"a nap is bounded", steadyFirstBlock()};
    bounded.reads.push_back({200'000, 4, 1200, true, 350'000});
    all.push_back(bounded);
    return all;
}

TEST(WakeSchedule, NapsAsTheFlowOfPiecesAsks) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        WakeSchedule schedule;
        std::uint64_t waits = 0;
        for (std::size_t r = 0; r < c.reads.size(); ++r) {
            const Read& read = c.reads[r];
            ++waits;
            for (int p = 0; p < read.pieces; ++p) {
                ASSERT_FALSE(schedule.dropLeading(read.pieceFrames, waits)) << "read " << r;
                schedule.passed(read.pieceFrames);
            }
            const std::optional<WakeSchedule::Time> nap =
                schedule.afterRead(read.pieceFrames, WakeSchedule::Time(microseconds(read.atUs)),
                                   {waits, read.napFoundReady});
            const long long napUs =
                nap ? std::chrono::duration_cast<microseconds>(nap->time_since_epoch()).count()
                    : kNone;
            EXPECT_EQ(napUs, read.napUs) << "read " << r << " at " << read.atUs << " us";
        }
    }
}

// The pieces the first wake-up after a start brings, while short of a block, end a fragment begun
// before the start and are dropped; from the next wake-up on, or once they make a block, every
// piece is passed on.
TEST(WakeSchedule, DropsOnlyTheLeadingPiecesOfTheFirstWake) {
    struct Row {
        std::vector<int> firstWake; // pieces, samples each
        std::vector<bool> dropped;
    };
    for (const Row& row : std::vector<Row>{{{300}, {true}},
                                           {{300, 200}, {true, true}},
                                           {{1200, 400}, {true, false}},
                                           {{1600}, {false}},
                                           {{1000, 700, 100}, {true, false, false}}}) {
        WakeSchedule schedule;
        for (std::size_t p = 0; p < row.firstWake.size(); ++p) {
            const bool dropped = schedule.dropLeading(row.firstWake[p], 1);
            EXPECT_EQ(dropped, row.dropped[p]) << "piece " << p;
            if (!dropped) schedule.passed(row.firstWake[p]);
        }
        EXPECT_FALSE(schedule.dropLeading(100, 2)) << "a piece of the second wake-up";
    }
}

} // namespace
