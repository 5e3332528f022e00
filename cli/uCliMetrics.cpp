// SPDX-License-Identifier: GPL-3.0-or-later
#include "uCliMetrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "uReportModel.h"

// Add walks the take in report order, each report compared with the one before it, which is kept
// in m_last from one call to the next; takes must therefore come in the order the engine produced
// them. The totals gain only differences between consecutive reports, never absolute counter
// values.
void TMetricsCounters::Add(std::span<const TbNReport> reports,
                           std::span<const TbNRcvbufDrops> drops, bool first,
                           const std::string& peer, std::span<const TbNWideCounts> wide) {
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const TbNReport& r = reports[i];
        // Where wide is shorter than reports, the remaining reports get a value-initialized
        // record, and their Known flags decide whether the narrow counters are used instead.
        const TbNWideCounts w = i < wide.size() ? wide[i] : TbNWideCounts{};
        // After a reset the first report is the new baseline, as the
        // graphs take it: what came between the reset and it (one report
        // interval at most) is not counted.
        if (first && i == 0) {
            m_last.reset();
            m_lastDrops.reset();
        }
        // The first report after construction or a reset only becomes the baseline; nothing is
        // added for it.
        if (m_last) {
            // Unsigned subtraction takes the difference modulo the counter's width, so a counter
            // that wrapped once between reports still adds the right amount: last 4294967000, now
            // 200 gives 496.
            m_totals.OtherBytes += r.BytesFromOthers - m_last->BytesFromOthers;
            // The wide pair is used only when this record and the previous one both know it;
            // otherwise the narrow pair is used, so the two kinds of counter are never subtracted
            // from each other.
            if (w.BytesKnown && m_lastWide.BytesKnown) {
                // All received bytes of the take are booked under the one peer given; operator[]
                // starts a new peer's entry at zero.
                m_totals.ReceivedBytes[peer] += w.BytesReceived - m_lastWide.BytesReceived;
                m_totals.SentBytes += w.BytesSent - m_lastWide.BytesSent;
            } else {
                m_totals.ReceivedBytes[peer] += r.BytesReceived - m_last->BytesReceived;
                m_totals.SentBytes += r.BytesSent - m_last->BytesSent;
            }
            // A count that went back is a counter that was not reset with
            // the others (or a late datagram): not counted, as the graphs do.
            if (w.LostKnown && m_lastWide.LostKnown) {
                // Casting the 64-bit difference to signed makes a counter that went back negative,
                // so it is skipped instead of adding a huge unsigned value.
                const auto lost = static_cast<std::int64_t>(w.Lost - m_lastWide.Lost);
                if (lost > 0)
                    m_totals.Lost += static_cast<std::uint64_t>(lost);
            } else {
                // A 16-bit count that went back wraps to a large difference. Last 65530 and now 4
                // gives 10 losses across the wrap, while last 10 and now 7 gives 65533, which is
                // counted only if it does not exceed kLostBackward.
                const auto lost = static_cast<std::uint16_t>(r.Lost - m_last->Lost);
                if (lost <= kLostBackward)
                    m_totals.Lost += lost;
            }
            if (w.BadKnown && m_lastWide.BadKnown) {
                const auto bad = static_cast<std::int64_t>(w.Bad - m_lastWide.Bad);
                if (bad > 0)
                    m_totals.Bad += static_cast<std::uint64_t>(bad);
            } else {
                const auto bad = static_cast<std::uint16_t>(r.Bad - m_last->Bad);
                if (bad <= kLostBackward)
                    m_totals.Bad += bad;
            }
        }
        // Both baselines move on even when a difference was skipped, so the next report is
        // compared with this one.
        m_last = r;
        m_lastWide = w;
        // Drop counts keep their own baseline. An unknown entry leaves that baseline as it was, so
        // the next known entry is compared across the gap.
        if (i < drops.size() && drops[i].Known) {
            if (m_lastDrops)
                m_totals.RcvbufDrops += DropsBetween(*m_lastDrops, drops[i]).value_or(0);
            m_lastDrops = drops[i];
        }
    }
}

// AddDelay uses its own baseline, m_lastFigures, apart from Add's, so the two calls for one take
// can come in either order.
void TMetricsCounters::AddDelay(std::span<const TbNDelayRecord> records, bool first,
                                const std::string& peer) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TbNDelayRecord& r = records[i];
        if (first && i == 0)
            m_lastFigures.reset();
        // An unmeasured record breaks the chain: the next measured record becomes a new baseline
        // instead of being compared across the gap.
        if (!r.Known) {
            m_lastFigures.reset();
            continue;
        }
        const TbNExtFigures& f = r.Figures;
        // 64-bit running counters: one that went back was reset and is the
        // new baseline.
        if (m_lastFigures && f.Received >= m_lastFigures->Received &&
            f.Late >= m_lastFigures->Late && f.Duplicate >= m_lastFigures->Duplicate) {
            m_totals.ReceivedDatagrams[peer] += f.Received - m_lastFigures->Received;
            // value_or(0) sets the optional at the first measured difference. From then on
            // MetricsText prints the family.
            m_totals.Late = m_totals.Late.value_or(0) + (f.Late - m_lastFigures->Late);
            m_totals.Duplicate =
                m_totals.Duplicate.value_or(0) + (f.Duplicate - m_lastFigures->Duplicate);
        } else {
            // Even a baseline marks the figures as measured. The peer's entry and Late and
            // Duplicate become present at zero, so their families appear from the first measured
            // record. try_emplace leaves an existing count untouched.
            m_totals.ReceivedDatagrams.try_emplace(peer, 0);
            m_totals.Late = m_totals.Late.value_or(0);
            m_totals.Duplicate = m_totals.Duplicate.value_or(0);
        }
        m_lastFigures = f;
    }
}

