// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cNet0.h"
#include "cNetWire.h"

namespace {

using Buffer = std::array<std::uint8_t, kBufferSize>;

// Every field gets its own value with unequal bytes, so a field written at the wrong offset or in
// the wrong byte order shows up in the layout test. Checksum is a fixed value rather than a real
// sum: EncodeHeader stores the field as given, and the expected bytes 0xB4..0xB1 at 60..63 prove
// it.
TbNHeader SampleHeader() {
    TbNHeader h;
    h.Kind = nkData;
    h.Length = 0x0102;
    h.Flags = nfSendCmd | nfSendOn | nfStopped;
    h.Sequence = 0x0A0B0C0D;
    h.Interval = 0x1112;
    h.RequestedLength = 0x1314;
    h.TimerPeriod = 0x1516;
    h.RcvbufDrops = 0x1718;
    h.RequestedSpeed = 0x21222324;
    h.AcceptAddress = {198, 18, 0, 2};
    h.Report = {0x3132, 0x05, kMarkRcvbufDrops, 0x41424344, 0x51525354, 0x61626364, 0x7172, 0x8182};
    h.OwnSpeed = 0x91929394;
    h.Instance = 0xA1A2;
    h.Checksum = 0xB1B2B3B4;
    return h;
}

// A datagram as a sender builds it: header, checksum, pattern.
std::vector<std::uint8_t> Datagram(std::uint32_t sequence, std::uint16_t length,
                                   std::uint8_t kind = nkData) {
    // The body starts as 0xEE, and any byte the steps below leave alone keeps it. For a pattern
    // area that is not a multiple of four bytes, the last one to three bytes stay 0xEE.
    TbNHeader h;
    h.Kind = kind;
    h.Length = length;
    h.Sequence = sequence;
    std::vector<std::uint8_t> d(length, 0xEE);
    EncodeHeader(h, d.data());
    // WriteChecksum must follow EncodeHeader because it sums the encoded bytes. The pattern lies
    // past the header and so does not change the sum.
    WriteChecksum(d.data());
    // Buffer size and length field are both the datagram length, so the whole pattern area is
    // filled.
    WritePattern(d.data(), d.size(), sequence, kHeaderSize, length);
    return d;
}

// Multi-byte numbers are stored low byte first, e.g. Sequence 0x0A0B0C0D becomes 0D 0C 0B 0A,
// while AcceptAddress keeps its given byte order. Decoding the bytes must give back every field,
// the copied Checksum included.
TEST(WireLayout, HeaderFieldsLandAtTheirOffsetsLittleEndian) {
    std::array<std::uint8_t, kHeaderSize> out{};
    EncodeHeader(SampleHeader(), out.data());
    const std::array<std::uint8_t, kHeaderSize> expected{
        'B',  'r',  'e',  'n',  3,    64,   64,   0,    // 0..7
        0x02, 0x01, 0x01, 0x11,                         // length, flags 0x1101
        0x0D, 0x0C, 0x0B, 0x0A,                         // sequence
        0x12, 0x11, 0x14, 0x13, 0x16, 0x15, 0x18, 0x17, // interval, req length, period, drops
        0x24, 0x23, 0x22, 0x21,                         // requested speed
        198,  18,   0,    2,                            // accept address, network order
        0x32, 0x31, 0x05, 0x01,                         // report: stamp, status, mark
        0x44, 0x43, 0x42, 0x41, 0x54, 0x53, 0x52, 0x51, // bytes sent, received
        0x64, 0x63, 0x62, 0x61, 0x72, 0x71, 0x82, 0x81, // from others, lost, bad
        0x94, 0x93, 0x92, 0x91, 0xA2, 0xA1, 0,    0,    // own speed, instance
        0xB4, 0xB3, 0xB2, 0xB1};                        // checksum
    EXPECT_EQ(out, expected);
    EXPECT_EQ(DecodeHeader(out.data()), SampleHeader());
}

// 60 × 255 = 15300. The 0xFF bytes at 60..63 are overwritten and not summed, otherwise the result
// would be larger.
TEST(WireChecksum, IsTheByteSumOfTheFirstSixtyBytes) {
    std::array<std::uint8_t, kHeaderSize> d{};
    d.fill(0xFF);
    WriteChecksum(d.data());
    EXPECT_EQ(GetU32(d.data() + 60), 15300u); // the largest possible sum
}

// 12 bytes give n = 3 words, so head = 3 % 8 = 3 and all three words sit in the opening partial
// group with shifts 0, 1, 2. Sequence 0 is even, so the key has bit 0 clear.
TEST(WirePattern, ThreeWordsFollowTheShiftedBase) {
    auto d = Datagram(0, kHeaderSize + 12);
    const std::uint32_t evenKey = 0xFFFFFFFE;
    EXPECT_EQ(GetU32(d.data() + 64), 0x1373137Fu ^ evenKey);
    EXPECT_EQ(GetU32(d.data() + 68), 0x26E626FEu ^ evenKey);
    EXPECT_EQ(GetU32(d.data() + 72), 0x4DCC4DFCu ^ evenKey);
}

TEST(WirePattern, GroupsOfEightAlignWithTheEnd) {
    // n = 10: two words of the shifted sequence, then a fresh group of eight.
    auto d = Datagram(1, kHeaderSize + 40);
    const std::uint32_t oddKey = 0xFFFFFFFF;
    EXPECT_EQ(GetU32(d.data() + 64), 0x1373137Fu ^ oddKey);
    EXPECT_EQ(GetU32(d.data() + 68), 0x26E626FEu ^ oddKey);
    EXPECT_EQ(GetU32(d.data() + 72), 0x1373137Fu ^ oddKey);
    // Offset 100 is word (100 - 64) / 4 = 9, and its shift is (9 - head 2) % 8 = 7.
    EXPECT_EQ(GetU32(d.data() + 100), (0x1373137Fu << 7) ^ oddKey);
}

// 1450 - 64 = 1386 bytes hold 346 whole words, and the loop covers offsets 64..1444. The two keys
// differ only in bit 0, so each pair of words XORs to 1 whatever the shift.
TEST(WirePattern, EvenAndOddSequencesDifferInTheLowestBitOnly) {
    const auto even = Datagram(6, 1450);
    const auto odd = Datagram(7, 1450);
    for (std::size_t off = kHeaderSize; off + 4 <= 1450; off += 4)
        EXPECT_EQ(GetU32(even.data() + off) ^ GetU32(odd.data() + off), 1u) << off;
}

// The pattern word at index j of n, straight from the rule: groups of eight
// aligned with the end, the opening partial group starting afresh.
std::uint32_t ExpectedWord(std::size_t j, std::size_t n, std::uint32_t sequence) {
    // head is the number of words before the first full group counted from the end. For n = 13,
    // head = 5: j = 4 gets k = 4, j = 5 restarts at k = 0, and j = 12 gets k = 7.
    const std::size_t head = n % 8;
    const std::size_t k = j < head ? j : (j - head) % 8;
    // The shift is done in 32 bits, so high bits fall off. An odd sequence XORs with all ones; an
    // even one leaves bit 0 of the key clear.
    return (0x1373137Fu << k) ^ ((sequence & 1u) ? 0xFFFFFFFFu : 0xFFFFFFFEu);
}

struct PatternCase {
    std::size_t length;        // the datagram's length field
    std::size_t patternOffset; // 64, or past an extension block
};

// Lengths around the group (32 bytes) and the 256-byte verdict block, both
// keys, pattern offsets that shift the words against the group, and buffers
// misaligned by 0..7 bytes.
class WirePatternTable : public testing::TestWithParam<PatternCase> {};

TEST_P(WirePatternTable, FillMatchesTheRuleAndEveryWrongByteIsCaught) {
    const auto& c = GetParam();
    // Only whole words count. {150, 200} gives n = 0, and {1451, 196} gives 1255 / 4 = 313 words
    // plus 3 trailing bytes.
    const std::size_t n = c.length > c.patternOffset ? (c.length - c.patternOffset) / 4 : 0;
    // One even and one odd sequence, so both keys are exercised.
    for (std::uint32_t sequence : {0x100u, 0x1234567u}) {
        for (std::size_t misalign = 0; misalign < 8; ++misalign) {
            // 0xC5 marks untouched storage, and the 8 spare bytes catch a write past the datagram.
            // misalign moves the start by up to 7 bytes so word writes land on unaligned
            // addresses.
            std::vector<std::uint8_t> storage(c.length + misalign + 8, 0xC5);
            std::uint8_t* d = storage.data() + misalign;
            WritePattern(d, c.length, sequence, c.patternOffset, c.length);
            const std::string where =
                "seq " + std::to_string(sequence) + " misalign " + std::to_string(misalign);
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_EQ(GetU32(d + c.patternOffset + 4 * j), ExpectedWord(j, n, sequence))
                    << where << " word " << j;
            // Nothing before the pattern, after its last whole word or past the datagram.
            for (std::size_t i = 0; i < storage.size(); ++i) {
                // inside covers exactly the 4 × n bytes of whole pattern words; every other byte
                // must still hold 0xC5.
                const bool inside =
                    i >= misalign + c.patternOffset && i < misalign + c.patternOffset + 4 * n;
                if (!inside) {
                    ASSERT_EQ(storage[i], 0xC5) << where << " byte " << i;
                }
            }
            ASSERT_TRUE(VerifyPattern(d, sequence, c.patternOffset, c.length)) << where;
            // With n = 0 there are no words to compare, so the result cannot depend on the key,
            // and the check is skipped.
            ASSERT_FALSE(n > 0 && VerifyPattern(d, sequence ^ 1u, c.patternOffset, c.length))
                << where << ": the other key";
            // One wrong byte at every position of the pattern; the trailing
            // bytes after the last whole word are not part of it.
            for (std::size_t i = c.patternOffset; i < c.length; ++i) {
                d[i] ^= 0x40;
                const bool counted = i < c.patternOffset + 4 * n;
                EXPECT_EQ(VerifyPattern(d, sequence, c.patternOffset, c.length), !counted)
                    << where << " byte " << i;
                d[i] ^= 0x40;
            }
        }
    }
}

// The lengths probe the edges of the pattern area. 64 leaves no pattern, 67 leaves only 3 trailing
// bytes, 96 is exactly one group of eight words, 320 adds 256 bytes to the header, and {150, 200}
// puts the offset past the length.
INSTANTIATE_TEST_SUITE_P(
    Table, WirePatternTable,
    testing::Values(PatternCase{64, 64}, PatternCase{67, 64}, PatternCase{68, 64},
                    PatternCase{95, 64}, PatternCase{96, 64}, PatternCase{100, 64},
                    PatternCase{319, 64}, PatternCase{320, 64}, PatternCase{324, 64},
                    PatternCase{353, 64}, PatternCase{577, 64}, PatternCase{1450, 64},
                    PatternCase{2000, 64}, PatternCase{1450, 192}, PatternCase{1451, 196},
                    PatternCase{600, 200}, PatternCase{8972, 64}, PatternCase{150, 200}),
    [](const auto& info) {
        // Produces names such as len1450_at64. Test names may hold only letters, digits and
        // underscores.
        return "len" + std::to_string(info.param.length) + "_at" +
               std::to_string(info.param.patternOffset);
    });

// Sizes 64 and 65 leave no whole word to write. For 331, (331 - 64) / 4 = 66 words with head = 2,
// and verifying with length 331 checks those exact shifts.
TEST(WirePattern, FillStopsAtTheBufferEnd) {
    // A length field larger than the buffer: the fill ends with the buffer's
    // last whole word, and what it wrote is the pattern of the shorter length.
    for (std::size_t bufferSize : {64u, 65u, 100u, 331u, 1000u}) {
        std::vector<std::uint8_t> storage(1450, 0xC5);
        WritePattern(storage.data(), bufferSize, 9, kHeaderSize, 1450);
        for (std::size_t i = bufferSize; i < storage.size(); ++i)
            ASSERT_EQ(storage[i], 0xC5) << bufferSize << " byte " << i;
        EXPECT_TRUE(VerifyPattern(storage.data(), 9, kHeaderSize, bufferSize)) << bufferSize;
    }
}

// One classifier case: how the datagram is built, how many of its bytes arrive, an optional
// one-bit corruption, and the two expected verdicts.
struct ClassCase {
    const char* name;
    std::size_t datagramLength; // the length field and the bytes built
    std::size_t received;       // bytes handed to the classifier
    int corruptAt;              // -1: leave intact; else xor 0x01 at this offset
    bool valid;
    bool patternOk;
};

class WireClassify : public testing::TestWithParam<ClassCase> {};

TEST_P(WireClassify, DecidesValidityAndPattern) {
    const auto& c = GetParam();
    Buffer buffer{};
    // The buffer is non-zero past the received bytes, so a classifier reading beyond them would
    // see 0xAB rather than helpful zeros.
    buffer.fill(0xAB); // stale bytes from an earlier datagram
    auto d = Datagram(41, static_cast<std::uint16_t>(c.datagramLength));
    if (c.corruptAt >= 0)
        d[static_cast<std::size_t>(c.corruptAt)] ^= 0x01;
    // Only received bytes are copied. In the short cases the header still claims the full length.
    std::memcpy(buffer.data(), d.data(), std::min(d.size(), c.received));
    const auto result = ClassifyDatagram(buffer.data(), buffer.size(), c.received);
    EXPECT_EQ(result.Valid, c.valid);
    // As the cases show, Bad() is false only when the datagram is valid and its pattern is right.
    EXPECT_EQ(!result.Bad(), c.valid && c.patternOk);
    if (result.Valid)
        EXPECT_EQ(result.Sequence, 41u);
    else
        EXPECT_EQ(result.Flags, 0) << "an invalid datagram carries no command";
}

// 67 bytes hold (67 - 64) / 4 = 0 words, so the flipped byte 66 goes unchecked. In 1450, the 346
// words end at 1448, so 1444..1447 is the last checked word and 1448..1449 trail. Flipping byte 60
// breaks the stored checksum.
INSTANTIATE_TEST_SUITE_P(
    Table, WireClassify,
    testing::Values(ClassCase{"header_only", 64, 64, -1, true, true},
                    ClassCase{"full", 1450, 1450, -1, true, true},
                    ClassCase{"largest", 2000, 2000, -1, true, true},
                    ClassCase{"trailing_bytes_unverified", 67, 67, 66, true, true},
                    ClassCase{"pattern_bit_flipped", 1450, 1450, 1000, true, false},
                    ClassCase{"last_pattern_word", 1450, 1450, 1444, true, false},
                    ClassCase{"short_by_one", 64, 63, -1, false, false},
                    ClassCase{"empty", 64, 0, -1, false, false},
                    ClassCase{"one_byte", 64, 1, -1, false, false},
                    ClassCase{"length_above_received", 1450, 1000, -1, false, false},
                    ClassCase{"checksum_field", 64, 64, 60, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A single-bit flip changes one byte by 2^bit, so the 60-byte sum no longer matches the stored
// checksum.
TEST(WireClassify, EverySingleBitFlipInTheHeaderMakesItBad) {
    const auto good = Datagram(7, 200);
    for (std::size_t byte = 0; byte < 60; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto d = good;
            d[byte] ^= static_cast<std::uint8_t>(1u << bit);
            const auto c = ClassifyDatagram(d.data(), d.size(), d.size());
            EXPECT_TRUE(c.Bad()) << "byte " << byte << " bit " << bit;
            EXPECT_FALSE(c.Valid) << "byte " << byte << " bit " << bit;
        }
    }
}

// IsData comes from the Kind byte alone. Data bytes are counted even for a datagram that fails
// validation.
TEST(WireClassify, KindDecidesDataBeforeAnyCheck) {
    auto d = Datagram(3, 64, nkData);
    d[0] = 'X'; // wrong signature: still counts as data bytes, but bad
    const auto c = ClassifyDatagram(d.data(), d.size(), d.size());
    EXPECT_TRUE(c.IsData);
    EXPECT_FALSE(c.Valid);
    const auto control = Datagram(3, 64, nkControl);
    EXPECT_FALSE(ClassifyDatagram(control.data(), control.size(), control.size()).IsData);
}

TEST(WireClassify, NeverReadsBeyondTheBytesGiven) {
    // The classifier gets exactly `received` bytes of heap: the sanitizer build
    // catches any read past them.
    for (std::size_t received : {0u, 1u, 7u, 8u, 63u, 64u, 100u}) {
        auto full = Datagram(9, 1450);
        // Bytes 8 and 9 form the little-endian length field, here 0x07FF = 2047, more than any
        // received count below. The checksum is not rewritten.
        full[8] = 0xFF; // length field far above what arrives
        full[9] = 0x07;
        // A vector of exactly received bytes, so any read past them leaves the allocation.
        std::vector<std::uint8_t> exact(full.begin(), full.begin() + static_cast<long>(received));
        const auto c = ClassifyDatagram(exact.data(), exact.size(), received);
        EXPECT_TRUE(c.Bad());
    }
    // A huge length field in a datagram that fills the buffer.
    Buffer buffer{};
    auto d = Datagram(9, 2000);
    std::memcpy(buffer.data(), d.data(), d.size());
    PutU16(buffer.data() + 8, 0xFFFF);
    // The checksum is recomputed after the length change, so only the length of 0xFFFF, larger
    // than the buffer, can make the datagram invalid.
    WriteChecksum(buffer.data());
    EXPECT_FALSE(ClassifyDatagram(buffer.data(), buffer.size(), buffer.size()).Valid);
}

struct LostCase {
    const char* name;
    std::vector<std::uint32_t> sequences;
    std::vector<std::uint16_t> lostAfterEach;
};

class WireLost : public testing::TestWithParam<LostCase> {};

TEST_P(WireLost, CountsSixteenBitDifferences) {
    const auto& c = GetParam();
    // Every case starts with sequence 9. lost is 16 bits, so the running sum wraps modulo 65536.
    std::uint32_t expected = 9;
    std::uint16_t lost = 0;
    for (std::size_t i = 0; i < c.sequences.size(); ++i) {
        lost = static_cast<std::uint16_t>(lost + LostDelta(c.sequences[i], expected));
        // The next expected sequence is one past the last seen, and 0xFFFFFFFF + 1 wraps to 0.
        expected = c.sequences[i] + 1;
        EXPECT_EQ(lost, c.lostAfterEach[i]) << "after " << c.sequences[i];
    }
}

// Reordered: 11 against 10 adds 1, then 10 against 12 subtracts 2, giving 65535, and 12 against 11
// brings it back to 0. Wraps: 0xFFFFFFFF - 10 keeps its low 16 bits, 0xFFF5 = 65525.
INSTANTIATE_TEST_SUITE_P(
    Table, WireLost,
    testing::Values(LostCase{"in_order", {9, 10, 11}, {0, 0, 0}},
                    LostCase{"one_missing", {9, 11, 12}, {0, 1, 1}},
                    LostCase{"reordered", {9, 11, 10, 12}, {0, 1, 65535, 0}},
                    LostCase{"duplicate", {9, 10, 10, 11}, {0, 0, 65535, 65535}},
                    LostCase{"gap_of_ten", {9, 20, 21}, {0, 10, 10}},
                    LostCase{"wraps_32_bits", {9, 0xFFFFFFFF, 0, 1}, {0, 65525, 65525, 65525}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

struct StartupCase {
    const char* name;
    bool record;
    std::uint16_t version;
    unsigned maxSockets;
    const char* text;
};

class SocketStartup : public testing::TestWithParam<StartupCase> {};

// A null record gives the not-responding text. Otherwise the version and socket count decide, and
// an empty string means usable.
TEST_P(SocketStartup, ExplainsAnUnusableSocketInterface) {
    const auto& c = GetParam();
    WSADATA data;
    data.wVersion = c.version;
    data.iMaxSockets = c.maxSockets;
    EXPECT_EQ(StartupCheckText(c.record ? &data : nullptr), c.text);
}

// Versions 1.1 and 2.2 pass while 1.0 and 0.9 are named in the refusal. A single socket is refused
// and two are enough.
INSTANTIATE_TEST_SUITE_P(
    Table, SocketStartup,
    testing::Values(StartupCase{"usable", true, MakeWord(2, 2), 1024, ""},
                    StartupCase{"exactly_1_1", true, MakeWord(1, 1), 2, ""},
                    StartupCase{"no_record", false, 0, 0, "WINSOCK.DLL not responding."},
                    StartupCase{"version_1_0", true, MakeWord(1, 0), 1024,
                                "Windows Sockets version 1.0 not supported by WINSOCK.DLL"},
                    StartupCase{"version_0_9", true, MakeWord(0, 9), 1024,
                                "Windows Sockets version 0.9 not supported by WINSOCK.DLL"},
                    StartupCase{"one_socket", true, MakeWord(2, 2), 1,
                                "This application requires a minimum of 2 supported sockets."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---------------------------------------------------------------- coalesced reads

struct SegmentCase {
    const char* name;
    std::size_t length;
    std::size_t segment;
    // Expected calls of the callback, in the order ForEachSegment makes them.
    std::vector<std::pair<std::size_t, std::size_t>> spans; // offset, length
};

class WireSegments : public testing::TestWithParam<SegmentCase> {};

TEST_P(WireSegments, ACoalescedReadIsCutAtTheSegmentSize) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    ForEachSegment(
        GetParam().length, GetParam().segment,
        [&](std::size_t offset, std::size_t length) { spans.emplace_back(offset, length); });
    EXPECT_EQ(spans, GetParam().spans);
}

// 3300 in 1450s gives 1450, 1450 and a remaining 400. A size of 0, or one at least the read's
// length, gives one span of the whole read. An empty read still makes one call with (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, WireSegments,
    testing::Values(
        SegmentCase{"exact_multiple", 4350, 1450, {{0, 1450}, {1450, 1450}, {2900, 1450}}},
        SegmentCase{"short_last", 3300, 1450, {{0, 1450}, {1450, 1450}, {2900, 400}}},
        SegmentCase{"last_of_one_byte", 2001, 1000, {{0, 1000}, {1000, 1000}, {2000, 1}}},
        SegmentCase{"no_segment_size", 1450, 0, {{0, 1450}}},
        SegmentCase{"segment_as_long_as_the_read", 1450, 1450, {{0, 1450}}},
        SegmentCase{"segment_longer_than_the_read", 900, 1450, {{0, 900}}},
        SegmentCase{"empty_read", 0, 0, {{0, 0}}},
        SegmentCase{"empty_read_with_a_size", 0, 1450, {{0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Receive-buffer drops between two readings of one side's count.
struct DropsCase {
    const char* name;
    // As the cases fill it, a reading is a flag with a 16-bit count, optionally followed by a flag
    // with a 64-bit count. {} is a reading with nothing known.
    TbNRcvbufDrops base;
    TbNRcvbufDrops now;
    // nullopt when either reading is unknown, as the last two cases show.
    std::optional<std::uint64_t> expected;
};
class WireDropsBetween : public testing::TestWithParam<DropsCase> {};

TEST_P(WireDropsBetween, TakesSixtyFourBitsWhereBothHaveThem) {
    const DropsCase& c = GetParam();
    EXPECT_EQ(DropsBetween(c.base, c.now), c.expected);
}

// 0x100000010 - 0xFFFFFFF0 = 0x20. 6 after 65530 wraps to 12, but 90 after 100 is taken as going
// back and gives 0, not 65526. one_narrow subtracts the 16-bit counts, 30 - 10, ignoring the
// base's 70010.
INSTANTIATE_TEST_SUITE_P(
    Table, WireDropsBetween,
    testing::Values(
        // 100000 dropped: the 16-bit counts differ by 34464, which reads as
        // a count that went back.
        DropsCase{"wide_beyond_16_bits",
                  {true, 65000, true, 65000},
                  {true, static_cast<std::uint16_t>(165000), true, 165000},
                  100000},
        DropsCase{"wide_past_2_to_the_32",
                  {true, 0xFFF0, true, 0xFFFFFFF0ULL},
                  {true, 0x0010, true, 0x100000010ULL},
                  0x20},
        DropsCase{"narrow_wraps_at_16_bits", {true, 65530}, {true, 6}, 12},
        DropsCase{"narrow_backwards_is_none", {true, 100}, {true, 90}, 0},
        DropsCase{"wide_backwards_is_none", {true, 5, true, 5}, {true, 0, true, 0}, 0},
        // One reading without the 64-bit count: both in 16 bits.
        DropsCase{"one_narrow", {true, 10, true, 70010}, {true, 30}, 20},
        DropsCase{"base_unknown", {}, {true, 3, true, 3}, std::nullopt},
        DropsCase{"now_unknown", {true, 3, true, 3}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
