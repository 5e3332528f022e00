// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <gtest/gtest.h>

#include "uCliOut.h"

namespace {

// Gives a substring check for the EXPECT_TRUE calls, which then stream the full text when they
// fail.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// 1 % lost from the peer to this host, nothing lost the other way: the
// figures the Centre panel computes for 10 s of 125000 bytes per second.
TSummary LossySummary() {
    // 1250000 bytes in 10000 ms is 125000 B/s, or 1000 kbps. The 1237500 received bytes give 990
    // kbps, which is 99 % of what was sent.
    TStatBlock local;
    local.BytesSent = 1250000.0F;
    local.BytesReceived = 1237500.0F;
    local.Lost = 86;
    TStatBlock remote;
    remote.BytesSent = 1250000.0F;
    remote.BytesReceived = 1250000.0F;
    // Dereferenced without a check, so these inputs must give a summary.
    return *UpdateSummary(local, remote, 10000);
}

// The bandwidth of 1990 kbps is the sum of the two received rates, 990 + 1000. The 86 losses over
// 10 s give 8.6 lost per second. The overall quality comes out at 99 %, not the mean of 99 and
// 100.
TEST(CliSummary, JsonCarriesTheCentrePanelFiguresInKilobits) {
    const nlohmann::json j = SummaryJson(LossySummary()).at("summary");
    EXPECT_DOUBLE_EQ(j.at("local_output_kbps").get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(j.at("local_input_kbps").get<double>(), 990.0);
    EXPECT_DOUBLE_EQ(j.at("remote_output_kbps").get<double>(), 1000.0);
    EXPECT_DOUBLE_EQ(j.at("remote_input_kbps").get<double>(), 1000.0);
    EXPECT_NEAR(j.at("local_quality_pct").get<double>(), 99.0, 1e-9);
    EXPECT_DOUBLE_EQ(j.at("remote_quality_pct").get<double>(), 100.0);
    EXPECT_NEAR(j.at("quality_pct").get<double>(), 99.0, 1e-9);
    EXPECT_EQ(j.at("local_lost").get<int>(), 86);
    EXPECT_EQ(j.at("remote_lost").get<int>(), 0);
    EXPECT_NEAR(j.at("local_lost_per_s").get<double>(), 8.6, 1e-9);
    EXPECT_DOUBLE_EQ(j.at("bandwidth_kbps").get<double>(), 1990.0);
    EXPECT_EQ(j.at("elapsed_ms").get<int>(), 10000);
    EXPECT_EQ(j.at("texts").at("local_quality").get<std::string>(), "99%");
    EXPECT_EQ(j.at("texts").at("local_errors").get<std::string>(), "8.6");
    EXPECT_EQ(j.at("texts").at("local_send").get<std::string>(), "1.00 Mbps");
}

// The peer receives nothing, so there is no quality to show for either side. The bandwidth is 0
// because nothing arrived at either end.
TEST(CliSummary, QualitiesAreNullWhereThePanelShowsNothing) {
    TStatBlock local;
    local.BytesSent = 1250000.0F; // this host sends, the peer receives nothing
    const nlohmann::json j = SummaryJson(*UpdateSummary(local, TStatBlock{}, 10000)).at("summary");
    EXPECT_TRUE(j.at("local_quality_pct").is_null());
    EXPECT_TRUE(j.at("remote_quality_pct").is_null());
    EXPECT_TRUE(j.at("quality_pct").is_null());
    EXPECT_DOUBLE_EQ(j.at("bandwidth_kbps").get<double>(), 0.0);
    // One JSON object on one line.
    EXPECT_FALSE(Contains(JsonLine(SummaryJson(LossySummary())), "\n"));
}

// The five lines are the duration, this host's sending, its receiving, the total, and the
// receive-buffer drops. 990 kbps prints as 0.99 Mbps.
TEST(CliSummary, TextShowsBothDirectionsWithTheSpeedTexts) {
    const std::vector<std::string> lines = SummaryText(LossySummary());
    ASSERT_EQ(lines.size(), 5U); // the last: receive-buffer drops
    EXPECT_EQ(lines[0], "Summary over 10.00 s");
    EXPECT_TRUE(Contains(lines[1], "sent 1.00 Mbps, peer received 1.00 Mbps, quality 100%, lost 0"))
        << lines[1];
    EXPECT_TRUE(Contains(lines[2], "received 0.99 Mbps, quality 99%, lost 86 (8.6/s)")) << lines[2];
    EXPECT_TRUE(Contains(lines[3], "bandwidth 1.99 Mbps, quality 99%")) << lines[3];
}

// name becomes the test's suffix. hint says whether a line advising a larger receive buffer is
// expected.
struct DropsCase {
    const char* name;
    TCliDrops drops;
    bool hint;
    const char* text; // the summary's drops line
};

class CliDrops : public testing::TestWithParam<DropsCase> {};

// LossySummary lost 86 from the peer to this host and none the other way.
TEST_P(CliDrops, SummaryShowsTheDropsAndSaysWhenTheyExplainTheLoss) {
    // The same drops go into both the JSON and the text form of the summary.
    const DropsCase& c = GetParam();
    const nlohmann::json j = SummaryJson(LossySummary(), c.drops).at("summary");
    // A count that is not known shows up as JSON null, not as 0.
    EXPECT_EQ(j.at("local_rcvbuf_drops"),
              c.drops.Local ? nlohmann::json(*c.drops.Local) : nlohmann::json());
    EXPECT_EQ(j.at("remote_rcvbuf_drops"),
              c.drops.Remote ? nlohmann::json(*c.drops.Remote) : nlohmann::json());
    EXPECT_EQ(j.at("remote_rcvbuf_drops_lower_bound").get<bool>(), c.drops.RemoteLowerBound);
    const std::vector<std::string> lines = SummaryText(LossySummary(), c.drops);
    EXPECT_TRUE(Contains(lines.at(4), c.text)) << lines.at(4);
    // The hint, when present, is a sixth line after the drops line.
    const bool hinted = lines.size() > 5 && Contains(lines.at(5), "raise the receive buffer with "
                                                                  "--recv-buf or the Network "
                                                                  "settings");
    EXPECT_EQ(hinted, c.hint);
    // RcvbufHint returns the hint text on its own, and it is empty exactly when no hint line is
    // shown.
    EXPECT_EQ(RcvbufHint(LossySummary(), c.drops).empty(), !c.hint);
}

// Against the 86 lost packets, drops of 86 or 43 give the hint and drops of 10 do not. A "?" marks
// a count the side did not tell.
INSTANTIATE_TEST_SUITE_P(
    Summary, CliDrops,
    testing::Values(DropsCase{"unknown", {}, false, "this host ?, peer ?"},
                    DropsCase{"all_drops", {86, 0}, true, "this host 86, peer 0"},
                    DropsCase{"half", {43, std::nullopt}, true, "this host 43, peer ?"},
                    DropsCase{"few", {10, 0}, false, "this host 10, peer 0"},
                    // Drops where nothing was lost explain nothing.
                    DropsCase{"peer_without_loss", {0, 50}, false, "this host 0, peer 50"},
                    // Beyond 16 bits; the peer's count told in 16 bits may have wrapped.
                    DropsCase{"wide_and_a_lower_bound",
                              {100'000, 70'000, false, true},
                              true,
                              "this host 100000, peer \u2265 70000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only this host's drops are set. They are printed right-aligned, and the peer's count that was
// not told prints "?".
TEST(CliInterval, DropsShowPerSideAndUnknownAsSuch) {
    TCliInterval interval;
    interval.Local.RcvbufDrops = 12;
    const std::string text = IntervalText(interval);
    EXPECT_TRUE(Contains(text, "drops    12")) << text;
    EXPECT_TRUE(Contains(text, "drops     ?")) << text;
    const nlohmann::json j = IntervalJson(interval).at("interval");
    EXPECT_EQ(j.at("local").at("rcvbuf_drops").get<int>(), 12);
    EXPECT_TRUE(j.at("remote").at("rcvbuf_drops").is_null());
}

TEST(CliInterval, TextAndJsonShowBothSides) {
    TCliInterval interval;
    interval.TimeMs = 2500;
    interval.Local = {10000, 0, 0, 0, true, std::nullopt, {}};
    interval.Remote = {0, 9900, 12, 1, true, std::nullopt, {}};
    const std::string text = IntervalText(interval);
    EXPECT_TRUE(Contains(text, "2.5 s")) << text;
    EXPECT_TRUE(Contains(text, "Local out 10.0 Mbps")) << text;
    EXPECT_TRUE(Contains(text, "in -")) << text;
    EXPECT_TRUE(Contains(text, "Remote out -")) << text;
    EXPECT_TRUE(Contains(text, "in 9.90 Mbps")) << text;
    // These are the peer side's lost and bad counts.
    EXPECT_TRUE(Contains(text, "lost    12 bad   1")) << text;

    const nlohmann::json j = IntervalJson(interval).at("interval");
    EXPECT_EQ(j.at("t_ms").get<int>(), 2500);
    EXPECT_EQ(j.at("local").at("output_kbps").get<int>(), 10000);
    EXPECT_EQ(j.at("remote").at("input_kbps").get<int>(), 9900);
    EXPECT_EQ(j.at("remote").at("lost").get<int>(), 12);
    EXPECT_EQ(j.at("remote").at("bad").get<int>(), 1);
    EXPECT_TRUE(j.at("remote").at("reported").get<bool>());
}

// Delay figures: measured ones in microseconds (ms in the text), unknown
// ones null and "-", never 0.
TEST(CliDelay, IntervalShowsMeasuredFiguresAndUnknownAsSuch) {
    TCliInterval interval;
    TDelayFigures& here = interval.Local.Delay;
    here.Known = true;
    here.Late = 3;
    here.Duplicate = 1;
    // The JSON below shows the second field as the p99 of 2234.5 us, printed as "2.23 ms".
    here.Delay = TDelayQuantiles{1500.0, 2234.5, 4000.0, 900};
    // This is 250.0 in the JSON and "250 us" in the text.
    here.JitterUs = 250.04;
    // The first field is the median, 40123.4 us, printed as "rtt 40.1 ms".
    here.Rtt = TDelayQuantiles{40123.4, 41000.0, 45000.0, 20};
    const std::string text = IntervalText(interval);
    EXPECT_TRUE(Contains(text, "late   3 dup   1 jitter   250 us d99  2.23 ms")) << text;
    EXPECT_TRUE(Contains(text, "rtt 40.1 ms")) << text;
    // The remote side has Known unset, so every one of its delay figures prints "-".
    EXPECT_TRUE(Contains(text, "late   - dup   - jitter        - d99        -")) << text;

    const nlohmann::json j = IntervalJson(interval).at("interval");
    EXPECT_DOUBLE_EQ(j.at("rtt_p50_us").get<double>(), 40123.4);
    EXPECT_DOUBLE_EQ(j.at("local").at("delay_p99_us").get<double>(), 2234.5);
    EXPECT_DOUBLE_EQ(j.at("local").at("jitter_us").get<double>(), 250.0);
    EXPECT_EQ(j.at("local").at("late").get<int>(), 3);
    // Each unknown delay field is null in the JSON, never 0.
    for (const char* key :
         {"late", "duplicate", "jitter_us", "delay_p50_us", "delay_p99_us", "delay_max_us"})
        EXPECT_TRUE(j.at("remote").at(key).is_null()) << key;

    // The round-trip figures come from this host's delay block, so clearing it makes rtt unknown
    // too.
    interval.Local.Delay = {};
    const nlohmann::json none = IntervalJson(interval).at("interval");
    EXPECT_TRUE(none.at("rtt_p50_us").is_null());
    EXPECT_TRUE(Contains(IntervalText(interval), "rtt -"));
}

TEST(CliDelay, SummaryHasBothDirectionsAndSaysWhenThePeerDoesNotReport) {
    TCliDelays delays;
    delays.Local.Known = true;
    delays.Local.Lost = 2;
    delays.Local.Delay = TDelayQuantiles{100.0, 900.0, 1200.0, 5000};
    delays.Local.JitterUs = 30.0;
    delays.Local.Rtt = TDelayQuantiles{40000.0, 42000.0, 50000.0, 70};
    // The empty braces pass no drop counts, so only the delay figures are added.
    const nlohmann::json j = SummaryJson(LossySummary(), {}, delays).at("summary");
    EXPECT_DOUBLE_EQ(j.at("rtt_p99_us").get<double>(), 42000.0);
    EXPECT_DOUBLE_EQ(j.at("local_delay_p99_us").get<double>(), 900.0);
    // The Lost of the local delay block appears as never_arrived.
    EXPECT_EQ(j.at("local_never_arrived").get<int>(), 2);
    EXPECT_TRUE(j.at("remote_delay_p99_us").is_null());
    EXPECT_TRUE(j.at("remote_late").is_null());
    // The remote block is not Known, which is reported as the peer lacking the delay extension.
    EXPECT_FALSE(j.at("peer_delay_extension").get<bool>());

    const std::vector<std::string> lines = SummaryText(LossySummary(), {}, delays);
    const std::string all = [&] {
        std::string a;
        for (const auto& l : lines)
            a += l + "\n";
        return a;
    }();
    // The direction from this host to the peer uses the peer's figures. Those are unknown here, so
    // it prints "-".
    EXPECT_TRUE(Contains(all, "this host -> peer: delay -; late -")) << all;
    // 1200 us prints as "1.2 ms". Late and duplicate counts of 0 print as 0, because this block is
    // Known.
    EXPECT_TRUE(Contains(all,
                         "peer -> this host: delay above the minimum median 100 us, p99 900 "
                         "us, max 1.2 ms, jitter 30 us; late 0, duplicates 0, never arrived 2"))
        << all;
    EXPECT_TRUE(Contains(all, "round trip: median 40 ms, p99 42 ms, max 50 ms (70 samples)"))
        << all;
    EXPECT_TRUE(Contains(all, "the peer does not report delay")) << all;
    // Without delay figures (view mode) the summary is as before.
    EXPECT_FALSE(SummaryJson(LossySummary()).at("summary").contains("rtt_p50_us"));
}

TEST(CliLookup, ListsEveryCopyOrSaysNoneAnswered) {
    // An empty list gives a single line that says nobody answered.
    EXPECT_EQ(LookupText({}), std::vector<std::string>{"No copy answered the lookup"});
    const std::vector<TCliFound> found{{"198.18.0.2", 2222}, {"198.18.0.3", 2222}};
    const std::vector<std::string> lines = LookupText(found);
    // The count line comes first, then one indented line for each copy that answered, in order.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "2 copies answered:");
    EXPECT_EQ(lines[2], "  198.18.0.3 port 2222");
    const nlohmann::json j = LookupJson(found).at("lookup");
    EXPECT_EQ(j.at("count").get<int>(), 2);
    EXPECT_EQ(j.at("found").at(1).at("address").get<std::string>(), "198.18.0.3");
}

} // namespace
