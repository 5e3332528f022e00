// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "uResultLog.h"
#include "uSpeedStr.h"
#include "uSummary.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder under the system temp directory and deletes it afterwards, so
// files, kept logs and directories from one test never reach another.
class LogFiles : public testing::Test {
protected:
    // The process id and the test name together make the folder name unique, so concurrent test
    // processes and different tests in one run do not share files.
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("ravelox-model-" + std::to_string(getpid()) + "-" + info->name());
        fs::create_directories(m_dir);
    }
    // remove_all also takes away kept logs and the directories that tests create to occupy names.
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Truncates any earlier file and writes the raw bytes. The stream is closed when the function
    // returns, so callers see the full contents on disk.
    std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Record i fills bytes [i * kLogRecordSize, (i + 1) * kLogRecordSize), so n records make a
    // file of exactly n * kLogRecordSize bytes with no header.
    std::string WriteRecords(const std::string& name, const std::vector<TLogRecord>& records) {
        std::vector<std::uint8_t> bytes(records.size() * kLogRecordSize);
        for (std::size_t i = 0; i < records.size(); ++i)
            EncodeLogRecord(records[i], bytes.data() + i * kLogRecordSize);
        return WriteBytes(name, bytes);
    }

    fs::path m_dir;
};

// Each field has distinct byte values. A field that is misplaced or stored in the wrong byte order
// therefore shows up in the byte comparison: 0x1234 is expected as 34 12 at offsets 2..3, and
// 0xA0B0C0D0 as D0 C0 B0 A0 at offsets 8..11.
const TLogRecord kSample{'R', 0x1234, 0x01020304, 0xA0B0C0D0, 7};
const std::array<std::uint8_t, 16> kSampleBytes{0x52, 0x00, 0x34, 0x12, 0x04, 0x03, 0x02, 0x01,
                                                0xD0, 0xC0, 0xB0, 0xA0, 0x07, 0x00, 0x00, 0x00};

TEST(LogRecord, SixteenLittleEndianBytesWithAZeroByteOneBelowSixteenBitsOfLost) {
    std::array<std::uint8_t, 16> bytes{};
    // 0xEE is a filler, so any byte the encoder leaves unwritten fails the comparison instead of
    // passing as zero.
    bytes.fill(0xEE);
    EncodeLogRecord(kSample, bytes.data());
    EXPECT_EQ(bytes, kSampleBytes);
    EXPECT_EQ(DecodeLogRecord(kSampleBytes.data()), kSample);
    // MakeLogRecord drops the sample's first field (12345). It keeps lost 3 and the report time
    // 61000, and writes input 800 before output 900, the reverse of their order in the sample.
    const TSample s{12345, 900, 800, 3, 61000};
    EXPECT_EQ(MakeLogRecord('L', s), (TLogRecord{'L', 3, 61000, 800, 900}));
}

// One row of the lost-count table: the sample's inputs, the two on-disk fields expected after
// encoding, and what decoding returns.
struct TLogLostCase {
    const char* name;
    std::uint32_t lost;     // the sample's lost figure
    bool lowerBound;        // the sample's mark
    std::uint8_t byte1;     // written at offset 1
    std::uint16_t low;      // written at offset 2
    std::uint32_t readLost; // read back
    bool readLowerBound;
};
// Makes gtest print only the case name for a failing parameter, not the raw bytes of the struct.
void PrintTo(const TLogLostCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLost : public testing::TestWithParam<TLogLostCase> {};

// Byte 1 holds the lost count's bits 16..22 and the lower-bound mark: a log
// of an old copy (byte 1 always 0) reads as before, a larger count is not
// cut to 16 bits, one beyond the record is its top, marked.
TEST_P(LogLost, KeepsCountsAboveSixteenBitsAndTheLowerBoundMark) {
    const TLogLostCase& c = GetParam();
    // Output, input and time are fixed, so only the lost count and the mark vary between rows.
    TSample s{0, 900, 800, c.lost, 61000};
    s.LostLowerBound = c.lowerBound;
    std::array<std::uint8_t, 16> bytes{};
    // Goes through MakeLogRecord as well as EncodeLogRecord, so the table covers any limiting done
    // on the way from sample to bytes.
    EncodeLogRecord(MakeLogRecord('R', s), bytes.data());
    EXPECT_EQ(bytes[1], c.byte1);
    // GetU16 reads offsets 2..3, where the low 16 bits of the lost count go.
    EXPECT_EQ(GetU16(bytes.data() + 2), c.low);
    const TLogRecord back = DecodeLogRecord(bytes.data());
    EXPECT_EQ(back.Lost, c.readLost);
    EXPECT_EQ(back.LostLowerBound, c.readLowerBound);
}

// Worked row "Millions": 2,900,000 is 0x2C4020, giving byte 1 = 0x2C (bits 16..22) and low =
// 0x4020. Bit 7 of byte 1 (0x80) is the lower-bound mark. "Largest" shows kLogLostMax fills all
// seven count bits of byte 1 and all 16 low bits. A count one above it is stored as kLogLostMax
// with the mark set, so byte 1 = 0x7F | 0x80 = 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLost,
    testing::Values(TLogLostCase{"Small", 10, false, 0x00, 10, 10, false},
                    TLogLostCase{"Largest16", 0xFFFF, false, 0x00, 0xFFFF, 0xFFFF, false},
                    TLogLostCase{"Above16", 0x10000, false, 0x01, 0x0000, 0x10000, false},
                    TLogLostCase{"Millions", 2'900'000, false, 0x2C, 0x4020, 2'900'000, false},
                    TLogLostCase{"LowerBound", 10, true, 0x80, 10, 10, true},
                    TLogLostCase{"Largest", kLogLostMax, false, 0x7F, 0xFFFF, kLogLostMax, false},
                    TLogLostCase{"BeyondTheRecord", kLogLostMax + 1, false, 0xFF, 0xFFFF,
                                 kLogLostMax, true}),
    [](const testing::TestParamInfo<TLogLostCase>& info) { return info.param.name; });

