// SPDX-License-Identifier: GPL-3.0-or-later
#include "uDelayLog.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Open writes this as the first line of every file, and ReadDelayLog skips it because it starts
// with '#'. Its column order is the order FormatDelayLogLine writes and ParseDelayLogLine reads.
constexpr const char* kHeader = "# Ravelox delay figures 1: side,report_time_ms,delay_p50_us,"
                                "delay_p99_us,delay_max_us,jitter_us,rtt_p50_us,rtt_p99_us";

// The comma is written even when the value is absent or not finite, so every line keeps the same
// number of columns and a missing figure is an empty field. Negative values become 0 and the rest
// are rounded, so 12.6 is written as "13".
void AppendField(std::string& out, const std::optional<double>& value) {
    out += ',';
    if (!value || !std::isfinite(*value))
        return;
    // Whole microseconds, independent of the locale.
    const auto us = static_cast<std::int64_t>(std::llround(std::max(0.0, *value)));
    out += std::to_string(us);
}

// An empty field reads as absent. Anything else must be entirely an unsigned decimal, so "12x",
// "-3" or "1.5" returns false and rejects the whole line.
bool ParseField(std::string_view text, std::optional<double>& value) {
    if (text.empty()) {
        value.reset();
        return true;
    }
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size())
        return false;
    value = static_cast<double>(n);
    return true;
}

} // namespace

std::optional<TDelayLogLine> MakeDelayLogLine(char side, std::uint32_t reportTime,
                                              const TDelayFigures& figures) {
    TDelayLogLine line;
    line.Side = side;
    line.ReportTime = reportTime;
    if (figures.Delay) {
        line.DelayP50Us = figures.Delay->P50Us;
        line.DelayP99Us = figures.Delay->P99Us;
        line.DelayMaxUs = figures.Delay->MaxUs;
    }
    line.JitterUs = figures.JitterUs;
    if (figures.Rtt) {
        line.RttP50Us = figures.Rtt->P50Us;
        line.RttP99Us = figures.Rtt->P99Us;
    }
    // A line is written only when at least one of delay p99, jitter or RTT p50 is known. Without
    // any of them it would carry nothing worth a record.
    if (!line.DelayP99Us && !line.JitterUs && !line.RttP50Us)
        return std::nullopt;
    return line;
}

// The side letter and report time come first, then the six figures in header order. For example,
// report time 1000, delay p50 250, p99 900, no max, jitter 40 and no RTT give the side letter
// followed by ",1000,250,900,,40,,".
std::string FormatDelayLogLine(const TDelayLogLine& line) {
    std::string out(1, line.Side);
    out += ',';
    out += std::to_string(line.ReportTime);
    for (const auto* value : {&line.DelayP50Us, &line.DelayP99Us, &line.DelayMaxUs, &line.JitterUs,
                              &line.RttP50Us, &line.RttP99Us})
        AppendField(out, *value);
    return out;
}

std::optional<TDelayLogLine> ParseDelayLogLine(std::string_view text) {
    // Dropping a trailing '\r' lets files with CRLF line endings parse the same way.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Running to i == size pushes the text after the last comma too. A trailing comma therefore
    // yields an empty last field, and "a,,b" yields three fields.
    for (std::size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    // Later versions may add fields at the end.
    if (fields.size() < 8 || fields[0].size() != 1 ||
        (fields[0][0] != kSideLocal && fields[0][0] != kSideRemote))
        return std::nullopt;
    // Only the first eight fields are read, so any extra trailing fields are ignored.
    TDelayLogLine line;
    line.Side = fields[0][0];
    const auto [end, ec] =
        std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), line.ReportTime);
    if (ec != std::errc{} || end != fields[1].data() + fields[1].size())
        return std::nullopt;
    std::optional<double>* values[] = {&line.DelayP50Us, &line.DelayP99Us, &line.DelayMaxUs,
                                       &line.JitterUs,   &line.RttP50Us,   &line.RttP99Us};
    // Fields 2 to 7 fill the six figures in header order, and any malformed field drops the line.
    for (std::size_t i = 0; i < 6; ++i)
        if (!ParseField(fields[i + 2], *values[i]))
            return std::nullopt;
    return line;
}

std::string DelayLogPath(const std::string& logPath) {
    // The log path's extension is replaced, so "run/a.log" gives "run/a.delay"; a path without an
    // extension gains ".delay".
    return std::filesystem::path(logPath).replace_extension(".delay").string();
}

TDelayLog::~TDelayLog() {
    Close();
}

