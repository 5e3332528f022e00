// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the program sets by code rather than holding them in a form: lines
// of its message file "ravelox.hnt" (store MsgApp), so that they follow the
// selected language as the forms do. Each line keeps its English text here
// too; it is used when no message file has the line (a program folder
// without its message files), never the missing-line text, since these
// texts stand in labels and the status line.
//
// A text already on screen is made again after a language change by whoever
// shows it: the panels every view tick, the main window for the status line
// (TfmMain::ShowStatusLine). User-interface thread.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <span>

#include "zFormat.h"

// One numbered line of a section of the program's message file.
struct TAppLine {
    const char* Section;
    int N;
    const char* English;
};

// Strings: labels of the panels and dialogs.
inline constexpr TAppLine kLineBufferDrops{"Strings", 3, "Buffer drops: %d"};
inline constexpr TAppLine kLineBufferDropsUnknown{"Strings", 4, "Buffer drops: ?"};
inline constexpr TAppLine kLineBuffersInForce{"Strings", 5,
                                              "Buffers in force: receive %d KB, send %d KB"};
inline constexpr TAppLine kLineInForce{"Strings", 6, "in force: %d KB"};
inline constexpr TAppLine kLineSilenceInForce{"Strings", 7, "in force: %d s"};
inline constexpr TAppLine kLineBadAllowList{
    "Strings", 8, "Not a list of IPv4 networks such as 198.18.0.0/15,10.0.0.7: \"%s\""};
// The Remote panel's header while the own sending goes to a silent peer.
inline constexpr TAppLine kLinePeerSilentFor{"Strings", 9, "%s: peer silent for %d s"};
// Status: messages of the status line.
inline constexpr TAppLine kLineBadRemoteHost{
    "Status", 1, "Not an IPv4 address: \"%s\"; the remote host stays %s"};
inline constexpr TAppLine kLineBadRecvAddress{
    "Status", 2, "Not an IPv4 address: \"%s\"; the receive address stays %s"};
inline constexpr TAppLine kLineCounterRange{
    "Status", 3,
    "At this speed the byte counters pass half their range within one information interval (%d "
    "ms): figures may be wrong. Lower InfoTime."};
inline constexpr TAppLine kLineStoringTo{"Status", 4, "Storing to %s"};
inline constexpr TAppLine kLineStoringKept{"Status", 5,
                                           "Storing to %s; the previous log was kept as %s"};
inline constexpr TAppLine kLineStored{"Status", 6, "Stored %d records to %s"};
inline constexpr TAppLine kLineStoringEnded{
    "Status", 7, "Storing to %s ended: the statistics restarted after %d records"};
// The engine ended a sending that the peer had commanded.
inline constexpr TAppLine kLinePeerSilentStopped{"Status", 8,
                                                 "Peer silent for %d s: sending stopped"};
inline constexpr TAppLine kLineSendTimeStopped{
    "Status", 9, "Sending ran for %d s, the longest allowed: sending stopped"};
inline constexpr TAppLine kLineViewing{"Status", 10, "Viewing %s: %d records"};

// Delay: the delay extension's figures (Centre boxes, RTT panel, Delay window).
inline constexpr TAppLine kLineDelayMs{"Delay", 1, "%s ms"};
inline constexpr TAppLine kLineDelayHintToRemote{
    "Delay", 2,
    "Delay variation local → remote: 99th percentile above the minimum, as the peer measured it; "
    "jitter %s"};
inline constexpr TAppLine kLineDelayHintToLocal{
    "Delay", 3, "Delay variation remote → local: 99th percentile above the minimum; jitter %s"};
inline constexpr TAppLine kLineDelayUnknown{"Delay", 4, "the peer does not report delay"};
inline constexpr TAppLine kLineRtt{"Delay", 5, "RTT: %s"};
inline constexpr TAppLine kLineRttHint{"Delay", 6,
                                       "Round-trip time: the median over the last view interval"};
inline constexpr TAppLine kLineDelayToRemoteP50{"Delay", 7, "L→R p50"};
inline constexpr TAppLine kLineDelayToRemoteP99{"Delay", 8, "L→R p99"};
inline constexpr TAppLine kLineDelayToLocalP50{"Delay", 9, "R→L p50"};
inline constexpr TAppLine kLineDelayToLocalP99{"Delay", 10, "R→L p99"};
inline constexpr TAppLine kLineDelayRtt{"Delay", 11, "RTT"};
inline constexpr TAppLine kLineDelayAxis{"Delay", 12, "delay, ms"};
inline constexpr TAppLine kLineDelayRttAxis{"Delay", 13, "RTT, ms"};
// Export: File > Save picture and File > Export CSV.
inline constexpr TAppLine kLinePictureSaved{"Export", 1, "Picture saved to %s"};
inline constexpr TAppLine kLinePictureFailed{"Export", 2, "Could not save the picture to %s: %s"};
inline constexpr TAppLine kLineCsvExported{"Export", 3, "Log exported to %s"};
inline constexpr TAppLine kLineCsvFailed{"Export", 4, "Could not export the log to %s: %s"};
inline constexpr TAppLine kLineSavePictureCaption{"Export", 5, "Save picture"};
inline constexpr TAppLine kLineExportCsvCaption{"Export", 6, "Export CSV"};
inline constexpr TAppLine kLinePngFilter{"Export", 7, "PNG pictures (*.png)"};
inline constexpr TAppLine kLineCsvFilter{"Export", 8, "CSV files (*.csv)"};
// Capacity: Commands > Find capacity.
inline constexpr TAppLine kLineCapacityCaption{"Capacity", 1, "Find capacity"};
inline constexpr TAppLine kLineCapacityStarted{"Capacity", 2,
                                               "Find capacity: waiting for the peer %s"};
