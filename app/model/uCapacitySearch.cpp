// SPDX-License-Identifier: GPL-3.0-or-later
#include "uCapacitySearch.h"

#include <algorithm>

// srNotSettled and any value outside the enum both yield "not_settled".
const char* SearchResultName(tSearchResult result) {
    switch (result) {
    case srRunning:
        return "running";
    case srFound:
        return "found";
    case srAtMax:
        return "at_max";
    case srNoRateHeld:
        return "no_rate_held";
    case srBufferBound:
        return "buffer_bound";
    case srSenderLimited:
        return "sender_limited";
    case srNotSettled:
        break;
    }
    return "not_settled";
}

// The lowest rate is raised to at least 1 kbit/s so that doubling can leave it, and the highest to
// at least that lowest; the first step runs at the lowest rate. For example, (0, 0) gives min 1,
// max 1, rate 1.
TCapacitySearch::TCapacitySearch(std::int32_t minKbps, std::int32_t maxKbps, double tolerance)
    : m_min(std::max(minKbps, 1)), m_max(std::max(maxKbps, std::max(minKbps, 1))),
      m_tolerance(tolerance), m_rate(m_min) {}

// Ignored once the search has settled. Every outcome counts as a step, including the two that end
// the search at once; a held or lost step records the current rate, and then Next picks the
// following rate or the result.
void TCapacitySearch::Report(tStepOutcome outcome) {
    if (!Running())
        return;
    ++m_steps;
    switch (outcome) {
    case soBufferBound:
        m_result = srBufferBound;
        return;
    case soSenderLimited:
        m_result = srSenderLimited;
        return;
    case soHeld:
        m_held = m_rate;
        break;
    case soLost:
        m_failed = m_rate;
        break;
    }
    Next();
}

void TCapacitySearch::Stop() {
    if (Running())
        m_result = srNotSettled;
}

// While nothing has failed, every outcome so far was soHeld, so m_held is set here. With min 100
// and max 1000 the ramp runs 100, 200, 400, 800, 1000; if 1000 holds, the result is srAtMax.
void TCapacitySearch::Next() {
    if (!m_failed) {
        // The ramp: double until a step fails; the highest rate allowed is
        // tried once.
        if (*m_held >= m_max) {
            m_result = srAtMax;
            return;
        }
        // The doubling is done in 64 bits so that a held rate near the int32 limit cannot overflow
        // before it is capped at m_max.
        m_rate = static_cast<std::int32_t>(std::min<std::int64_t>(2LL * *m_held, m_max));
        return;
    }
    // A failure with nothing held means the very first step, at m_min, lost too much.
    if (!m_held) {
        // The ramp starts at the lowest rate: it lost too much already.
        m_result = srNoRateHeld;
        return;
    }
    const std::int32_t low = *m_held;
    const std::int32_t high = *m_failed;
    // Bisection between the bounds: with 800 held, 1000 failed and tolerance 0.02, the gap of 200
    // exceeds 16, so the next rate is 900.
    if (high - low <= m_tolerance * low) {
        m_result = srFound;
        return;
    }
    m_rate = low + (high - low) / 2;
}

// The arrived rate is converted back to a datagram count: 1000 kbit/s is 125000 B/s, over 3000 ms
// that is 375000 B, and at length 1250 it gives 300 datagrams. Lost is floored at 0 because late
// datagrams can make it negative. Drops are capped at lost so that channel loss is never negative:
// lost 10, drops 4, received 990 gives 0.6 % channel loss and 0.4 % drops. The checks run in
// order, with the sender limit first; a step in which nothing arrived counts as lost.
TStepJudgement JudgeStep(const TStepFigures& f, double maxLossPct) {
    TStepJudgement judgement;
    const double received =
        f.Length > 0 ? f.ArrivedKbps * 1000.0 / 8.0 * f.ElapsedMs / 1000.0 / f.Length : 0.0;
    const double lost = static_cast<double>(std::max<std::int64_t>(f.Lost, 0));
    const double drops = std::min<double>(f.RcvbufDrops.value_or(0), lost);
    const double total = lost + received;
    if (total > 0.0) {
        judgement.ChannelLossPct = (lost - drops) / total * 100.0;
        judgement.DropsPct = drops / total * 100.0;
    }
    if (f.SentKbps < kSenderShare * f.RateKbps)
        judgement.Outcome = soSenderLimited;
    else if (judgement.DropsPct > maxLossPct)
        judgement.Outcome = soBufferBound;
    else if (judgement.ChannelLossPct > maxLossPct || received <= 0.0)
        judgement.Outcome = soLost;
    else
        judgement.Outcome = soHeld;
    return judgement;
}

// Each direction that is asked for gets a search over the same bounds. With neither direction, the
// run is not running.
TCapacityRun::TCapacityRun(const TSearchSettings& settings, std::uint32_t nowMs)
    : m_settings(settings), m_start(nowMs), m_phaseStart(nowMs) {
    if (settings.Local)
        m_searches[0].emplace(settings.MinKbps, settings.MaxKbps);
    if (settings.Remote)
        m_searches[1].emplace(settings.MinKbps, settings.MaxKbps);
    m_running = settings.Local || settings.Remote;
}

std::array<std::optional<std::int32_t>, 2> TCapacityRun::Rates() const {
    std::array<std::optional<std::int32_t>, 2> rates;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (m_searches[i])
            rates[i] = m_searches[i]->Running() ? std::optional(m_searches[i]->Rate())
                                                : m_searches[i]->Held();
    }
    return rates;
}

