// SPDX-License-Identifier: GPL-3.0-or-later
#include "uCapacitySearch.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// A channel that carries up to `limit` kbit/s without loss.
struct SearchCase {
    // Used by the name generator as the test's suffix, so it must stay a valid gtest name, made of
    // letters, digits and underscores only.
    const char* name;
    std::int32_t min;
    std::int32_t max;
    // The highest rate in kbit/s the simulated channel holds: each step at or below it is reported
    // soHeld, each step above it soLost.
    std::int32_t limit;
    // The result the search must reach once Running() turns false.
    tSearchResult result;
};

class CapacitySearchTable : public testing::TestWithParam<SearchCase> {};

TEST_P(CapacitySearchTable, SettlesWithinTheToleranceBelowTheLimit) {
    const SearchCase& c = GetParam();
    TCapacitySearch search(c.min, c.max);
    // Starting at 0 makes the first comparison pass, because the first proposed rate is at least
    // min and every case has a positive min.
    std::int32_t lastRate = 0;
    while (search.Running()) {
        // Forty steps is the bound on a search that has not ended. The doubling ramp plus halving
        // the gap down to a 2 % tolerance stays well under it for a 500..100000 range.
        ASSERT_LT(search.Steps(), 40U) << "the search does not end";
        ASSERT_GE(search.Rate(), c.min);
        ASSERT_LE(search.Rate(), c.max);
        // Each report must move the search to a new rate. A repeated rate would mean the search is
        // no longer narrowing.
        ASSERT_NE(search.Rate(), lastRate) << "a step repeated";
        lastRate = search.Rate();
        // The channel is lossless up to the limit, so the outcome depends only on the proposed
        // rate.
        search.Report(search.Rate() <= c.limit ? soHeld : soLost);
    }
    EXPECT_EQ(search.Result(), c.result);
    switch (c.result) {
    case srFound:
        ASSERT_TRUE(search.Held().has_value());
        EXPECT_LE(*search.Held(), c.limit);
        // The 2 % tolerance: for a limit of 2000, the held rate must lie in 1960..2000.
        EXPECT_GE(*search.Held(), c.limit * 0.98);
        // The lowest lost rate lies above the limit, so Held and Failed bracket it.
        EXPECT_GT(*search.Failed(), c.limit);
        break;
    case srAtMax:
        // When every rate up to max holds, the search reports max itself as held. The optional is
        // compared with the plain value.
        EXPECT_EQ(search.Held(), c.max);
        break;
    // This covers srNoRateHeld: even the lowest rate was lost, so nothing is held.
    default:
        EXPECT_FALSE(search.Held().has_value());
    }
}