// Round trip through the writer and the reader. It checks the count, the file length and the exact
// bytes of the first record, then compares the records read back with those written.
TEST_F(LogFiles, WrittenLogReadsBackRecordForRecord) {
    const std::string path = Path("Ravelox.log");
    TResultLog log;
    ASSERT_TRUE(log.OpenLog(path).Ok());
    EXPECT_TRUE(log.Storing());
    std::vector<TLogRecord> written{kSample};
    // Odd i gives side 'L' and even i gives 'R'. Each field is scaled by i, so a reordered or
    // dropped record breaks the final equality.
    for (std::uint32_t i = 1; i <= 4; ++i)
        written.push_back({i % 2 ? 'L' : 'R', static_cast<std::uint16_t>(i), 1000 * i, 10 * i, i});
    for (const TLogRecord& r : written)
        ASSERT_TRUE(log.WriteSample(r).Ok());
    EXPECT_EQ(log.RecordsWritten(), 5U);
    // Closing comes before the size and byte checks, so they see everything written. Closing also
    // ends storing.
    log.CloseLog();
    EXPECT_FALSE(log.Storing());

    EXPECT_EQ(fs::file_size(path), 5 * kLogRecordSize);
    std::ifstream in(path, std::ios::binary);
    std::array<char, 16> head{};
    in.read(head.data(), head.size());
    EXPECT_EQ(0, std::memcmp(head.data(), kSampleBytes.data(), 16));

    const TLogReadResult read = ReadResultLog(path);
    ASSERT_TRUE(read.Ok()) << read.Message;
    EXPECT_EQ(read.Records, written);
}

// The 100-byte previous log is not a whole number of records. Keeping it only moves the file,
// whatever it contains.
TEST_F(LogFiles, AStoreKeepsThePreviousLogUnderItsTime) {
    const std::string path = WriteBytes("Ravelox.log", std::vector<std::uint8_t>(100, 0x4C));
    // 2026-03-04 05:06:07 local time.
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, which is why these values differ from the digits
    // in the expected kept name. tm_isdst = -1 lets mktime decide daylight saving itself.
    when.tm_year = 126;
    when.tm_mon = 2;
    when.tm_mday = 4;
    when.tm_hour = 5;
    when.tm_min = 6;
    when.tm_sec = 7;
    when.tm_isdst = -1;
    const std::time_t now = std::mktime(&when);
    TResultLog log;
    // Passing the time explicitly makes the kept name predictable. The kept file keeps all 100
    // bytes of the old log.
    const TLogResult first = log.OpenLog(path, now);
    ASSERT_TRUE(first.Ok()) << first.Message;
    EXPECT_EQ(first.KeptAs, Path("Ravelox-20260304-050607.log"));
    EXPECT_EQ(fs::file_size(first.KeptAs), 100U);
    ASSERT_TRUE(log.WriteSample(kSample).Ok());
    ASSERT_TRUE(log.WriteSample(kSample).Ok());
    // A second store within the same second keeps the first one's log too.
    const TLogResult second = log.OpenLog(path, now);
    ASSERT_TRUE(second.Ok()) << second.Message;
    EXPECT_EQ(second.KeptAs, Path("Ravelox-20260304-050607-2.log"));
    EXPECT_EQ(fs::file_size(second.KeptAs), 2 * kLogRecordSize);
    EXPECT_EQ(fs::file_size(first.KeptAs), 100U);
    log.CloseLog();
    // The log reopened by the second OpenLog is new and empty. After closing, the path exists with
    // length 0.
    EXPECT_EQ(fs::file_size(path), 0U);
    // An empty log is not worth keeping: it is simply created anew.
    const TLogResult third = log.OpenLog(path, now);
    ASSERT_TRUE(third.Ok());
    EXPECT_TRUE(third.KeptAs.empty());
    log.CloseLog();
    // The folder holds the current log and the two kept logs, and nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator{}), 3);
}

