// SPDX-License-Identifier: GPL-3.0-or-later
#include "uPanelRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "uReportModel.h"
#include "uSpeedStr.h"

std::int32_t ClampSpeed(std::int64_t kbps) {
    // Clamping in 64 bits before narrowing means a huge or negative request never wraps into the
    // 32-bit range.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(kbps, kMinSpeed, kMaxSpeed));
}

std::int32_t PositionToSpeed(int position) {
    const int p = std::clamp(position, 0, kSpeedPositions);
    // For example, position 1000 gives 100 × 10 = 1000 kbit/s, and position 3000 gives 100000.
    return static_cast<std::int32_t>(std::lround(100.0 * std::pow(10.0, p / 1000.0)));
}

int SpeedToPosition(std::int64_t kbps) {
    // ClampSpeed keeps log10 away from zero. Speeds below 100 kbit/s give negative positions,
    // which are clamped to 0. For example, 1000 gives log10(10) × 1000 = 1000.
    const double position = 1000.0 * std::log10(ClampSpeed(kbps) * 0.01);
    return static_cast<int>(
        std::clamp(std::lround(position), 0L, static_cast<long>(kSpeedPositions)));
}

std::int32_t SpeedAfterStep(std::int64_t currentKbps, int before, int after) {
    if (before == after)
        return ClampSpeed(currentKbps);
    return PositionToSpeed(after);
}

int PacketSizeIndex(std::int32_t size) {
    // For example, 300 returns index 2 (512), and 2000 returns the last index, 4.
    for (std::size_t i = 0; i < PacketSizes.size(); ++i)
        if (PacketSizes[i] >= size)
            return static_cast<int>(i);
    return static_cast<int>(PacketSizes.size() - 1);
}

std::int32_t IntervalMin(std::int32_t timerPeriod) {
    return std::clamp(timerPeriod, kTimerPeriodMin, kTimerPeriodMax);
}

std::int32_t ClampInterval(std::int32_t ms, std::int32_t timerPeriod) {
    return std::clamp(ms, IntervalMin(timerPeriod), kIntervalMax);
}

TCfgOpt ClampTimingOptions(const TCfgOpt& options) {
    TCfgOpt o = options;
    // The timer period is clamped first because the minimum of both intervals depends on it.
    o.TimerPeriod = std::clamp(o.TimerPeriod, kTimerPeriodMin, kTimerPeriodMax);
    o.InfoTime = ClampInterval(o.InfoTime, o.TimerPeriod);
    o.ViewTime = ClampInterval(o.ViewTime, o.TimerPeriod);
    o.GraphTime = std::clamp(o.GraphTime, kGraphTimeMin, kGraphTimeMax);
    return o;
}

std::string SpeedResToStr64(std::int64_t rate) {
    if (rate <= std::numeric_limits<std::int32_t>::max())
        return SpeedResToStr(static_cast<std::int32_t>(std::max<std::int64_t>(rate, 0)));
    // Above 2^31 bytes per second every text takes the branch without
    // decimals.
    const double mbps = static_cast<double>(rate) * 8.0 / 1000.0 / 1000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f ", mbps);
    return text + Str_Mbps + "  ";
}

std::string FormatDuration(std::uint64_t ms) {
    // The milliseconds part is split off but not shown.
    return FormatElapsed(SplitElapsed(ms));
}