TLogResult TDelayLog::Open(const std::string& logPath, const std::string& keptAs) {
    // Closing first means reopening never leaves the previous FILE open.
    Close();
    namespace fs = std::filesystem;
    TLogResult result;
    const std::string path = DelayLogPath(logPath);
    std::error_code ec;
    // An existing file is renamed to the delay path of keptAs, or deleted when keptAs is empty.
    // The check below catches a rename or delete that failed.
    if (fs::exists(path, ec)) {
        if (!keptAs.empty())
            fs::rename(path, DelayLogPath(keptAs), ec);
        else
            fs::remove(path, ec);
        // Never leave the figures of another log beside this one.
        if (fs::exists(path, ec) && !fs::remove(path, ec)) {
            result.Status = lsKeepFailed;
            result.Path = path;
            result.Error = ec.value();
            result.Message = "cannot move the previous '" + path + "' aside: " + ec.message() +
                             "; delay figures not stored";
            return result;
        }
    }
    // Mode "w" creates the file or truncates it.
    m_out = std::fopen(path.c_str(), "w");
    if (m_out == nullptr) {
        result.Status = lsOpenFailed;
        result.Path = path;
        result.Error = errno;
        result.Message = "cannot create '" + path + "': " + std::strerror(result.Error);
        return result;
    }
    // The path is kept only for Write's error message.
    m_path = path;
    std::fprintf(m_out, "%s\n", kHeader);
    return result;
}

void TDelayLog::Close() {
    if (m_out != nullptr) {
        std::fclose(m_out);
        m_out = nullptr;
    }
}

// With no file open, because Open failed or an earlier write failed, this returns the default
// result and writes nothing. Each line is flushed, so the file stays current on disk. A failure
// closes the file, so only the first failure is reported and later lines are skipped.
TLogResult TDelayLog::Write(const TDelayLogLine& line) {
    TLogResult result;
    if (m_out == nullptr)
        return result;
    const std::string text = FormatDelayLogLine(line) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), m_out) != text.size() || std::fflush(m_out) != 0) {
        result.Status = lsWriteFailed;
        result.Path = m_path;
        result.Error = errno;
        result.Message = "cannot write to '" + m_path + "': " + std::strerror(result.Error);
        Close();
    }
    return result;
}

std::vector<TDelayLogLine> ReadDelayLog(const std::string& logPath) {
    std::vector<TDelayLogLine> lines;
    // A missing file makes getline fail at once and yields an empty vector. Unparsable lines are
    // dropped without stopping the read.
    std::ifstream in(DelayLogPath(logPath));
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        if (const auto line = ParseDelayLogLine(text))
            lines.push_back(*line);
    }
    return lines;
}

// Only lines of the given side are kept, thinned to about kViewPoints. step is count / kViewPoints
// + 1: with 2.5 × kViewPoints lines, step is 3, and every third line is kept, starting with the
// first.
std::vector<TDelayViewPoint> DelayViewPoints(std::span<const TDelayLogLine> lines, char side,
                                             const TLogView& view) {
    std::vector<TDelayViewPoint> points;
    if (!view.HasData || view.Points.empty())
        return points;
    const TSample& origin = view.Points.front();
    std::size_t count = 0;
    for (const TDelayLogLine& line : lines)
        count += line.Side == side ? 1 : 0;
    const std::size_t step = count / kViewPoints + 1;
    std::size_t n = 0;
    for (const TDelayLogLine& line : lines) {
        if (line.Side != side || n++ % step != 0)
            continue;
        // Report times run modulo 2^32 ms, as the log's records do; a line
        // from before the view's first point stands at its left edge.
        const auto after = static_cast<std::int32_t>(line.ReportTime - origin.ReportTime);
        const double ms = static_cast<double>(origin.X) + std::max(0, after);
        points.push_back({ms / 60000.0, line});
    }
    return points;
}

// Summarises one side. Each line counts once in each WeightedMedian. A missing p50 or max falls
// back to that line's p99, and a missing RTT p99 falls back to its p50. The delay maximum is a
// plain maximum, not a median. Known is set by any line of that side, even one with no figures.
TDelayFigures StoredDelayFigures(std::span<const TDelayLogLine> lines, char side) {
    TDelayFigures figures;
    std::vector<std::pair<double, std::uint64_t>> p50, p99, jitter, rtt50, rtt99;
    double max = 0.0;
    for (const TDelayLogLine& line : lines) {
        if (line.Side != side)
            continue;
        figures.Known = true;
        if (line.DelayP99Us) {
            p99.emplace_back(*line.DelayP99Us, 1);
            p50.emplace_back(line.DelayP50Us.value_or(*line.DelayP99Us), 1);
            max = std::max(max, line.DelayMaxUs.value_or(*line.DelayP99Us));
        }
        if (line.JitterUs)
            jitter.emplace_back(*line.JitterUs, 1);
        if (line.RttP50Us) {
            rtt50.emplace_back(*line.RttP50Us, 1);
            rtt99.emplace_back(line.RttP99Us.value_or(*line.RttP50Us), 1);
        }
    }
    if (!p99.empty())
        figures.Delay = TDelayQuantiles{WeightedMedian(p50), WeightedMedian(p99), max, p99.size()};
    if (!jitter.empty())
        figures.JitterUs = WeightedMedian(jitter);
    if (!rtt50.empty())
        figures.Rtt =
            TDelayQuantiles{WeightedMedian(rtt50), WeightedMedian(rtt99), 0.0, rtt50.size()};
    return figures;
}