void TCapacityRun::Stop() {
    for (auto& search : m_searches) {
        if (search)
            search->Stop();
    }
    m_running = false;
}

namespace {

// A later snapshot of the same statistics never has less of anything.
bool WentBack(const TSearchSnapshot& base, const TSearchSnapshot& now) {
    // Any decrease means the statistics restarted between the two snapshots.
    return now.LocalTimeMs < base.LocalTimeMs || now.RemoteTimeMs < base.RemoteTimeMs ||
           now.LocalSent < base.LocalSent || now.LocalReceived < base.LocalReceived ||
           now.LocalLost < base.LocalLost || now.RemoteSent < base.RemoteSent ||
           now.RemoteReceived < base.RemoteReceived || now.RemoteLost < base.RemoteLost;
}

// The result is unknown when either end is unknown. If both counters are wide, a backward move
// counts as 0 and the value is capped at 32 bits. Otherwise the difference is taken modulo 65536:
// base 65530 and now 4 give 10.
std::optional<std::uint32_t> StepDrops(const std::optional<TDropCounter>& base,
                                       const std::optional<TDropCounter>& now) {
    if (!base || !now)
        return std::nullopt;
    if (base->Wide && now->Wide)
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(
            now->Count >= base->Count ? now->Count - base->Count : 0, 0xFFFFFFFFU));
    // The counter wraps at 16 bits.
    return static_cast<std::uint16_t>(now->Count - base->Count);
}

// Bytes times 8 divided by milliseconds is bits per millisecond, which equals kbit/s. A zero span
// yields 0.
double Kbps(double bytes, std::uint32_t ms) {
    return ms == 0 ? 0.0 : bytes * 8.0 / ms;
}

} // namespace

// The order is: wait for the peer, check the time limit, detect a restart, settle, then measure.
// Time differences are unsigned, so a wrapping millisecond clock still gives correct spans.
bool TCapacityRun::Poll(std::uint32_t nowMs, const TSearchSnapshot& snapshot) {
    if (!m_running)
        return false;
    m_peerSeen = m_peerSeen || snapshot.PeerHeard;
    if (!m_peerSeen) {
        if (nowMs - m_start < m_settings.AnswerMs)
            return true;
        m_noPeer = true;
        Stop();
        return false;
    }
    if (nowMs - m_start >= m_settings.TimeLimitMs) {
        Stop();
        return false;
    }
    // Settling starts again from this poll, so the next base is taken only after SettleMs.
    if (!snapshot.Counting || (m_measuring && WentBack(m_base, snapshot))) {
        // Restarted under the step: settle and measure again.
        m_measuring = false;
        m_phaseStart = nowMs;
    }
    if (!m_measuring) {
        if (nowMs - m_phaseStart >= m_settings.SettleMs) {
            m_base = snapshot;
            m_measuring = true;
            m_phaseStart = nowMs;
        }
        return true;
    }
    // The step's span runs from the poll that took the base.
    const std::uint32_t spanMs = nowMs - m_phaseStart;
    if (spanMs < m_settings.StepMs)
        return true;
    m_last = {};
    for (std::size_t i = 0; i < m_searches.size(); ++i) {
        if (!m_searches[i] || !m_searches[i]->Running())
            continue;
        const bool local = i == 0;
        // Each side's rates over the report time its figures cover; the
        // wall-clock span where a side reported nothing in the step.
        const auto reported = [spanMs](std::uint32_t now, std::uint32_t base) {
            // A side whose report time did not advance falls back to the wall-clock span, so Kbps
            // never divides by zero.
            return now > base ? now - base : spanMs;
        };
        const std::uint32_t localMs = reported(snapshot.LocalTimeMs, m_base.LocalTimeMs);
        const std::uint32_t remoteMs = reported(snapshot.RemoteTimeMs, m_base.RemoteTimeMs);
        TStepFigures f;
        f.RateKbps = m_searches[i]->Rate();
        // In the local direction this host sends and the peer receives, so the arrival, loss and
        // drop figures come from the remote side; the remote direction is the reverse.
        f.SentKbps = local ? Kbps(snapshot.LocalSent - m_base.LocalSent, localMs)
                           : Kbps(snapshot.RemoteSent - m_base.RemoteSent, remoteMs);
        f.ArrivedKbps = local ? Kbps(snapshot.RemoteReceived - m_base.RemoteReceived, remoteMs)
                              : Kbps(snapshot.LocalReceived - m_base.LocalReceived, localMs);
        f.Lost =
            local ? snapshot.RemoteLost - m_base.RemoteLost : snapshot.LocalLost - m_base.LocalLost;
        f.RcvbufDrops = local ? StepDrops(m_base.RemoteDrops, snapshot.RemoteDrops)
                              : StepDrops(m_base.LocalDrops, snapshot.LocalDrops);
        f.Length = m_settings.Lengths[i];
        f.ElapsedMs = local ? remoteMs : localMs; // the receiver's, as its lost count
        const TStepJudgement judgement = JudgeStep(f, m_settings.MaxLossPct);
        m_last[i].emplace(f, judgement);
        m_searches[i]->Report(judgement.Outcome);
    }
    ++m_step;
    m_measuring = false;
    m_phaseStart = nowMs;
    // After each measured step a new settle phase begins, because the rates may have changed.
    m_running =
        (m_searches[0] && m_searches[0]->Running()) || (m_searches[1] && m_searches[1]->Running());
    return m_running;
}