namespace {

// An empty unit string drops the # UNIT line. The TYPE and HELP lines are always written.
void Family(std::string& text, const char* name, const char* type, const char* unit,
            const char* help) {
    text += std::string("# TYPE ") + name + " " + type + "\n";
    if (unit[0] != '\0')
        text += std::string("# UNIT ") + name + " " + unit + "\n";
    text += std::string("# HELP ") + name + " " + help + "\n";
}

// labels must already carry their braces; when it is empty, the sample has no label set.
void Sample(std::string& text, const std::string& name, std::uint64_t value,
            const std::string& labels = {}) {
    text += name + labels + " " + std::to_string(value) + "\n";
}

} // namespace

// Family names carry no _total suffix, while their counter samples do, as OpenMetrics requires.
// The received-datagram, late and duplicate families are left out entirely until the delay figures
// have been measured. Every other family is always printed, with zeros if need be.
std::string MetricsText(const TMetricsTotals& t) {
    std::string text;
    Family(text, "ravelox_received_bytes", "counter", "bytes",
           "Bytes of data datagrams received from the peer, per peer address.");
    // With no peer booked yet, the family header is printed with no samples. The peer text goes
    // into the label as it stands.
    for (const auto& [peer, bytes] : t.ReceivedBytes)
        Sample(text, "ravelox_received_bytes_total", bytes, "{peer=\"" + peer + "\"}");
    if (!t.ReceivedDatagrams.empty()) {
        Family(text, "ravelox_received_datagrams", "counter", "",
               "Data datagrams received from the peer, each counted once, per peer address.");
        for (const auto& [peer, count] : t.ReceivedDatagrams)
            Sample(text, "ravelox_received_datagrams_total", count, "{peer=\"" + peer + "\"}");
    }
    Family(text, "ravelox_received_other_bytes", "counter", "bytes",
           "Bytes received from senders other than the accepted peer.");
    Sample(text, "ravelox_received_other_bytes_total", t.OtherBytes);
    Family(text, "ravelox_sent_bytes", "counter", "bytes", "Bytes of data datagrams sent.");
    Sample(text, "ravelox_sent_bytes_total", t.SentBytes);
    Family(text, "ravelox_lost_datagrams", "counter", "",
           "Datagrams lost on the way here, by gaps in the sequence numbers.");
    Sample(text, "ravelox_lost_datagrams_total", t.Lost);
    if (t.Late) {
        Family(text, "ravelox_late_datagrams", "counter", "",
               "Datagrams that arrived after one with a higher sequence number.");
        Sample(text, "ravelox_late_datagrams_total", *t.Late);
    }
    if (t.Duplicate) {
        Family(text, "ravelox_duplicate_datagrams", "counter", "",
               "Datagrams that arrived a second time.");
        Sample(text, "ravelox_duplicate_datagrams_total", *t.Duplicate);
    }
    Family(text, "ravelox_bad_datagrams", "counter", "",
           "Datagrams received with a bad checksum or check pattern.");
    Sample(text, "ravelox_bad_datagrams_total", t.Bad);
    Family(text, "ravelox_rcvbuf_drops", "counter", "",
           "Datagrams this host's socket dropped because its receive buffer was full.");
    Sample(text, "ravelox_rcvbuf_drops_total", t.RcvbufDrops);
    Family(text, "ravelox_obeyed_datagrams", "counter", "",
           "Datagrams from other hosts whose sender the allow list lets through: obeyed, "
           "answered and counted.");
    Sample(text, "ravelox_obeyed_datagrams_total", t.ObeyedDatagrams);
    Family(text, "ravelox_refused_datagrams", "counter", "",
           "Datagrams from senders the allow list refuses: never obeyed, answered or adopted.");
    Sample(text, "ravelox_refused_datagrams_total", t.RefusedDatagrams);
    Family(text, "ravelox_sending", "gauge", "", "1 while this copy sends, else 0.");
    Sample(text, "ravelox_sending", t.Sending ? 1 : 0);
    Family(text, "ravelox_send_rate_bits_per_second", "gauge", "bits_per_second",
           "The send rate asked of this copy.");
    // A negative rate becomes 0. Widening to 64 bits before the multiplication keeps large rates
    // from overflowing: 1500 kbps gives 1500000.
    Sample(text, "ravelox_send_rate_bits_per_second",
           static_cast<std::uint64_t>(t.SpeedKbps > 0 ? t.SpeedKbps : 0) * 1000U);
    text += "# EOF\n";
    return text;
}

// A reader of PATH sees either the old file or the new one, because rename replaces it in one
// step. The answer is empty on success, otherwise the problem as text.
std::string WriteMetricsFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr)
        return "cannot write '" + temporary + "': " + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose is checked as well, since buffered data can fail to reach the file only when it is
    // flushed.
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        // On failure the temporary file is removed and PATH keeps its previous content.
        std::remove(temporary.c_str());
        return "writing '" + temporary + "' failed";
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is captured first because remove may overwrite it.
        const std::string problem = std::strerror(errno);
        std::remove(temporary.c_str());
        return "cannot rename '" + temporary + "' to '" + path + "': " + problem;
    }
    return {};
}
