// SPDX-License-Identifier: GPL-3.0-or-later
#include "cNetWire.h"

#include <algorithm>
#include <cstring>

// Writes each report field at its fixed rpt:: offset inside out; DecodeReport reads the same
// offsets with the matching Get helpers, so the two stay in step only while both use the same
// offset table.
void EncodeReport(const TbNReport& report, std::uint8_t* out) {
    PutU16(out + rpt::Stamp, report.Stamp);
    out[rpt::Status] = report.Status;
    out[rpt::Reserved] = report.Reserved;
    PutU32(out + rpt::BytesSent, report.BytesSent);
    PutU32(out + rpt::BytesReceived, report.BytesReceived);
    PutU32(out + rpt::BytesFromOthers, report.BytesFromOthers);
    PutU16(out + rpt::Lost, report.Lost);
    PutU16(out + rpt::Bad, report.Bad);
}

// Fields are read at the same rpt:: offsets EncodeReport writes, so decoding an encoded report
// gives back every field.
TbNReport DecodeReport(const std::uint8_t* in) {
    TbNReport report;
    report.Stamp = GetU16(in + rpt::Stamp);
    report.Status = in[rpt::Status];
    report.Reserved = in[rpt::Reserved];
    report.BytesSent = GetU32(in + rpt::BytesSent);
    report.BytesReceived = GetU32(in + rpt::BytesReceived);
    report.BytesFromOthers = GetU32(in + rpt::BytesFromOthers);
    report.Lost = GetU16(in + rpt::Lost);
    report.Bad = GetU16(in + rpt::Bad);
    return report;
}

// The signature and accept address are copied as raw 4-byte arrays, not through PutU32, and the
// nested report is written at hdr::Report. h.Checksum is stored exactly as given, so WriteChecksum
// must run after this call if the sum is to match the other bytes.
void EncodeHeader(const TbNHeader& h, std::uint8_t* out) {
    std::memcpy(out + hdr::Signature, h.Signature.data(), 4);
    out[hdr::Version] = h.Version;
    out[hdr::HeaderLength] = h.HeaderLength;
    out[hdr::PatternOffset] = h.PatternOffset;
    out[hdr::Kind] = h.Kind;
    PutU16(out + hdr::Length, h.Length);
    PutU16(out + hdr::Flags, h.Flags);
    PutU32(out + hdr::Sequence, h.Sequence);
    PutU16(out + hdr::Interval, h.Interval);
    PutU16(out + hdr::RequestedLength, h.RequestedLength);
    PutU16(out + hdr::TimerPeriod, h.TimerPeriod);
    PutU16(out + hdr::RcvbufDrops, h.RcvbufDrops);
    PutU32(out + hdr::RequestedSpeed, h.RequestedSpeed);
    std::memcpy(out + hdr::AcceptAddress, h.AcceptAddress.data(), 4);
    EncodeReport(h.Report, out + hdr::Report);
    PutU32(out + hdr::OwnSpeed, h.OwnSpeed);
    PutU16(out + hdr::Instance, h.Instance);
    PutU16(out + hdr::Reserved2, h.Reserved2);
    PutU32(out + hdr::Checksum, h.Checksum);
}

// Mirrors EncodeHeader field for field; nothing is checked here, since ClassifyDatagram does the
// validation.
TbNHeader DecodeHeader(const std::uint8_t* in) {
    TbNHeader h;
    std::memcpy(h.Signature.data(), in + hdr::Signature, 4);
    h.Version = in[hdr::Version];
    h.HeaderLength = in[hdr::HeaderLength];
    h.PatternOffset = in[hdr::PatternOffset];
    h.Kind = in[hdr::Kind];
    h.Length = GetU16(in + hdr::Length);
    h.Flags = GetU16(in + hdr::Flags);
    h.Sequence = GetU32(in + hdr::Sequence);
    h.Interval = GetU16(in + hdr::Interval);
    h.RequestedLength = GetU16(in + hdr::RequestedLength);
    h.TimerPeriod = GetU16(in + hdr::TimerPeriod);
    h.RcvbufDrops = GetU16(in + hdr::RcvbufDrops);
    h.RequestedSpeed = GetU32(in + hdr::RequestedSpeed);
    std::memcpy(h.AcceptAddress.data(), in + hdr::AcceptAddress, 4);
    h.Report = DecodeReport(in + hdr::Report);
    h.OwnSpeed = GetU32(in + hdr::OwnSpeed);
    h.Instance = GetU16(in + hdr::Instance);
    h.Reserved2 = GetU16(in + hdr::Reserved2);
    h.Checksum = GetU32(in + hdr::Checksum);
    return h;
}