TEST_F(LogFiles, APreviousLogThatCannotBeKeptIsNotDestroyed) {
    const std::string path = WriteBytes("Ravelox.log", std::vector<std::uint8_t>(32, 0x4C));
    // Any fixed time works: every occupied name below is built with KeptLogName from the same
    // time, so the local time zone does not matter.
    const std::time_t now = 1'700'000'000;
    // The name it would be kept under is taken by a folder with content.
    fs::create_directories(KeptLogName(path, now));
    fs::create_directories(fs::path(KeptLogName(path, now)) / "x");
    // Occupies the numbered names "-2" to "-999" with non-empty folders as well. The test expects
    // OpenLog to give up with all of these taken rather than overwrite the previous log.
    for (int n = 2; n < 1000; ++n) {
        const fs::path kept = KeptLogName(path, now);
        const fs::path taken =
            kept.parent_path() / (kept.stem().string() + "-" + std::to_string(n) + ".log");
        fs::create_directories(taken / "x");
    }
    TResultLog log;
    const TLogResult opened = log.OpenLog(path, now);
    // On lsKeepFailed the message names the log path, storing does not start, and the old 32 bytes
    // are still at the path.
    EXPECT_EQ(opened.Status, lsKeepFailed) << opened.Message;
    EXPECT_NE(opened.Message.find(path), std::string::npos) << opened.Message;
    EXPECT_FALSE(log.Storing());
    EXPECT_EQ(fs::file_size(path), 32U);
}

// The stamp goes before the extension of the file name only: the dot in the folder "b.c" is not
// taken as an extension. A name with no extension gets ".log" after the stamp.
TEST(LogRecord, KeptNameCarriesTheLocalTime) {
    std::tm when{};
    when.tm_year = 127;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    when.tm_isdst = -1;
    const std::time_t t = std::mktime(&when);
    EXPECT_EQ(KeptLogName("/a/b.c/ravelox.log", t), "/a/b.c/ravelox-20271231-235958.log");
    EXPECT_EQ(KeptLogName("/a/result", t), "/a/result-20271231-235958.log");
}

// LoadView ends storing, OpenLog ends viewing, and a raised restart mark followed by a sample ends
// viewing too. At most one of the two modes is active at a time.
TEST_F(LogFiles, StoringAndViewingExcludeEachOther) {
    const std::string shown = WriteRecords("shown.log", {kSample, kSample, kSample});
    TResultLog log;
    ASSERT_TRUE(log.OpenLog(Path("Ravelox.log")).Ok());
    ASSERT_TRUE(log.LoadView(shown).Ok());
    EXPECT_FALSE(log.Storing());
    EXPECT_TRUE(log.Viewing());
    EXPECT_EQ(log.ViewRecordCount(), 3U);
    ASSERT_TRUE(log.OpenLog(Path("Ravelox.log")).Ok());
    EXPECT_FALSE(log.Viewing());
    // The restart mark drops view records too.
    ASSERT_TRUE(log.LoadView(shown).Ok());
    log.RaiseRestartMark();
    // The result is not checked, since storing is off here. Only the effect on the view is tested.
    log.WriteSample(kSample);
    EXPECT_FALSE(log.Viewing());
}

