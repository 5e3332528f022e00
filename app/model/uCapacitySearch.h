// SPDX-License-Identifier: GPL-3.0-or-later
// The capacity search of one direction: the highest rate whose channel loss
// stays at or under a threshold. An exponential ramp from the lowest rate
// doubles until a step fails (or the highest rate held), then a binary
// search between the highest rate that held and the lowest that failed
// narrows them to within a tolerance (2 %) of each other, as the throughput
// search of RFC 2544 does. The caller runs each step on the channel and
// reports its outcome; this class only decides the next rate. No clock, no
// sockets: the CLI drives it, and a test drives it with a simulated channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

enum tStepOutcome : int {
    soHeld = 0,          // the channel loss stayed at or under the threshold
    soLost = 1,          // more channel loss than the threshold
    soBufferBound = 2,   // a receiving socket dropped datagrams: the step tells nothing
    soSenderLimited = 3, // the sender did not reach the rate asked
};

enum tSearchResult : int {
    srRunning = 0,
    srFound = 1,         // capacity within the tolerance
    srAtMax = 2,         // the highest rate allowed held: the capacity is at least that
    srNoRateHeld = 3,    // already the lowest rate lost too much
    srBufferBound = 4,   // a step was spoiled by receive-buffer drops
    srSenderLimited = 5, // the sender (for the remote direction: the peer) could not send the rate
    srNotSettled = 6,    // stopped (time limit, signal) before the search settled
};

const char* SearchResultName(tSearchResult result); // "found", "at_max", ...

class TCapacitySearch final {
public:
    // Rates in kbit/s; tolerance as a share (0.02: within 2 %).
    TCapacitySearch(std::int32_t minKbps, std::int32_t maxKbps, double tolerance = 0.02);

    // The rate the next step runs at; meaningful while Running().
    std::int32_t Rate() const { return m_rate; }
    bool Running() const { return m_result == srRunning; }
    void Report(tStepOutcome outcome);
    // Ends a search that is still running: not settled.
    void Stop();

    tSearchResult Result() const { return m_result; }
    // The highest rate that held so far (the capacity once found).
    std::optional<std::int32_t> Held() const { return m_held; }
    // The lowest rate that lost too much so far.
    std::optional<std::int32_t> Failed() const { return m_failed; }
    std::uint32_t Steps() const { return m_steps; }

private:
    void Next();

    std::int32_t m_min = 0;
    std::int32_t m_max = 0;
    double m_tolerance = 0.02;
    std::int32_t m_rate = 0;
    std::optional<std::int32_t> m_held;
    std::optional<std::int32_t> m_failed;
    std::uint32_t m_steps = 0;
    tSearchResult m_result = srRunning;
};

// A sender that sends less than this share of the rate asked is limited.
inline constexpr double kSenderShare = 0.9;

// What one direction did in one step, from the statistics of the step.
struct TStepFigures {
    std::int32_t RateKbps = 0;                // asked of the sender
    double SentKbps = 0.0;                    // what the sender reported sending
    double ArrivedKbps = 0.0;                 // what the receiver reported receiving
    std::int64_t Lost = 0;                    // datagrams the receiver counted lost
    std::optional<std::uint32_t> RcvbufDrops; // of those, the receiving socket's own
    std::int32_t Length = 0;                  // the sender's datagram length
    std::uint32_t ElapsedMs = 0;              // the statistics time the figures cover
};

struct TStepJudgement {
    tStepOutcome Outcome = soHeld;
    double ChannelLossPct = 0.0; // lost but for the socket's own drops / all, per cent
    double DropsPct = 0.0;       // the socket's own drops / all, per cent
};

// A step held when the channel loss (sequence gaps less the receiving
// socket's own drops) stays at or under the threshold. Drops above the
// threshold spoil the step (the host, not the channel, lost them); a sender
// below kSenderShare of its rate is limited.
TStepJudgement JudgeStep(const TStepFigures& figures, double maxLossPct);

// Cumulative figures of both sides at one moment, as a window's statistics
// hold them since their last restart: bytes sent and received and datagrams
// counted lost by this host (Local) and as the peer reports itself (Remote),
// the report time those figures cover (ms of report intervals: rates from
// it are not shifted by how the reports fall on the polls), each side's own
// receive-buffer drops (unknown when the side does not report them) and
// whether the peer was heard at all.
//
// A drop counter as read: in 64 bits where the side tells it so, otherwise
// modulo 65536.
struct TDropCounter {
    std::uint64_t Count = 0;
    bool Wide = false;
};

struct TSearchSnapshot {
    std::uint32_t LocalTimeMs = 0;
    std::uint32_t RemoteTimeMs = 0;
    double LocalSent = 0.0;
    double LocalReceived = 0.0;
    std::int64_t LocalLost = 0;
    double RemoteSent = 0.0;
    double RemoteReceived = 0.0;
    std::int64_t RemoteLost = 0;
    std::optional<TDropCounter> LocalDrops;
    std::optional<TDropCounter> RemoteDrops;
    bool PeerHeard = false;
    // False while a side's statistics restarted and do not count yet (the
    // reports right after a restart only set the clock): no step is measured
    // across that.
    bool Counting = true;
};

struct TSearchSettings {
    bool Local = true;  // this host -> peer
    bool Remote = true; // peer -> this host
    double MaxLossPct = 0.1;
    std::uint32_t StepMs = 3000;
    std::uint32_t SettleMs = 1000;
    std::uint32_t TimeLimitMs = 120'000;
    std::uint32_t AnswerMs = 5000; // the peer must be heard within this
    std::int32_t MinKbps = 100;
    std::int32_t MaxKbps = 1'000'000;
    std::int32_t Lengths[2] = {1450, 1450}; // datagram lengths, local and remote
};

// Runs the searches of one or both directions from snapshots polled at any
// pace (the desktop program's view tick): settles after each change of rate,
// measures over the step time from the differences of two snapshots, judges
// each direction and moves its search on. A snapshot whose figures went back
// or do not count yet (the statistics restarted) starts the settling again. Index 0 is the
// local direction, 1 the remote one.
class TCapacityRun final {
public:
    TCapacityRun(const TSearchSettings& settings, std::uint32_t nowMs);

    // One poll; answers whether the run goes on. Rates() then holds the rate
    // each direction must send at from now on.
    bool Poll(std::uint32_t nowMs, const TSearchSnapshot& snapshot);
    // Ends the searches still running (not settled).
    void Stop();
    bool Running() const { return m_running; }
    // The rate of each direction: the search's while it runs, then the
    // highest rate that held (so that the other direction's step is not cut
    // by a stop of sending); empty where not searched or nothing held.
    std::array<std::optional<std::int32_t>, 2> Rates() const;

    const std::optional<TCapacitySearch>& Search(int direction) const {
        return m_searches[static_cast<std::size_t>(direction)];
    }
    // The step judged last, per direction (empty where it judged none).
    using TStep = std::optional<std::pair<TStepFigures, TStepJudgement>>;
    const std::array<TStep, 2>& LastStep() const { return m_last; }
    std::uint32_t StepCount() const { return m_step; }
    // The peer was not heard within AnswerMs.
    bool NoPeer() const { return m_noPeer; }

private:
    TSearchSettings m_settings;
    std::array<std::optional<TCapacitySearch>, 2> m_searches;
    std::array<TStep, 2> m_last;
    TSearchSnapshot m_base;
    std::uint32_t m_start = 0;
    std::uint32_t m_phaseStart = 0;
    std::uint32_t m_step = 0;
    bool m_measuring = false;
    bool m_running = true;
    bool m_peerSeen = false;
    bool m_noPeer = false;
};