inline constexpr TAppLine kLineCapacityStep{"Capacity", 3, "Find capacity, step %d: %s"};
inline constexpr TAppLine kLineCapacityStepLocal{"Capacity", 4, "L→R %s %s"};
inline constexpr TAppLine kLineCapacityStepRemote{"Capacity", 5, "R→L %s %s"};
inline constexpr TAppLine kLineCapacityHeld{"Capacity", 6, "held"};
inline constexpr TAppLine kLineCapacityLost{"Capacity", 7, "lost %s %%"};
inline constexpr TAppLine kLineCapacityDrops{"Capacity", 8, "buffer drops %s %%"};
inline constexpr TAppLine kLineCapacityShort{"Capacity", 9, "sender short"};
inline constexpr TAppLine kLineCapacityLocal{"Capacity", 10, "Capacity this host → peer: %s"};
inline constexpr TAppLine kLineCapacityRemote{"Capacity", 11, "Capacity peer → this host: %s"};
inline constexpr TAppLine kLineCapacityFound{"Capacity", 12,
                                             "%s (within 2 %%; %s lost too much), %d steps"};
inline constexpr TAppLine kLineCapacityAtMax{
    "Capacity", 13, "at least %s (the highest rate allowed held), %d steps"};
inline constexpr TAppLine kLineCapacityNone{"Capacity", 14,
                                            "none: already the lowest rate lost too much"};
inline constexpr TAppLine kLineCapacityBufferBound{
    "Capacity", 15,
    "not found: a receive buffer dropped datagrams (highest rate that held: %s); raise the "
    "buffers in Options > Network, here and on the peer"};
inline constexpr TAppLine kLineCapacitySenderShort{
    "Capacity", 16,
    "not found: the sender did not reach the rate asked (highest rate that held: %s)"};
inline constexpr TAppLine kLineCapacityNotSettled{
    "Capacity", 17, "not settled within the time limit (highest rate that held: %s)"};
inline constexpr TAppLine kLineCapacityNoPeer{
    "Capacity", 18, "No answer from %s: is the program or ravelox-cli respond running there?"};
inline constexpr TAppLine kLineCapacityStopped{"Capacity", 19, "Find capacity stopped"};
inline constexpr TAppLine kLineCapacityNeedsPeer{
    "Capacity", 20, "Find capacity needs one peer: type its address in the Remote panel"};
inline constexpr TAppLine kLineCapacityBoth{"Capacity", 21, "Both directions"};
inline constexpr TAppLine kLineCapacityToRemote{"Capacity", 22, "Local → remote"};
inline constexpr TAppLine kLineCapacityToLocal{"Capacity", 23, "Remote → local"};

// Log: what keeps the result log and its delay file from being stored or
// shown (the file, then the system's reason from "FileErrors").
inline constexpr TAppLine kLineLogCaption{"Log", 1, "Result log"};
inline constexpr TAppLine kLineLogCannotOpen{"Log", 2, "Cannot open %s: %s"};
inline constexpr TAppLine kLineLogNotAFile{"Log", 3, "%s is not a regular file"};
inline constexpr TAppLine kLineLogTooShort{
    "Log", 4, "%s holds %d bytes; a log to show needs more than one 16-byte record"};
inline constexpr TAppLine kLineLogTruncated{
    "Log", 5, "%s is truncated: it ends in a partial record of %d bytes after %d whole records"};
inline constexpr TAppLine kLineLogCannotRead{"Log", 6, "Cannot read %s: %s"};
inline constexpr TAppLine kLineLogCannotWrite{"Log", 7, "Cannot write %s: %s; storing stopped"};
inline constexpr TAppLine kLineLogCannotKeep{
    "Log", 8, "Cannot keep the previous log %s as %s: %s; storing not started"};
inline constexpr TAppLine kLineLogCannotCreate{"Log", 9, "Cannot create %s: %s"};
inline constexpr TAppLine kLineDelayCannotMove{
    "Log", 10, "Cannot move the previous %s aside: %s; delay figures not stored"};
inline constexpr TAppLine kLineDelayCannotWrite{
    "Log", 11, "Cannot write %s: %s; delay figures no longer stored"};
inline constexpr TAppLine kLineLogNotMoved{"Log", 12, "it was not moved"};

// Lost: a lost figure that is a lower bound (status line, hints).
inline constexpr TAppLine kLineLostLowerBound{
    "Lost", 1,
    "Lost figures marked \u2265 are lower bounds: the peer counts lost datagrams in 16 bits, which "
    "may wrap within one information interval at this speed; shorter information intervals "
    "(InfoTime, on both hosts) avoid it."};

// Makes a text in the language selected when it is called: what a window
// hands to whoever shows it, so that it can be made again after a change.
using TMakeText = std::function<QString()>;

// The line in the selected language, formatted with the arguments.
QString AppTextList(const TAppLine& line, std::span<const TFmtArg> args);
template <class... TArgs> QString AppText(const TAppLine& line, const TArgs&... args) {
    const std::array<TFmtArg, sizeof...(TArgs)> list{TFmtArg(args)...};
    return AppTextList(line, list);
}

// The system's text for an error number (errno) in the language selected:
// the line of that number in "FileErrors", else the system's own text.
QString SystemErrorText(int error);