// One row of the read table. records is the number of whole records the read must still return,
// even when the status is not lsOk.
struct TReadCase {
    const char* name;
    int bytes; // file length; -1: no file, -2: a directory
    tLogStatus status;
    std::size_t records;
};
void PrintTo(const TReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the per-test folder with the table parameter, so each row gets its own Ravelox.log.
class ReadLog : public LogFiles, public testing::WithParamInterface<TReadCase> {};

// The three entry points (ReadResultLog, ViewResultLog and LoadView) must agree on status and
// record count for every row. The first two must also give the same message, which names the path
// on any failure.
TEST_P(ReadLog, AnswersAStatusAndAMessageInsteadOfFailing) {
    const TReadCase& c = GetParam();
    std::string path = Path("Ravelox.log");
    if (c.bytes == -2)
        fs::create_directory(path);
    else if (c.bytes >= 0)
        WriteBytes("Ravelox.log",
                   std::vector<std::uint8_t>(static_cast<std::size_t>(c.bytes), 'L'));
    // Rows with a negative length: -1 creates no file, and -2 creates a directory at the path.
    const TLogReadResult read = ReadResultLog(path);
    EXPECT_EQ(read.Status, c.status) << read.Message;
    EXPECT_EQ(read.Records.size(), c.records);
    if (c.status == lsOk) {
        EXPECT_TRUE(read.Message.empty());
    } else {
        EXPECT_NE(read.Message.find(path), std::string::npos) << read.Message;
    }

    const TLogViewResult viewed = ViewResultLog(path);
    EXPECT_EQ(viewed.Status, c.status) << viewed.Message;
    EXPECT_EQ(viewed.Records, c.records);
    EXPECT_EQ(viewed.Message, read.Message);

    TResultLog log;
    EXPECT_EQ(log.LoadView(path).Status, c.status);
    // A view exists whenever at least one whole record was read. A truncated file such as
    // "OneRecordAndAByte" (17 bytes, 1 record) is therefore viewable, while 16 bytes, one bare
    // record, is lsTooShort with nothing kept.
    EXPECT_EQ(log.Viewing(), c.records > 0);
}

// Worked row "PartialTail": 40 bytes = 2 * 16 + 8, so two records are returned and the 8 trailing
// bytes make the status lsTruncated.
INSTANTIATE_TEST_SUITE_P(Table, ReadLog,
                         testing::Values(TReadCase{"Missing", -1, lsOpenFailed, 0},
                                         TReadCase{"Directory", -2, lsNotAFile, 0},
                                         TReadCase{"Empty", 0, lsTooShort, 0},
                                         TReadCase{"OneRecord", 16, lsTooShort, 0},
                                         TReadCase{"OneRecordAndAByte", 17, lsTruncated, 1},
                                         TReadCase{"PartialTail", 40, lsTruncated, 2},
                                         TReadCase{"TwoRecords", 32, lsOk, 2}),
                         [](const testing::TestParamInfo<TReadCase>& info) {
                             return info.param.name;
                         });

TEST_F(LogFiles, FailedCreateOrWriteSaysWhyAndStopsStoring) {
    TResultLog log;
    // The folder does not exist, so creating the file fails. The status is lsOpenFailed and
    // storing never starts.
    const TLogResult create = log.OpenLog(Path("no-such-folder/Ravelox.log"));
    EXPECT_EQ(create.Status, lsOpenFailed);
    EXPECT_FALSE(log.Storing());

    // On Linux, /dev/full opens normally but every write to it fails with "no space left". The
    // open succeeds and the first WriteSample fails.
    ASSERT_TRUE(log.OpenLog("/dev/full").Ok());
    const TLogResult write = log.WriteSample(kSample);
    // The write failure names the path, stops storing and does not count the lost record.
    EXPECT_EQ(write.Status, lsWriteFailed);
    EXPECT_NE(write.Message.find("/dev/full"), std::string::npos) << write.Message;
    EXPECT_FALSE(log.Storing());
    EXPECT_EQ(log.RecordsWritten(), 0U);
}

// Records of both sides interleaved as the two panels write them within one
// tick: `perSide` records each, one report a second.
std::vector<TLogRecord> Interleaved(std::uint32_t perSide) {
    // At each second i, side L has lost 1, input 800 and output 1000, and side R has lost 0, input
    // 1000 and output 800. The fixed rates make the expected averages exact.
    std::vector<TLogRecord> records;
    for (std::uint32_t i = 1; i <= perSide; ++i) {
        records.push_back({'L', 1, 1000 * i, 800, 1000});
        records.push_back({'R', 0, 1000 * i, 1000, 800});
    }
    return records;
}

// Worked span: the first L record (1000 ms) is skipped, so the points run from 2000 ms to 600000
// ms. That gives Span = 598000 ms and Count = 599, with X measured from 2000 ms.
TEST(LogView, TenMinutesOfReportsGiveOnePointPerRecordAndByteTotalsOverTheSpan) {
    const auto records = Interleaved(600);
    const TLogView local = BuildLogView(records, 'L');
    ASSERT_TRUE(local.HasData);
    // The first record of the side is passed over.
    EXPECT_EQ(local.Count, 599U);
    EXPECT_EQ(local.Step, 1U);
    EXPECT_EQ(local.Span, 598000U);
    ASSERT_EQ(local.Points.size(), 599U);
    EXPECT_EQ(local.Points.front(), (TSample{0, 1000, 800, 1, 2000}));
    EXPECT_EQ(local.Points.back().X, 598000U);
    EXPECT_EQ(local.MaxOutput, 1000.0F);
    EXPECT_EQ(local.MaxInput, 800.0F);
    EXPECT_EQ(local.MaxLost, 1.0F);
    // 1000 Kbps over 598 s.
    EXPECT_FLOAT_EQ(local.Stats.BytesSent, 598000 / 8 * 1000.0F);
    EXPECT_FLOAT_EQ(local.Stats.BytesReceived, 598000 / 8 * 800.0F);
    EXPECT_EQ(local.Stats.Lost, 598); // 1 a second over 598 s
    EXPECT_EQ(local.Stats.ReportsToSkip, 0);

    const TLogView remote = BuildLogView(records, 'R');
    // Local's 1000 Kbps output gives 125000 bytes/s for LS. RR is expected as 100000 bytes/s,
    // which matches the 800 Kbps rate, and RQuality is 100% because side R loses nothing.
    const auto s = UpdateSummary(local.Stats, remote.Stats, local.Span).value();
    EXPECT_EQ(s.LSAvrgSpd, SpeedResToStr(125000));
    EXPECT_EQ(s.RRAvrgSpd, SpeedResToStr(100000));
    EXPECT_EQ(s.LErrors, "1");
    EXPECT_EQ(s.RQuality, "100%");
}

// `count` records of side L walked after the first one, input = walk index.
std::vector<TLogRecord> Walk(std::uint32_t count) {
    // The leading record at time 0 is the one the view skips. Walk step k then lands at time 1000
    // * (k + 1), with input k, output 500, and lost 3 on every third step (k % 3 == 0).
    std::vector<TLogRecord> records{{'L', 0, 0, 0, 0}};
    for (std::uint32_t k = 0; k < count; ++k)
        records.push_back(
            {'L', static_cast<std::uint16_t>(k % 3 == 0 ? 3 : 0), 1000 * (k + 1), k, 500});
    return records;
}

// With 9000 counted records the step is 3, giving 3000 points. In group j the lost counts are 3, 0
// and 0, so the mean is 1. X is the time of the group's last record, 1000 * (3j + 3), less the
// first counted time of 1000.
TEST(LogView, MoreThan4000RecordsAreAveragedInGroups) {
    const auto records = Walk(9000);
    const TLogView view = BuildLogView(records, 'L');
    EXPECT_EQ(view.Count, 9000U);
    EXPECT_EQ(view.Step, 3U);
    ASSERT_EQ(view.Points.size(), 3000U);
    for (std::uint32_t j = 0; j < view.Points.size(); ++j) {
        const TSample& p = view.Points[j];
        ASSERT_EQ(p.Input, 3 * j + 1) << j; // mean of 3j, 3j+1, 3j+2
        ASSERT_EQ(p.Output, 500U) << j;
        ASSERT_EQ(p.Lost, 1U) << j;
        ASSERT_EQ(p.X, 1000 * (3 * j + 2)) << j; // at the group's last record
    }
    // The span runs from 1000 ms to 9,000,000 ms, 8999 s. At a mean of 1 lost a second that gives
    // 8999.
    EXPECT_EQ(view.Stats.Lost, 3000 * 3 - 1); // 3 per 3 s of the 8999 s span
}

TEST(LogView, GroupSizeKeepsPointsNearFourThousand) {
    struct {
        std::uint32_t count, step, points;
    } const cases[] = {{2, 1, 2}, {3999, 1, 3999}, {4000, 2, 2000}, {8000, 3, 2666}};
    for (const auto& c : cases) {
        const TLogView view = BuildLogView(Walk(c.count), 'L');
        EXPECT_EQ(view.Step, c.step) << c.count;
        EXPECT_EQ(view.Points.size(), c.points) << c.count;
    }
}

// With 4001 counted records the step is 2, so 2000 full groups become points and the last record
// forms no point. The averages still include it, as the mean below shows.
TEST(LogView, AverageRateTakesTheRecordsOfAnUnfinishedLastGroup) {
    auto records = Walk(4001); // step 2: the last record stands alone
    records.back().Output = 4500;
    const TLogView view = BuildLogView(records, 'L');
    ASSERT_EQ(view.Step, 2U);
    const double mean = (4000.0 * 500 + 4500) / 4001;
    EXPECT_FLOAT_EQ(view.Stats.BytesSent, static_cast<float>(view.Span / 8 * mean));
}

TEST(LogView, SidesWithFewerThanTwoRecordsAfterTheFirstStayEmpty) {
    // Case 0 has a single L record, the one always skipped. Case 1 has two L records, so only one
    // is left after the skip. Case 2 has one L record among R and Q records. Each leaves fewer
    // than two records to view.
    const std::vector<std::vector<TLogRecord>> logs{
        {{'L', 0, 0, 1, 1}, {'R', 0, 0, 1, 1}},
        {{'L', 0, 0, 1, 1}, {'L', 0, 1000, 1, 1}, {'R', 0, 0, 1, 1}},
        {{'R', 0, 0, 1, 1}, {'L', 0, 1000, 1, 1}, {'Q', 0, 2000, 1, 1}},
    };
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const TLogView view = BuildLogView(logs[i], 'L');
        EXPECT_FALSE(view.HasData) << i;
        EXPECT_TRUE(view.Points.empty()) << i;
        EXPECT_EQ(view.Span, 0U) << i;
        // An empty side keeps a default TStatBlock, so there are no rates or losses from a single
        // record.
        EXPECT_EQ(view.Stats, TStatBlock{}) << i;
    }
}