// Sums every byte before the checksum field, wrapping modulo 2^32, so the field never covers
// itself or anything stored after it. For example, three leading bytes 1, 2, 3 with all other
// bytes zero give 6.
std::uint32_t Checksum(const std::uint8_t* datagram) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < hdr::Checksum; ++i)
        sum += datagram[i];
    return sum;
}

// Must run after every byte before hdr::Checksum is final, because any later change to them
// invalidates the stored sum.
void WriteChecksum(std::uint8_t* datagram) {
    PutU32(datagram + hdr::Checksum, Checksum(datagram));
}

namespace {

// The pattern of a datagram with n words: in each group of eight words word k
// is (kPatternBase << k) ^ K, K the lowest sequence bit minus 2: 0xFFFFFFFE for
// even, 0xFFFFFFFF for odd. The groups are aligned with the end of the
// datagram, so the pattern opens with the first n % 8 words of a group and the
// whole groups follow: every piece is a prefix of the same 32 bytes, one
// period per key in wire order.
constexpr std::size_t kGroupBytes = 32;

// Row 0 holds the period for even sequence numbers and row 1 for odd ones, so callers index it
// with sequence & 1.
struct TPeriods {
    std::uint8_t bytes[2][kGroupBytes];
};

// odd - 2u wraps to 0xFFFFFFFE for odd = 0 and 0xFFFFFFFF for odd = 1. Each word is stored low
// byte first whatever the host order, so the table bytes match the wire bytes.
constexpr TPeriods MakePeriods() {
    TPeriods t{};
    for (std::uint32_t odd = 0; odd < 2; ++odd) {
        const std::uint32_t key = odd - 2u;
        for (std::size_t k = 0; k < 8; ++k) {
            const std::uint32_t v = (kPatternBase << k) ^ key;
            for (std::size_t b = 0; b < 4; ++b)
                t.bytes[odd][k * 4 + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return t;
}

// Built at compile time, so no call order is needed before the pattern functions use it.
constexpr TPeriods kPeriods = MakePeriods();

// A trailing piece shorter than four bytes is not part of the pattern. For example, offset 64 and
// length 102 give 38 / 4 = 9 words. An offset at or past the length gives 0 words.
std::size_t PatternWords(std::size_t patternOffset, std::size_t length) {
    return length > patternOffset ? (length - patternOffset) / 4 : 0;
}

// memcpy allows unaligned pointers. The value is in host order, which is fine because both sides
// of every comparison are loaded the same way.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

void WritePattern(std::uint8_t* datagram, std::size_t bufferSize, std::uint32_t sequence,
                  std::size_t patternOffset, std::size_t length) {
    // Clamping to bufferSize keeps every write inside the buffer: the last byte written is below
    // min(length, bufferSize).
    const std::size_t n = PatternWords(patternOffset, std::min(length, bufferSize));
    if (n == 0)
        return;
    const std::uint8_t* period = kPeriods.bytes[sequence & 1u];
    std::uint8_t* out = datagram + patternOffset;
    // For n = 9, head is 4 bytes (the first word of the period), and the loop then writes one
    // whole 32-byte group at offsets 4 through 35.
    const std::size_t head = 4 * (n % 8);
    std::memcpy(out, period, head);
    for (std::size_t at = head; at < 4 * n; at += kGroupBytes)
        std::memcpy(out + at, period, kGroupBytes);
}

// There is no buffer size here, so the caller must guarantee that length bytes are readable;
// ClassifyDatagram ensures this by rejecting a length beyond the received count.
bool VerifyPattern(const std::uint8_t* datagram, std::uint32_t sequence, std::size_t patternOffset,
                   std::size_t length) {
    // With n = 0 nothing is compared and the result is true.
    const std::size_t n = PatternWords(patternOffset, length);
    const std::uint8_t* period = kPeriods.bytes[sequence & 1u];
    const std::uint8_t* in = datagram + patternOffset;
    const std::size_t head = 4 * (n % 8);
    const std::size_t bytes = 4 * n;
    // Mismatches are OR-ed into diff instead of returning at the first one, so a single test later
    // decides the result.
    std::uint64_t diff = 0;
    for (std::size_t w = 0; w < head; w += 4)
        diff |= Load32(in + w) ^ Load32(period + w);
    const std::uint64_t q0 = Load64(period), q1 = Load64(period + 8), q2 = Load64(period + 16),
                        q3 = Load64(period + 24);
    const auto group = [&](const std::uint8_t* p) {
        return (Load64(p) ^ q0) | (Load64(p + 8) ^ q1) | (Load64(p + 16) ^ q2) |
               (Load64(p + 24) ^ q3);
    };
    // For n = 70, head is 24 and bytes is 280: one batch of eight groups covers 24 to 279, and the
    // tail loop runs no times.
    std::size_t at = head;
    // Eight groups (256 bytes) between the verdicts, so that the compares run
    // without a branch each.
    for (; at + 8 * kGroupBytes <= bytes; at += 8 * kGroupBytes) {
        for (std::size_t g = 0; g < 8 * kGroupBytes; g += kGroupBytes)
            diff |= group(in + at + g);
        // diff is never cleared, so it also carries any mismatch from the head words into this
        // first test.
        if (diff != 0)
            return false;
    }
    for (; at < bytes; at += kGroupBytes)
        diff |= group(in + at);
    return diff == 0;
}

// Each flag needs the one before it: Complete needs a whole header, Valid also needs a matching
// signature and checksum and a length that fits, and PatternOk is only computed for a valid
// datagram.
TbNDatagramClass ClassifyDatagram(const std::uint8_t* buffer, std::size_t bufferSize,
                                  std::size_t received) {
    TbNDatagramClass c;
    const std::size_t have = std::min(received, bufferSize);
    if (have < kHeaderSize)
        return c; // no whole header: bad, and none of the stale bytes beyond `have` count
    c.Complete = true;
    // Kind and IsData are filled in even when the datagram later fails validation.
    c.Kind = buffer[hdr::Kind];
    c.IsData = c.Kind == nkData;
    const bool signature = std::memcmp(buffer, kSignature.data(), 4) == 0;
    const bool checksum = GetU32(buffer + hdr::Checksum) == Checksum(buffer);
    const std::size_t length = GetU16(buffer + hdr::Length);
    if (!signature || !checksum || length > have)
        return c;
    c.Valid = true;
    c.Flags = GetU16(buffer + hdr::Flags);
    c.Sequence = GetU32(buffer + hdr::Sequence);
    // The pattern offset is a single header byte, so it can be at most 255; an offset at or past
    // length verifies as true with no words.
    c.PatternOk = VerifyPattern(buffer, c.Sequence, buffer[hdr::PatternOffset], length);
    return c;
}

namespace {

// Sums every byte except the last four, which hold the check itself. Writing i + 4 < length avoids
// the underflow that length - 4 would cause when length is below 4, in which case the sum is 0.
std::uint32_t BlockCheck(const std::uint8_t* block, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 4 < length; ++i)
        sum += block[i];
    return sum;
}

// Figures live at their own ext:: offsets inside the same block buffer, which is why b is the
// block start and not a sub-pointer.
void EncodeFigures(const TbNExtFigures& f, std::uint8_t* b) {
    PutU64(b + ext::Received, f.Received);
    PutU64(b + ext::Lost, f.Lost);
    PutU64(b + ext::Late, f.Late);
    PutU64(b + ext::Duplicate, f.Duplicate);
    PutU64(b + ext::RcvbufDrops, f.RcvbufDrops);
    PutU64(b + ext::Bytes, f.Bytes);
    PutU32(b + ext::JitterNs, f.JitterNs);
    PutU32(b + ext::DelayMinNs, f.DelayMinNs);
    PutU32(b + ext::DelayP50Ns, f.DelayP50Ns);
    PutU32(b + ext::DelayP99Ns, f.DelayP99Ns);
    PutU32(b + ext::DelayMaxNs, f.DelayMaxNs);
    PutU32(b + ext::DelaySamples, f.DelaySamples);
}

TbNExtFigures DecodeFigures(const std::uint8_t* b) {
    TbNExtFigures f;
    f.Received = GetU64(b + ext::Received);
    f.Lost = GetU64(b + ext::Lost);
    f.Late = GetU64(b + ext::Late);
    f.Duplicate = GetU64(b + ext::Duplicate);
    f.RcvbufDrops = GetU64(b + ext::RcvbufDrops);
    f.Bytes = GetU64(b + ext::Bytes);
    f.JitterNs = GetU32(b + ext::JitterNs);
    f.DelayMinNs = GetU32(b + ext::DelayMinNs);
    f.DelayP50Ns = GetU32(b + ext::DelayP50Ns);
    f.DelayP99Ns = GetU32(b + ext::DelayP99Ns);
    f.DelayMaxNs = GetU32(b + ext::DelayMaxNs);
    f.DelaySamples = GetU32(b + ext::DelaySamples);
    return f;
}

} // namespace

void EncodeExtBlock(const TbNExtBlock& block, std::uint8_t* b) {
    b[ext::Version] = block.Version;
    // The length byte is always this version's kExtSize; block.Length is ignored when encoding.
    b[ext::Length] = static_cast<std::uint8_t>(kExtSize);
    PutU16(b + ext::Flags, block.Flags);
    PutU32(b + ext::FiguresInterval, block.FiguresInterval);
    PutU64(b + ext::SendTimeNs, block.SendTimeNs);
    PutU64(b + ext::EchoTimeNs, block.EchoTimeNs);
    PutU64(b + ext::HoldNs, block.HoldNs);
    PutU64(b + ext::BytesSent, block.BytesSent);
    PutU64(b + ext::BytesReceived, block.BytesReceived);
    EncodeFigures(block.Figures, b);
    PutU32(b + ext::Reserved, 0);
    // Computed last, over every byte before the final four of the kExtSize block, so every other
    // field must already be written.
    PutU32(b + ext::Check, BlockCheck(b, kExtSize));
}

bool DecodeExtBlock(const std::uint8_t* d, std::size_t length, TbNExtBlock& out) {
    // A block is only looked for when the datagram is long enough and the marker bit is set in the
    // reserved byte of the embedded report.
    if (length < kExtMinDatagram || (d[hdr::Report + rpt::Reserved] & kMarkExtension) == 0)
        return false;
    // The block starts right after the header and must end at or before the pattern offset, which
    // itself must lie within length.
    const std::size_t patternOffset = d[hdr::PatternOffset];
    const std::uint8_t* b = d + kHeaderSize;
    const std::size_t blockLength = b[ext::Length];
    // A later version may be longer; it keeps the fields of this one.
    if (b[ext::Version] < kExtVersion || blockLength < kExtSize ||
        kHeaderSize + blockLength > patternOffset || patternOffset > length)
        return false;
    // The check is read from the end of the declared length, not from ext::Check, so a longer
    // block from a later version is verified over its full length while its fields are read at
    // this version's offsets.
    if (GetU32(b + blockLength - 4) != BlockCheck(b, blockLength))
        return false;
    out.Version = b[ext::Version];
    // Records the declared length, which may exceed kExtSize, so a caller can tell a longer block
    // from this version's size.
    out.Length = static_cast<std::uint8_t>(blockLength);
    out.Flags = GetU16(b + ext::Flags);
    out.FiguresInterval = GetU32(b + ext::FiguresInterval);
    out.SendTimeNs = GetU64(b + ext::SendTimeNs);
    out.EchoTimeNs = GetU64(b + ext::EchoTimeNs);
    out.HoldNs = GetU64(b + ext::HoldNs);
    out.BytesSent = GetU64(b + ext::BytesSent);
    out.BytesReceived = GetU64(b + ext::BytesReceived);
    out.Figures = DecodeFigures(b);
    out.Reserved = GetU32(b + ext::Reserved);
    out.Check = GetU32(b + blockLength - 4);
    return true;
}
