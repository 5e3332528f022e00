// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "uPanelRules.h"
#include "uSpeedStr.h"

namespace {

struct TPositionCase {
    const char* name;
    // A track position in 0..kSpeedPositions.
    int position;
    std::int32_t speed;
};
void PrintTo(const TPositionCase& c, std::ostream* os) {
    *os << c.name;
}
class SpeedTrack : public testing::TestWithParam<TPositionCase> {};

TEST_P(SpeedTrack, PositionAndSpeedAreLogarithmic) {
    const TPositionCase& c = GetParam();
    EXPECT_EQ(PositionToSpeed(c.position), c.speed);
    // The inverse mapping returns positions clamped to the track, so BeyondRight at 3400 comes
    // back at the end, the same position as 100000.
    EXPECT_EQ(SpeedToPosition(c.speed), std::clamp(c.position, 0, kSpeedPositions));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpeedTrack,
    testing::Values(TPositionCase{"Left", 0, 100}, TPositionCase{"OnePage", 250, 178},
                    TPositionCase{"OneMbit", 1000, 1000},
                    TPositionCase{"PageAboveOneMbit", 1250, 1778},
                    TPositionCase{"TenMbit", 2000, 10000}, TPositionCase{"Right", 3000, 100000},
                    TPositionCase{"BeyondRight", 3400, 100000}),
    [](const testing::TestParamInfo<TPositionCase>& info) { return info.param.name; });

struct TClampCase {
    const char* name;
    std::int64_t speed;
    std::int32_t clamped;
    int position;
};
void PrintTo(const TClampCase& c, std::ostream* os) {
    *os << c.name;
}
class SpeedClamp : public testing::TestWithParam<TClampCase> {};

// Every speed is clamped into 1..10,000,000 kbit/s. Any speed from 100000 up sits at position
// 3000. 3000 kbit/s gives log10(30) × 1000 = 1477.
TEST_P(SpeedClamp, EverySpeedShownOrAppliedStaysWithinOneKbitAndTenGbit) {
    const TClampCase& c = GetParam();
    EXPECT_EQ(ClampSpeed(c.speed), c.clamped);
    EXPECT_EQ(SpeedToPosition(c.speed), c.position);
    // No clamped speed, however extreme, gives an empty text.
    EXPECT_FALSE(SpeedToStr(ClampSpeed(c.speed)).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SpeedClamp,
                         testing::Values(TClampCase{"Zero", 0, 1, 0},
                                         TClampCase{"Negative", -5, 1, 0},
                                         TClampCase{"PeerWireU32", 0xFFFFFFFFLL, 10'000'000, 3000},
                                         TClampCase{"TenGbit", 10'000'000, 10'000'000, 3000},
                                         TClampCase{"OneGbit", 1'000'000, 1'000'000, 3000},
                                         TClampCase{"Ordinary", 3000, 3000, 1477}),
                         [](const testing::TestParamInfo<TClampCase>& info) {
                             return info.param.name;
                         });

TEST(SpeedStep, AStepThatDoesNotMoveTheBarKeepsTheSpeed) {
    // A peer asked for 10 Gbit/s; the bar stands at its end. RemoteSpeed+
    // cannot move it: the speed stays, it is not lowered to 100 Mbit/s.
    EXPECT_EQ(SpeedAfterStep(10'000'000, 3000, 3000), 10'000'000);
    // The bar stood at position 0 and did not move, so 100 stays.
    EXPECT_EQ(SpeedAfterStep(100, 0, 0), 100);
    EXPECT_EQ(SpeedAfterStep(0, 0, 0), 1) << "a stored 0 is clamped";
    // When it moved, the bar's speed holds.
    EXPECT_EQ(SpeedAfterStep(10'000'000, 3000, 2750), 56234);
    EXPECT_EQ(SpeedAfterStep(1000, 1000, 1250), 1778);
}

struct TPacketCase {
    const char* name;
    std::int32_t size;
    int index;
};
void PrintTo(const TPacketCase& c, std::ostream* os) {
    *os << c.name;
}
class PacketSnap : public testing::TestWithParam<TPacketCase> {};

TEST_P(PacketSnap, SnapsUpToTheTableAndAboveItToTheLastEntry) {
    // A size snaps up to the first table entry not below it, and a size beyond the table snaps to
    // the last entry. Trace: 700 and 1000 both give index 3, 1600 gives 4, and 0 gives 0.
    EXPECT_EQ(PacketSizeIndex(GetParam().size), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacketSnap,
    testing::Values(TPacketCase{"Smallest", 118, 0}, TPacketCase{"Exact128", 128, 0},
                    TPacketCase{"Between", 700, 3}, TPacketCase{"Thousand", 1000, 3},
                    TPacketCase{"Exact1514", 1514, 4}, TPacketCase{"Above", 1600, 4},
                    TPacketCase{"Zero", 0, 0}),
    [](const testing::TestParamInfo<TPacketCase>& info) { return info.param.name; });

// One rule for the Timing page and the windows: the intervals go down to
// the timer period, not to a fixed 100 ms the page would not show.
struct TTimingCase {
    const char* name;
    std::int32_t timer, info, view, graph;         // stored
    // The values ClampTimingOptions must put in force for the stored ones on the same case.
    std::int32_t inTimer, inInfo, inView, inGraph; // in force
};

class TimingOptions : public testing::TestWithParam<TTimingCase> {};

TEST_P(TimingOptions, ClampedToTheLimitsThePageOffers) {
    const TTimingCase& c = GetParam();
    TCfgOpt o;
    o.TimerPeriod = c.timer;
    o.InfoTime = c.info;
    o.ViewTime = c.view;
    o.GraphTime = c.graph;
    // The result is a copy: the stored options in o stay as they were.
    const TCfgOpt in = ClampTimingOptions(o);
    EXPECT_EQ(in.TimerPeriod, c.inTimer);
    EXPECT_EQ(in.InfoTime, c.inInfo);
    EXPECT_EQ(in.ViewTime, c.inView);
    EXPECT_EQ(in.GraphTime, c.inGraph);
    EXPECT_EQ(in.Port, o.Port) << "only the timing options";
    EXPECT_EQ(IntervalMin(in.TimerPeriod), in.TimerPeriod);
    // The interval rule on its own must give the same view time as the whole clamp.
    EXPECT_EQ(ClampInterval(c.view, c.timer), in.ViewTime);
}

// The case values show the rules. The timer period lies in 1..100. The info and view times lie
// from the timer period up to 10000. The graph time lies in 10..10000, and the timer period does
// not raise it.
INSTANTIATE_TEST_SUITE_P(
    Table, TimingOptions,
    testing::Values(TTimingCase{"Defaults", 10, 200, 1000, 30, 10, 200, 1000, 30},
                    TTimingCase{"ZerosRiseToTheLowest", 0, 0, 0, 0, 1, 1, 1, 10},
                    TTimingCase{"BelowOneHundredIsHonoured", 10, 50, 20, 30, 10, 50, 20, 30},
                    TTimingCase{"NotBelowTheTimerPeriod", 40, 20, 5, 30, 40, 40, 40, 30},
                    TTimingCase{"TooHigh", 500, 1'000'000, 99999, 99999, 100, 10000, 10000, 10000},
                    TTimingCase{"TimerAboveTheIntervals", 100, 90, 90, 10, 100, 100, 100, 10}),
    [](const testing::TestParamInfo<TTimingCase>& info) { return info.param.name; });

struct TRateTextCase {
    const char* name;
    std::int64_t rate;
    const char* text;
};
void PrintTo(const TRateTextCase& c, std::ostream* os) {
    *os << c.name;
}
class RateText64 : public testing::TestWithParam<TRateTextCase> {};

TEST_P(RateText64, AgreesWithTheThirtyTwoBitTextAndGoesOnBeyondIt) {
    // The rate is in bytes per second: 125000 × 8 is 1 Mbit/s. Int32Max × 8 is about 17180 Mbit/s,
    // and 2.5e9 × 8 is 20000 Mbit/s. Zero and negative rates give no text.
    EXPECT_EQ(SpeedResToStr64(GetParam().rate), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateText64,
    testing::Values(TRateTextCase{"Zero", 0, ""}, TRateTextCase{"Negative", -1, ""},
                    TRateTextCase{"OneMbit", 125000, "1.00 Mbps  "},
                    TRateTextCase{"Int32Max", 2147483647, "17180 Mbps  "},
                    TRateTextCase{"TwentyGbit", 2'500'000'000LL, "20000 Mbps  "}),
    [](const testing::TestParamInfo<TRateTextCase>& info) { return info.param.name; });

TEST(Duration, HoursRunOnPast24) {
    EXPECT_EQ(FormatDuration(0), "0:00:00");
    // Milliseconds are cut off, not rounded: 59999 shows as 59 s.
    EXPECT_EQ(FormatDuration(59999), "0:00:59");
    EXPECT_EQ(FormatDuration(3600000ULL * 26 + 61000), "26:01:01");
}

} // namespace