// The first record (1000) is skipped, so the points come from 2000, 3000 and then 1000 again. X
// still advances by 1000 after the time goes back, instead of going back or leaping, which keeps
// Span at 2000 and the byte totals positive.
TEST(LogView, ReportTimeStartingAgainInsideALogKeepsTheTimeLineGoingForward) {
    // The side took a new baseline while storing went on.
    const std::vector<TLogRecord> records{
        {'L', 0, 1000, 8, 8}, {'L', 0, 2000, 8, 8}, {'L', 0, 3000, 8, 8}, {'L', 0, 1000, 8, 8}};
    const TLogView view = BuildLogView(records, 'L');
    ASSERT_TRUE(view.HasData);
    EXPECT_EQ(view.Span, 2000U);
    ASSERT_EQ(view.Points.size(), 3U);
    EXPECT_EQ(view.Points[0].X, 0U);
    EXPECT_EQ(view.Points[1].X, 1000U);
    EXPECT_EQ(view.Points[2].X, 2000U);
    EXPECT_GT(view.Stats.BytesSent, 0.0F);
}

// From reports to the log file and back: a stored steady test views with the
// averages it had live.
TEST_F(LogFiles, StoredTestViewsWithItsLiveAverages) {
    // Both processors and the log see the same sequence of reports and clock ticks. The averages
    // from the samples written to the log can then be compared with the live statistics.
    TReportProcessor local('L');
    TReportProcessor remote('R');
    TClockNow now{1000, 0.0};
    local.RestartStatistics(now);
    remote.RestartStatistics(now);
    TResultLog log;
    const std::string path = Path("Ravelox.log");
    ASSERT_TRUE(log.OpenLog(path).Ok());
    TbNReport l{};
    TbNReport r{};
    for (int tick = 0; tick < 30; ++tick) {
        const bool first = tick == 0;
        std::vector<TbNReport> lb;
        std::vector<TbNReport> rb;
        // The first tick delivers two reports and the others one. Each report is 1000 stamp units
        // later. Local gains 125000 bytes sent (1 Mbps) and 62500 bytes received (0.5 Mbps), and
        // the peer the reverse.
        for (int k = 0; k < (first ? 2 : 1); ++k) {
            l.Stamp = r.Stamp = static_cast<std::uint16_t>(l.Stamp + 1000);
            l.BytesSent += 125000;
            l.BytesReceived += 62500;
            r.BytesSent += 62500;
            r.BytesReceived += 125000;
            lb.push_back(l);
            rb.push_back(r);
        }
        // The clock moves 1000 ms per tick, in step with the report stamps.
        now.Tick += 1000;
        for (const TSample& s : local.ProcessReports(first, lb, now))
            ASSERT_TRUE(log.WriteSample(MakeLogRecord(local.SideLetter(), s)).Ok());
        for (const TSample& s : remote.ProcessReports(first, rb, now))
            ASSERT_TRUE(log.WriteSample(MakeLogRecord(remote.SideLetter(), s)).Ok());
    }
    // Thirty ticks give 29 samples per side, all of them stored.
    EXPECT_EQ(log.RecordsWritten(), 2U * 29);
    const auto live =
        UpdateSummary(local.Statistics(), remote.Statistics(), local.ElapsedMs(now)).value();
    ASSERT_TRUE(log.LoadView(path).Ok());
    // The view summary is built only from records on disk. Matching the live texts shows that
    // storing and viewing lose nothing that affects the averages.
    const auto viewed = ViewSummary(log.View('L'), log.View('R')).value();
    EXPECT_EQ(live.LSAvrgSpd, "1.00 Mbps  ");
    EXPECT_EQ(live.RRAvrgSpd, "0.50 Mbps  ");
    EXPECT_EQ(viewed.LSAvrgSpd, live.LSAvrgSpd);
    EXPECT_EQ(viewed.LRAvrgSpd, live.LRAvrgSpd);
    EXPECT_EQ(viewed.RSAvrgSpd, live.RSAvrgSpd);
    EXPECT_EQ(viewed.RRAvrgSpd, live.RRAvrgSpd);
    EXPECT_EQ(viewed.QualityText, "100%");
}

