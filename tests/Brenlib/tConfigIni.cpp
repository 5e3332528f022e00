// SPDX-License-Identifier: GPL-3.0-or-later
// The test settings (options, colours, current values) in the settings store.
#include "tStoreFixture.h"
#include "uConfigIni.h"
#include "zUtils.h"

namespace {

// CfgOpt, Cfg and Colors are globals, so each test starts from empty values and the default
// colours, not from what an earlier test left.
class TConfigIniTest : public TStoreTest {
protected:
    void SetUp() override {
        TStoreTest::SetUp();
        CfgOpt = {};
        Cfg = {};
        Colors = kDefaultColors;
    }
};

TEST_F(TConfigIniTest, EmptyStoreGivesTheDefaultsAndCreatesNothing) {
    CfgOpt.Port = -1;
    Cfg.MaxPacket = -1;
    CfgOpt = {};
    Cfg = {};
    // An empty message means the read met no problem.
    EXPECT_EQ(ReadTestSettings(), "");
    EXPECT_EQ(CfgOpt.TimerPeriod, 10);
    EXPECT_EQ(CfgOpt.InfoTime, 200);
    EXPECT_EQ(CfgOpt.ViewTime, 1000);
    EXPECT_EQ(CfgOpt.GraphTime, 30);
    EXPECT_EQ(CfgOpt.Port, 2222);
    EXPECT_EQ(CfgOpt.SockRecvBuf, 262144);
    EXPECT_EQ(CfgOpt.SockSendBuf, 262144);
    EXPECT_EQ(Colors, (TColorArray{0x00FF0000, 0x00008000, 0x000000FF}));
    EXPECT_EQ(Cfg.LocalSpeed, 1000);
    EXPECT_EQ(Cfg.RemoteSpeed, 1000);
    EXPECT_EQ(Cfg.MaxSpeed, 1000);
    EXPECT_EQ(Cfg.SizeOfPacket, 1450);
    EXPECT_EQ(Cfg.RemotePacket, 1000);
    EXPECT_EQ(Cfg.MaxPacket, 0);
    // Reading alone creates neither the settings file nor the per-user branch.
    EXPECT_FALSE(Exists(IniPath()));
    EXPECT_FALSE(Exists(Path("user/Brenvik/Quindle.conf")));
}

TEST_F(TConfigIniTest, SaveWritesFileAndPerUserBranch) {
    // Colours are stored in decimal: 0x00FF0000 is 16711680, 0x8000 is 32768 and 0xFF is 255.
    TCfgOpt::Save();
    TCfg::Save();
    EXPECT_EQ(ReadFile(IniPath()),
              "[Config]\nTimerPeriod=10\nInfoTime=200\nViewTime=1000\nGraphTime=30\nPort=2222\n"
              "SockRecvBuf=262144\nSockSendBuf=262144\nColors=16711680,32768,255\n"
              "PeerSilence=10\nPeerMaxSpeed=0\nPeerMaxSendTime=0\nPeerAllow=\nExtension=1\n"
              "Offload=1\n[Current]\nLocalSpeed=1000\nRemoteSpeed=1000\nMaxSpeed=1000\n"
              "SizeOfPacket=1450\nRemotePacket=1000\nMaxPacket=0\n");
    EXPECT_EQ(UserValue("Config/Colors"), "16711680,32768,255");
    EXPECT_EQ(UserValue("Config/Port"), "2222");
    EXPECT_EQ(UserValue("Current/SizeOfPacket"), "1450");
    // The machine branch is never written by a save.
    EXPECT_EQ(MachineValue("Config/Port"), "<absent>");
}

// Port is saved as 3456 in the file but read back as 4567, so the user branch wins. TimerPeriod,
// which the branch does not override, comes from the file.
TEST_F(TConfigIniTest, ValuesRoundTripAndRegistryWins) {
    CfgOpt.Port = 3456;
    CfgOpt.TimerPeriod = 2;
    CfgOpt.Offload = 0;
    Colors = {1, 2, 3};
    Cfg.LocalSpeed = 250000;
    Cfg.MaxPacket = 64;
    TCfgOpt::Save();
    TCfg::Save();
    RegCurrentUser->WriteString("Config", "Port", "4567");
    RegCurrentUser->WriteString("Current", "LocalSpeed", "777");
    CfgOpt = {};
    Cfg = {};
    Colors = kDefaultColors;
    EXPECT_EQ(ReadTestSettings(), "");
    EXPECT_EQ(CfgOpt.Port, 4567);
    EXPECT_EQ(CfgOpt.TimerPeriod, 2);
    EXPECT_EQ(CfgOpt.Offload, 0);
    EXPECT_EQ(Colors, (TColorArray{1, 2, 3}));
    EXPECT_EQ(Cfg.LocalSpeed, 777);
    EXPECT_EQ(Cfg.MaxPacket, 64);
}

// With two colours given, the third keeps its default 0x000000FF.
TEST_F(TConfigIniTest, TwoColoursChangeOnlyTheFirstTwo) {
    WriteFile(IniPath(), "[Config]\nColors=1,2\n");
    TCfgOpt::Read();
    EXPECT_EQ(Colors, (TColorArray{1, 2, 0x000000FF}));
}

// The compiled-in buffer sizes changed; a size stored in a file is kept.
TEST_F(TConfigIniTest, StoredSocketBuffersKeepTheirValues) {
    // Buffer sizes that differ from the compiled-in defaults are read as stored.
    WriteFile(IniPath(), "[Config]\nSockRecvBuf=8192\nSockSendBuf=4096\n");
    TCfgOpt::Read();
    EXPECT_EQ(CfgOpt.SockRecvBuf, 8192);
    EXPECT_EQ(CfgOpt.SockSendBuf, 4096);
}

// Section and key names match without regard to case. Only the first [CONFIG] and the first Port
// are read, which is why Port is 3000, not 9999.
TEST_F(TConfigIniTest, HandWrittenFileSurvivesASave) {
    const auto original = ReadFile(RV_SETTINGS_DATA "/handwritten.ini");
    WriteFile(IniPath(), original);
    EXPECT_EQ(ReadTestSettings(), "");
    EXPECT_EQ(CfgOpt.TimerPeriod, 20);
    EXPECT_EQ(CfgOpt.Port, 3000);
    EXPECT_EQ(CfgOpt.InfoTime, 200); // only in the second [Config], which is not read
    EXPECT_EQ(Cfg.LocalSpeed, 5000);
    EXPECT_EQ(Cfg.RemoteSpeed, 250);
    TCfgOpt::Save();
    TCfg::Save();
    const auto saved = ReadFile(IniPath());
    // Every line of the hand-written file is still there, in order, except
    // the two values that were normalised.
    std::string expected = original;
    // The only change expected is the trailing spaces dropped after "timerperiod = 20": 21
    // characters become 18.
    expected.replace(expected.find("  timerperiod = 20   "), 21, "  timerperiod = 20");
    std::size_t from = 0;
    std::size_t pos = 0;
    // Each line of the expected text must appear in the saved text after the previous match. This
    // keeps the order while allowing lines the save inserts.
    while (from < expected.size()) {
        const auto end = expected.find('\n', from);
        const auto line = expected.substr(from, end - from + 1);
        pos = saved.find(line, pos);
        ASSERT_NE(pos, std::string::npos) << "lost: " << line;
        pos += line.size();
        from = end + 1;
    }
    // A missing key such as InfoTime is added after the existing lines of the first matching
    // section. The comment and the second port line stay where they were.
    EXPECT_NE(saved.find("[CONFIG]\n  timerperiod = 20\nPort=3000\n; Port=4000 was too high for "
                         "the firewall\nport=9999\nInfoTime=200\n"),
              std::string::npos);
    EXPECT_NE(saved.find("remotespeed=250\nMaxSpeed=1000\n"), std::string::npos);
    // Section names keep their written case and order, and the unknown section is kept.
    EXPECT_EQ(IniMain->ReadSections(),
              (std::vector<std::string>{"CONFIG", "Operator Notes", "current"}));
}

// Reading stops at the bad value. LocalSpeed, read before it, is taken, while MaxSpeed and the
// later [Config] Port keep their defaults. ReadTestSettings turns the EConvertError that
// TCfg::Read raises into a message naming the file, the section and the key.
TEST_F(TConfigIniTest, BadNumberGivesAReadableMessageAndKeepsTheRest) {
    WriteFile(IniPath(), "[Current]\nLocalSpeed=5000\nRemoteSpeed=fast\nMaxSpeed=7\n"
                         "[Config]\nPort=3000\n");
    const auto message = ReadTestSettings();
    EXPECT_EQ(message, "Settings file " + IniPath() +
                           ": [Current] RemoteSpeed: 'fast' is not a valid integer value");
    EXPECT_EQ(Cfg.LocalSpeed, 5000);
    EXPECT_EQ(Cfg.RemoteSpeed, 1000);
    EXPECT_EQ(Cfg.MaxSpeed, 1000);
    EXPECT_EQ(CfgOpt.Port, 2222);
    EXPECT_THROW(TCfg::Read(), EConvertError);
}

} // namespace
