// SPDX-License-Identifier: GPL-3.0-or-later
#include "uSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "uPanelRules.h"

namespace {

// Rates far beyond any link (or a garbage total) must not overflow the
// conversion to the text function's 64-bit argument.
std::int64_t ClampToInt64(double value) {
    // 9.0e18 stays under the largest int64 (about 9.22e18), so converting it or anything smaller
    // is defined.
    constexpr double kMax = 9.0e18;
    // The negated test also sends NaN, zero and negative values to 0.
    if (!(value > 0.0))
        return 0;
    return value >= kMax ? static_cast<std::int64_t>(kMax) : static_cast<std::int64_t>(value);
}

// One direction's figures; an empty text means the box gets no figure.
struct TDirection {
    double Quality = 1.0;
    std::string QualityText;
    std::string ErrorsText;
    double LostPerSecond = 0.0;
};

// One direction: `lost` counted by the receiver, `sent` the sender's rate,
// `received` the receiver's rate.
TDirection Direction(std::int64_t lost, double sent, double received, std::uint32_t elapsedMs) {
    TDirection d;
    if (lost != 0) {
        // elapsedMs is never 0 here because UpdateSummary answers nothing first; e.g. 50 lost over
        // 10000 ms gives 5 per second, text "5".
        d.LostPerSecond = static_cast<double>(lost) / elapsedMs * 1000.0;
        d.ErrorsText = FormatGeneral3(d.LostPerSecond);
        if (sent > 0.0) {
            // Above 0.999 (counter skew may even give more than 1) the three
            // digits would round up to 100 although packets were lost.
            d.Quality = std::min(received / sent, kQualityWithLosses);
            d.QualityText = FormatGeneral3(d.Quality * 100.0) + "%";
        } else {
            // Losses were counted but the sender reported nothing sent: quality 0 and no quality
            // text.
            d.Quality = 0.0;
        }
    } else {
        d.Quality = 1.0;
        // No losses means full quality, but the text shows only once something was received.
        if (received > 0.0)
            d.QualityText = "100%";
    }
    return d;
}

TDirection Direction(std::int64_t lost, double sent, double received, std::uint32_t elapsedMs,
                     bool lowerBound) {
    TDirection d = Direction(lost, sent, received, elapsedMs);
    // Never a figure that looks exact, not even a missing one.
    if (lowerBound)
        d.ErrorsText = kLowerBoundPrefix + (d.ErrorsText.empty() ? "0" : d.ErrorsText);
    return d;
}

} // namespace

std::string FormatGeneral3(double value) {
    char text[32];
    // %.3g keeps three significant digits: 99.9 gives "99.9", 1234 gives "1.23e+03".
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::optional<TSummary> UpdateSummary(const TStatBlock& local, const TStatBlock& remote,
                                      std::uint32_t elapsedMs) {
    return UpdateSummary(local, remote, elapsedMs, elapsedMs);
}

std::optional<TSummary> UpdateSummary(const TStatBlock& local, const TStatBlock& remote,
                                      std::uint32_t elapsedMs, std::uint32_t remoteElapsedMs) {
    // A zero span would divide by zero in every rate below.
    if (elapsedMs == 0)
        return std::nullopt;
    if (remoteElapsedMs == 0)
        remoteElapsedMs = elapsedMs;
    TSummary s;
    s.ElapsedMs = elapsedMs;
    const double e = elapsedMs;
    const double re = remoteElapsedMs;
    // Bytes per second: 5000000 bytes over 10000 ms gives 500000.
    s.LS = local.BytesSent / e * 1000.0;
    s.LR = local.BytesReceived / e * 1000.0;
    s.RS = remote.BytesSent / re * 1000.0;
    s.RR = remote.BytesReceived / re * 1000.0;

    // Negative, NaN or huge rates reach the text function as 0 or the cap.
    s.LSAvrgSpd = SpeedResToStr64(ClampToInt64(s.LS));
    s.LRAvrgSpd = SpeedResToStr64(ClampToInt64(s.RR));
    s.RSAvrgSpd = SpeedResToStr64(ClampToInt64(s.RS));
    s.RRAvrgSpd = SpeedResToStr64(ClampToInt64(s.LR));

    s.LocalLost = local.Lost;
    s.RemoteLost = remote.Lost;
    s.LocalLostLowerBound = local.LostLowerBound;
    s.RemoteLostLowerBound = remote.LostLowerBound;
    // Peer to this host uses the losses counted here and the peer's send rate against this host's
    // receive rate, over the Local span; the other direction uses the Remote span.
    const TDirection toHere = Direction(local.Lost, s.RS, s.LR, elapsedMs, local.LostLowerBound);
    const TDirection toPeer =
        Direction(remote.Lost, s.LS, s.RR, remoteElapsedMs, remote.LostLowerBound);
    s.QL = toHere.Quality;
    s.LQuality = toHere.QualityText;
    s.LErrors = toHere.ErrorsText;
    s.LocalLostPerSecond = toHere.LostPerSecond;
    s.QR = toPeer.Quality;
    s.RQuality = toPeer.QualityText;
    s.RErrors = toPeer.ErrorsText;
    s.RemoteLostPerSecond = toPeer.LostPerSecond;

    s.Bandwidth = s.LR + s.RR;
    if (s.Bandwidth > 0.0)
        s.BandwidthText = SpeedResToStr64(ClampToInt64(std::round(s.Bandwidth)));
    // E.g. QL 0.99 and QR 0.999 give 98.901, text "98.9%"; a quality of 0 or -1 leaves the text
    // empty.
    s.Quality = (s.LR > 0.0 || s.RR > 0.0) ? s.QL * s.QR * 100.0 : -1.0;
    if (s.Quality > 0.0)
        s.QualityText = FormatGeneral3(s.Quality) + "%";
    return s;
}