// The view of a file streamed in chunks is the view of the file read whole,
// for logs that end inside a chunk, on a chunk edge, and in a partial record.
TEST_F(LogFiles, StreamedViewEqualsTheViewOfTheWholeFile) {
    // The per-side counts give 6, 4096, 4098 and 9000 records. Each side cycles its lost counts
    // and rates, so averaging in groups differs from point to point.
    for (const std::uint32_t perSide : {3U, 2048U, 2049U, 4500U}) {
        std::vector<TLogRecord> records;
        for (std::uint32_t i = 0; i < perSide; ++i) {
            records.push_back({'L', static_cast<std::uint16_t>(i % 7), 200 * i, i % 1000, 3 * i});
            records.push_back({'R', static_cast<std::uint16_t>(i % 5), 200 * i, 2 * i, i % 900});
        }
        const std::string path = WriteRecords("log-" + std::to_string(perSide), records);
        for (const bool cut : {false, true}) {
            // Appending two bytes leaves a partial record. The stream view must then report
            // lsTruncated yet give the same record count and the same views as the whole, uncut
            // records.
            if (cut)
                std::ofstream(path, std::ios::binary | std::ios::app).write("LR", 2);
            const TLogViewResult viewed = ViewResultLog(path);
            ASSERT_EQ(viewed.Status, cut ? lsTruncated : lsOk) << viewed.Message;
            EXPECT_EQ(viewed.Records, records.size());
            const TLogView local = BuildLogView(records, 'L');
            const TLogView remote = BuildLogView(records, 'R');
            EXPECT_EQ(viewed.Local.Points, local.Points) << perSide;
            EXPECT_EQ(viewed.Local.Stats, local.Stats) << perSide;
            EXPECT_EQ(viewed.Local.Span, local.Span) << perSide;
            EXPECT_EQ(viewed.Remote.Points, remote.Points) << perSide;
            EXPECT_EQ(viewed.Remote.Stats, remote.Stats) << perSide;
            EXPECT_EQ(viewed.Remote.MaxLost, remote.MaxLost) << perSide;
        }
    }
}