// The ramp from min doubles (1000, 2000, 4000, 8000 …). The 4001 and 3999 cases place the limit on
// either side of the 4000 step. In the last case, the doubling after 4000 would pass the 6000
// maximum while the limit lies between them.
INSTANTIATE_TEST_SUITE_P(
    Table, CapacitySearchTable,
    testing::Values(SearchCase{"LimitInside", 500, 100000, 2000, srFound},
                    SearchCase{"LimitJustAboveARampStep", 1000, 100000, 4001, srFound},
                    SearchCase{"LimitJustBelowARampStep", 1000, 100000, 3999, srFound},
                    SearchCase{"LimitNearTheLowest", 1000, 100000, 1010, srFound},
                    SearchCase{"LimitAboveTheHighest", 1000, 8000, 50000, srAtMax},
                    SearchCase{"LimitBelowTheLowest", 1000, 8000, 900, srNoRateHeld},
                    SearchCase{"LimitBetweenLastRampStepAndMax", 1000, 6000, 5000, srFound}),
    [](const testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// Trace: 1000 held, 2000 held, 4000 lost, so the next rate is the midpoint 3000 of 2000 and 4000.
// 3000 is lost, so the next is 2500, between 2000 and 3000.
TEST(CapacitySearch, RampsByDoublingThenHalvesTheGap) {
    TCapacitySearch search(1000, 100000);
    EXPECT_EQ(search.Rate(), 1000);
    search.Report(soHeld);
    EXPECT_EQ(search.Rate(), 2000);
    search.Report(soHeld);
    EXPECT_EQ(search.Rate(), 4000);
    search.Report(soLost);
    EXPECT_EQ(search.Rate(), 3000);
    search.Report(soLost);
    EXPECT_EQ(search.Rate(), 2500);
}

TEST(CapacitySearch, ASpoiledStepEndsTheSearchWithItsKindAndKeepsWhatHeld) {
    TCapacitySearch buffers(1000, 8000);
    buffers.Report(soHeld);
    // A spoiled outcome ends the search at once with the matching result. The 1000 that held
    // before is kept, and both reports count as steps.
    buffers.Report(soBufferBound);
    EXPECT_EQ(buffers.Result(), srBufferBound);
    EXPECT_EQ(buffers.Held(), 1000);
    EXPECT_EQ(buffers.Steps(), 2U);

    TCapacitySearch sender(1000, 8000);
    sender.Report(soSenderLimited);
    EXPECT_EQ(sender.Result(), srSenderLimited);
    // Once ended, a search ignores further reports: the step count stays at 1.
    sender.Report(soHeld); // after the end nothing changes
    EXPECT_EQ(sender.Steps(), 1U);

    TCapacitySearch stopped(1000, 8000);
    stopped.Report(soHeld);
    // Stopping from outside ends the search unsettled, but keeps what held so far.
    stopped.Stop();
    EXPECT_EQ(stopped.Result(), srNotSettled);
    EXPECT_EQ(stopped.Held(), 1000);
    EXPECT_STREQ(SearchResultName(stopped.Result()), "not_settled");
}

} // namespace

namespace {

// Two directions, each a channel that carries up to its limit and loses the
// rest, polled every 100 ms as the desktop program's view tick does. The
// snapshot adds up what the statistics of both sides would hold.
struct TSimulatedLink {
    // Index 0 is this host to the peer and index 1 the peer to this host. The same indices are
    // used for the rates, drops and lost bytes.
    std::int32_t LimitKbps[2] = {0, 0}; // local (this host -> peer), remote
    std::int32_t Length = 1000;         // bytes per datagram
    // Added on every poll to the receiving side's drop counter and to its lost count.
    std::uint16_t DropsPerPoll[2] = {0, 0};
    bool PeerAnswers = true;
    bool WideDrops = false; // the sides tell their drops in 64 bits, or modulo 65536
    TSearchSnapshot Snapshot;
    // Loss below one datagram is carried over to later polls, so slow excess loss still adds up to
    // whole datagrams.
    double LostBytes[2] = {0.0, 0.0}; // not yet a whole datagram

    // A direction whose rate is empty sends nothing this poll. The clocks and PeerHeard are still
    // updated for both sides.
    void Advance(const std::array<std::optional<std::int32_t>, 2>& rates, std::uint32_t ms) {
        Snapshot.PeerHeard = PeerAnswers;
        Snapshot.LocalTimeMs += ms;
        Snapshot.RemoteTimeMs += ms;
        for (int i = 0; i < 2; ++i) {
            if (!rates[static_cast<std::size_t>(i)])
                continue;
            const double rate = *rates[static_cast<std::size_t>(i)];
            const double carried = std::min(rate, static_cast<double>(LimitKbps[i]));
            // kbit/s times ms gives bits, and dividing by 8 gives bytes. For example, 8000 kbit/s
            // for 100 ms is 800000 bits, or 100000 bytes.
            const double sentBytes = rate * ms / 8.0;
            const double arrivedBytes = carried * ms / 8.0;
            LostBytes[i] += sentBytes - arrivedBytes;
            // Only whole datagrams count as lost. At 9000 kbit/s over an 8000 limit for 100 ms,
            // 12500 bytes are lost: 12 datagrams are counted and 500 bytes carry over.
            const auto lost = static_cast<std::int64_t>(LostBytes[i] / Length);
            LostBytes[i] -= static_cast<double>(lost) * Length;
            const std::uint16_t drops = DropsPerPoll[i];
            // Adds this poll's drops. A 16-bit counter is masked so that it wraps modulo 65536, as
            // the peer would report it.
            const auto addDrops = [&](std::optional<TDropCounter>& counter) {
                counter->Count += drops;
                if (!counter->Wide)
                    counter->Count &= 0xFFFFU;
            };
            // Direction 0 is sent locally, so the peer's figures record its arrival, loss and
            // drops. Direction 1 mirrors this onto the local figures.
            if (i == 0) {
                Snapshot.LocalSent += sentBytes;
                Snapshot.RemoteReceived += arrivedBytes;
                // Drops count as lost datagrams too, besides those that exceeded the limit.
                Snapshot.RemoteLost += lost + drops;
                addDrops(Snapshot.RemoteDrops);
            } else {
                Snapshot.RemoteSent += sentBytes;
                Snapshot.LocalReceived += arrivedBytes;
                Snapshot.LocalLost += lost + drops;
                addDrops(Snapshot.LocalDrops);
            }
        }
    }
};

struct TRunCase {
    const char* name;
    bool local;
    bool remote;
    std::int32_t limits[2];
    std::uint16_t drops[2];
    bool peerAnswers;
    std::uint32_t timeLimitMs;
    tSearchResult results[2]; // srRunning where the direction is not searched
    // Whether the run must end reporting that no peer was heard.
    bool noPeer;
    // Defaults to false, so the cases with 16-bit drop counters can omit it.
    bool wideDrops = false;
};
// Makes gtest print only the case name instead of the raw bytes of the struct.
void PrintTo(const TRunCase& c, std::ostream* os) {
    *os << c.name;
}

class CapacityRunTable : public testing::TestWithParam<TRunCase> {};

TEST_P(CapacityRunTable, EachDirectionEndsAsItsChannelAllows) {
    const TRunCase& c = GetParam();
    TSearchSettings settings;
    settings.Local = c.local;
    settings.Remote = c.remote;
    settings.MinKbps = 1000;
    settings.MaxKbps = 1'000'000;
    settings.TimeLimitMs = c.timeLimitMs;
    // Both datagram lengths match the simulated link's 1000-byte Length, so the lost-datagram
    // counts agree.
    settings.Lengths[0] = settings.Lengths[1] = 1000;
    TSimulatedLink link;
    link.LimitKbps[0] = c.limits[0];
    link.LimitKbps[1] = c.limits[1];
    link.DropsPerPoll[0] = c.drops[0];
    link.DropsPerPoll[1] = c.drops[1];
    link.PeerAnswers = c.peerAnswers;
    // The counters wrap under the run: the 16-bit ones, and the 64-bit ones
    // pass 2^32.
    const TDropCounter start =
        c.wideDrops ? TDropCounter{0xFFFFFF00U, true} : TDropCounter{65500, false};
    // Both sides start with the same counter, so both wrap within the run.
    link.Snapshot.LocalDrops = start;
    link.Snapshot.RemoteDrops = start;
    std::uint32_t now = 4'000'000'000U; // and so does the millisecond clock
    TCapacityRun run(settings, now);
    std::uint32_t polls = 0;
    // Poll returns false once the run has ended. Between polls, the link carries 100 ms of traffic
    // at the rates the run asks for.
    while (run.Poll(now, link.Snapshot)) {
        // 20000 polls of 100 ms is 2,000,000 ms, beyond every time limit in the table.
        ASSERT_LT(++polls, 20000U) << "the run does not end";
        link.Advance(run.Rates(), 100);
        now += 100;
    }
    EXPECT_EQ(run.NoPeer(), c.noPeer);
    for (int i = 0; i < 2; ++i) {
        const auto& search = run.Search(i);
        const bool searched = i == 0 ? c.local : c.remote;
        // A search exists only for a direction the settings asked for.
        ASSERT_EQ(search.has_value(), searched) << i;
        if (!searched)
            continue;
        EXPECT_EQ(search->Result(), c.results[i]) << i;
        // The same 2 % tolerance as in the single-search table.
        if (c.results[i] == srFound) {
            EXPECT_LE(*search->Held(), c.limits[i]) << i;
            EXPECT_GE(*search->Held(), c.limits[i] * 0.98) << i;
        }
    }
}

// NoPeerHeard keeps PeerAnswers false, so both searches end unsettled. TimeLimitEndsItUnsettled
// gives 20 s, 200 polls, which is too short for either search to settle. Both drop cases spoil the
// remote direction's step with receive-buffer drops.
INSTANTIATE_TEST_SUITE_P(Table, CapacityRunTable,
                         testing::Values(TRunCase{"BothEachAtItsOwnLimit",
                                                  true,
                                                  true,
                                                  {50'000, 8'000},
                                                  {0, 0},
                                                  true,
                                                  600'000,
                                                  {srFound, srFound},
                                                  false},
                                         TRunCase{"LocalOnly",
                                                  true,
                                                  false,
                                                  {20'000, 0},
                                                  {0, 0},
                                                  true,
                                                  600'000,
                                                  {srFound, srRunning},
                                                  false},
                                         TRunCase{"RemoteOnly",
                                                  false,
                                                  true,
                                                  {0, 3'000},
                                                  {0, 0},
                                                  true,
                                                  600'000,
                                                  {srRunning, srFound},
                                                  false},
                                         TRunCase{"ReceiveBufferDropsSpoilTheStep",
                                                  false,
                                                  true,
                                                  {0, 500'000},
                                                  {0, 40},
                                                  true,
                                                  600'000,
                                                  {srRunning, srBufferBound},
                                                  false},
                                         // More than 65535 drops in a step: told
                                         // in 64 bits, they are all counted.
                                         TRunCase{"DropsBeyond16BitsInAStepStillCount",
                                                  false,
                                                  true,
                                                  {0, 500'000},
                                                  {0, 2'400},
                                                  true,
                                                  600'000,
                                                  {srRunning, srBufferBound},
                                                  false,
                                                  true},
                                         TRunCase{"TimeLimitEndsItUnsettled",
                                                  true,
                                                  true,
                                                  {50'000, 8'000},
                                                  {0, 0},
                                                  true,
                                                  20'000,
                                                  {srNotSettled, srNotSettled},
                                                  false},
                                         TRunCase{"NoPeerHeard",
                                                  true,
                                                  true,
                                                  {50'000, 8'000},
                                                  {0, 0},
                                                  false,
                                                  600'000,
                                                  {srNotSettled, srNotSettled},
                                                  true}),
                         [](const testing::TestParamInfo<TRunCase>& info) {
                             return std::string(info.param.name);
                         });

// A restart of the statistics under a step (the user pressed a send button,
// the peer restarted) sets every figure back to zero: the step is measured
// again, not judged from a difference that went negative.
TEST(CapacityRun, AStatisticsRestartUnderAStepIsMeasuredAgain) {
    TSearchSettings settings;
    // Only the local direction is searched, and the other settings keep their defaults.
    settings.Remote = false;
    settings.MinKbps = 1000;
    TSimulatedLink link;
    link.LimitKbps[0] = 100'000;
    // Plain zero counters, so no wrap takes part in this test.
    link.Snapshot.LocalDrops = link.Snapshot.RemoteDrops = TDropCounter{};
    std::uint32_t now = 0;
    TCapacityRun run(settings, now);
    // Settled, and half a step measured.
    while (now < settings.SettleMs + settings.StepMs / 2) {
        ASSERT_TRUE(run.Poll(now, link.Snapshot));
        link.Advance(run.Rates(), 100);
        now += 100;
    }
    // Clearing the snapshot sets every figure and both clocks back to zero, as a restart of the
    // statistics would.
    link.Snapshot = {};
    link.Snapshot.LocalDrops = link.Snapshot.RemoteDrops = TDropCounter{};
    // Set explicitly, so the run does not treat the restart as a peer that went silent.
    link.Snapshot.PeerHeard = true;
    // The reports right after the restart only set the clock: time passes,
    // nothing is counted.
    link.Snapshot.Counting = false;
    // Twelve polls of 100 ms: 1200 ms in which the side clocks advance but nothing is counted.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(run.Poll(now, link.Snapshot));
        link.Snapshot.LocalTimeMs += 100;
        link.Snapshot.RemoteTimeMs += 100;
        now += 100;
    }
    link.Snapshot.Counting = true;
    // Runs until the first step has been judged.
    while (run.StepCount() == 0) {
        ASSERT_TRUE(run.Poll(now, link.Snapshot));
        link.Advance(run.Rates(), 100);
        now += 100;
    }
    ASSERT_TRUE(run.LastStep()[0].has_value());
    const auto& [figures, judgement] = *run.LastStep()[0];
    EXPECT_EQ(judgement.Outcome, soHeld);
    // The first step runs at MinKbps, so about 1000 kbit/s must have been measured, within 50.
    EXPECT_NEAR(figures.SentKbps, 1000.0, 50.0);
    EXPECT_EQ(figures.Lost, 0);
    // The step must have ended only after the half step, the 1200 ms without counting, and then a
    // full settle and step. That shows it was measured again from the restart.
    EXPECT_GE(now,
              settings.SettleMs + settings.StepMs / 2 + 1200 + settings.SettleMs + settings.StepMs);
}

} // namespace