// Over 64 MiB: more than 2.4 days of both sides at a report every 100 ms.
// Generated here, in a temporary folder, never kept.
TEST_F(LogFiles, ALogLargerThan64MiBIsViewedInAStreamingPass) {
    // Each side gets 2.2 M records at 100 ms apart. Lost is 1 on every 100th local record, and the
    // peer's input steps from 4000 to 6000 Kbps halfway.
    constexpr std::uint32_t kPerSide = 2'200'000; // 2 x 2.2 M x 16 bytes = 70.4 MB
    const std::string path = Path("big.log");
    {
        std::ofstream out(path, std::ios::binary);
        std::vector<std::uint8_t> chunk;
        chunk.reserve(2 * 65536 * kLogRecordSize);
        std::uint8_t bytes[kLogRecordSize];
        for (std::uint32_t i = 0; i < kPerSide; ++i) {
            // Local sends 8000 Kbps throughout; the peer's input steps up
            // halfway; one packet lost every 100th report here.
            EncodeLogRecord({'L', static_cast<std::uint16_t>(i % 100 == 0 ? 1 : 0), 100 * i,
                             i < kPerSide / 2 ? 4000U : 6000U, 8000},
                            bytes);
            chunk.insert(chunk.end(), bytes, bytes + kLogRecordSize);
            EncodeLogRecord({'R', 0, 100 * i, 8000, i < kPerSide / 2 ? 4000U : 6000U}, bytes);
            chunk.insert(chunk.end(), bytes, bytes + kLogRecordSize);
            // The batch is written once it holds 65536 iterations of both sides, or at the last
            // record. Memory stays bounded instead of holding 70 MB.
            if (chunk.size() >= 2 * 65536 * kLogRecordSize || i + 1 == kPerSide) {
                out.write(reinterpret_cast<const char*>(chunk.data()),
                          static_cast<std::streamsize>(chunk.size()));
                chunk.clear();
            }
        }
    }
    ASSERT_GT(fs::file_size(path), 64ULL * 1024 * 1024);

    TResultLog log;
    const TLogResult loaded = log.LoadView(path);
    ASSERT_TRUE(loaded.Ok()) << loaded.Message;
    ASSERT_TRUE(log.Viewing());
    EXPECT_EQ(log.ViewRecordCount(), 2ULL * kPerSide);
    const TLogView& local = log.View('L');
    ASSERT_TRUE(local.HasData);
    // One record per side is skipped. The span runs from 100 ms to 100 * (kPerSide - 1) ms, which
    // is 100 * (kPerSide - 2).
    EXPECT_EQ(local.Count, kPerSide - 1);
    EXPECT_EQ(local.Step, (kPerSide - 1) / kViewPoints + 1);
    EXPECT_LE(local.Points.size(), kViewPoints);
    EXPECT_GT(local.Points.size(), kViewPoints / 2);
    EXPECT_EQ(local.Span, 100U * (kPerSide - 2));
    EXPECT_EQ(local.Points.front().Output, 8000U);
    EXPECT_EQ(local.Points.front().Input, 4000U);
    EXPECT_EQ(local.Points.back().Input, 6000U);
    EXPECT_EQ(local.MaxInput, 6000.0F);
    // One lost per 100 records at 100 ms apart is 0.1 a second over about 220000 s, so about
    // kPerSide / 100 = 22000.
    EXPECT_NEAR(local.Stats.Lost, kPerSide / 100.0, 1.0);
    const auto summary = ViewSummary(local, log.View('R')).value();
    EXPECT_EQ(summary.LSAvrgSpd, SpeedResToStr(1'000'000)); // 8000 Kbps
    // LR averages 4000 and 6000 Kbps over equal halves to 5000 Kbps, which is 625,000 bytes/s.
    EXPECT_NEAR(summary.LR, 625'000.0, 625.0);              // mean of 4000 and 6000 Kbps
    EXPECT_EQ(summary.ElapsedMs, local.Span);
}

// Expected axis widths in minutes, per-side spans in ms, and summary rates in bytes per second for
// one log.
struct TViewCase {
    const char* name;
    std::vector<TLogRecord> records;
    double localAxisMinutes;
    double remoteAxisMinutes;
    std::uint32_t localSpan;
    std::uint32_t remoteSpan;
    double ls; // bytes per second in the summary
    double rs;
    double rr;
};
void PrintTo(const TViewCase& c, std::ostream* os) {
    *os << c.name;
}

// Records of one side at `periodMs` from `fromMs` to `toMs`.
std::vector<TLogRecord> Side(char side, std::uint32_t fromMs, std::uint32_t toMs,
                             std::uint32_t periodMs, std::uint32_t input, std::uint32_t output) {
    std::vector<TLogRecord> records;
    for (std::uint32_t t = fromMs; t <= toMs; t += periodMs)
        records.push_back({side, 0, t, input, output});
    return records;
}
// Appends b after a, so the sides appear in blocks, not interleaved.
std::vector<TLogRecord> Both(std::vector<TLogRecord> a, const std::vector<TLogRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ViewArithmetic : public testing::TestWithParam<TViewCase> {};

TEST_P(ViewArithmetic, AxisAndAveragesOfEachSide) {
    const TViewCase& c = GetParam();
    const TLogView local = BuildLogView(c.records, 'L');
    const TLogView remote = BuildLogView(c.records, 'R');
    EXPECT_DOUBLE_EQ(ViewAxisMinutes(local), c.localAxisMinutes);
    EXPECT_DOUBLE_EQ(ViewAxisMinutes(remote), c.remoteAxisMinutes);
    EXPECT_EQ(local.Span, c.localSpan);
    EXPECT_EQ(remote.Span, c.remoteSpan);
    // Every point lies inside the axis.
    for (const TLogView* v : {&local, &remote})
        for (const TSample& p : v->Points)
            ASSERT_LE(p.X / 60000.0, ViewAxisMinutes(*v));
    const auto s = ViewSummary(local, remote);
    // When neither side covers any time, there is nothing to divide by, so no summary is made.
    if (c.localSpan == 0 && c.remoteSpan == 0) {
        EXPECT_FALSE(s.has_value()) << "no time elapsed: the boxes keep their texts";
        return;
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(s->LS, c.ls, c.ls * 0.001 + 1);
    EXPECT_NEAR(s->RS, c.rs, c.rs * 0.001 + 1);
    EXPECT_NEAR(s->RR, c.rr, c.rr * 0.001 + 1);
}

// Worked row "RemoteSpanShorterThanLocal": the remote records run from 31000 to 61000. The first
// is skipped, so the span is 61000 - 32000 = 29000 ms. Its output of 400 Kbps gives rs = 50000
// bytes/s over its own span. "EqualReportTimes" shows a zero span still gets a one-second axis.
INSTANTIATE_TEST_SUITE_P(
    Table, ViewArithmetic,
    testing::Values(
        // 20 s of reports: the axis is a third of a minute wide, not 0.
        TViewCase{"ShorterThanAMinute",
                  Both(Side('L', 0, 21000, 1000, 0, 800), Side('R', 0, 21000, 1000, 800, 0)),
                  20000 / 60000.0, 20000 / 60000.0, 20000, 20000, 100000, 0, 100000},
        // Two records of a side at one report time: an axis of one second.
        TViewCase{"EqualReportTimes",
                  Both(Side('L', 5000, 5000, 1, 0, 800),
                       Both(Side('L', 5000, 5000, 1, 0, 800), Side('L', 5000, 5000, 1, 0, 800))),
                  1 / 60.0, 1 / 60.0, 0, 0, 0, 0, 0},
        // The peer's records cover only the last 30 s of a 60 s log: its
        // rates are over its own 30 s, not halved by the Local span.
        TViewCase{"RemoteSpanShorterThanLocal",
                  Both(Side('L', 0, 61000, 1000, 0, 800), Side('R', 31000, 61000, 1000, 800, 400)),
                  1.0, 29000 / 60000.0, 60000, 29000, 100000, 50000, 100000},
        // The Local side's records stop early: its own span, the peer's own.
        TViewCase{"LocalSpanShorterThanRemote",
                  Both(Side('L', 0, 11000, 1000, 0, 1600), Side('R', 0, 121000, 1000, 1600, 0)),
                  10000 / 60000.0, 2.0, 10000, 120000, 200000, 0, 200000}),
    [](const testing::TestParamInfo<TViewCase>& info) { return info.param.name; });

TEST(ViewArithmetic, NoSummaryWithoutDataAndTheRemoteSpanWhenOnlyThePeerHasData) {
    // Two empty views give no summary.
    EXPECT_FALSE(ViewSummary(TLogView{}, TLogView{}).has_value());
    const auto records = Side('R', 0, 11000, 1000, 800, 800);
    // Only the peer has records: 1000 to 11000 ms after the skip. ElapsedMs is then the remote
    // span, 10000, and its output of 800 Kbps gives RS = 100000 bytes/s.
    const auto s = ViewSummary(BuildLogView(records, 'L'), BuildLogView(records, 'R'));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->ElapsedMs, 10000U);
    EXPECT_NEAR(s->RS, 100000, 1);
}

TEST(ViewArithmetic, LostPerSecondOfTheRemoteSideIsOverItsOwnSpan) {
    // Remote: 30 s, 3 lost per record of 1 s -> 3 lost/s, whatever the Local span.
    auto remote = Side('R', 31000, 61000, 1000, 800, 400);
    for (TLogRecord& r : remote)
        r.Lost = 3;
    const auto records = Both(Side('L', 0, 61000, 1000, 0, 800), remote);
    // Three lost per one-second record over the remote's own 29 s gives 3 a second. Dividing by
    // the local 60 s span would give less.
    const auto s = ViewSummary(BuildLogView(records, 'L'), BuildLogView(records, 'R')).value();
    EXPECT_EQ(s.RErrors, "3");
}

} // namespace
