// SPDX-License-Identifier: GPL-3.0-or-later
// The Timing, Network and Colors pages, alone and merged into the general
// Properties dialog, against a real engine in the private namespace and a
// settings store in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QCheckBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

#include "tSandboxHome.h"
#include "bConfig.h"
#include "tModal.h"
#include "cNet0.h"
#include "cNetLimits.h"
#include "uConfig.h"
#include "uDlgHooks.h"
#include "vDlgColor.h"
#include "vDlgNet.h"
#include "vDlgTime.h"
#include "zParams.h"

namespace {

using namespace std::chrono_literals;

using windows_test::WhileModal;

// Walks the top-level widgets and returns the first one that casts to T and is visible, or null.
// Hidden instances are skipped, so a polling step keeps waiting until the dialog is actually on
// screen.
template <class T> T* Shown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<T*>(w); dialog != nullptr && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Runs `body` on the page dialog of class T once it is shown modally by
// ShowConfigDialog(dialogClass), then closes it with OK or Cancel.
template <class T>
int RunDialog(const QMetaObject& dialogClass, std::function<void(T&)> body, bool ok) {
    // The step is queued before ShowConfigDialog is called. That call holds a modal loop until the
    // dialog closes, and the step's timer fires inside that loop.
    WhileModal([body = std::move(body), ok] {
        T* dialog = Shown<T>();
        // Answering false only retries 10 ms later. Body runs once, after the dialog is both shown
        // and reports itself started.
        if (dialog == nullptr || !dialog->IsStarted())
            return false;
        // If an ASSERT fails inside body, only body returns. The button below is still clicked, so
        // the modal loop ends and the test goes on to report the failure.
        body(*dialog);
        (ok ? dialog->bbOk() : dialog->bbCancel())->click();
        // True stops and deletes this step's timer.
        return true;
    });
    // The modal result comes back to the test, e.g. mrCancel after Cancel was clicked, as the
    // Timing test checks.
    return TzfmDlg::ShowConfigDialog(dialogClass);
}

// The kernel's figures for a socket, asked directly.
struct TKernelBuffers {
    // Both figures start at 0 and stay 0 if their getsockopt call does not write them.
    int Receive = 0;
    int Send = 0;
};
// Asks the kernel through getsockopt for SO_RCVBUF and SO_SNDBUF, bypassing what the engine or the
// dialog report.
TKernelBuffers KernelBuffers(SOCKET s) {
    TKernelBuffers b;
    socklen_t size = sizeof b.Receive;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, &b.Receive, &size);
    // The size is set again before the second call because getsockopt writes the returned length
    // back into it.
    size = sizeof b.Send;
    getsockopt(s, SOL_SOCKET, SO_SNDBUF, &b.Send, &size);
    return b;
}

// Each test gets a fresh temporary folder as the settings home, default options and colours, and a
// real open engine. Hooks count colour refreshes and record each view time handed on.
class SettingsDialogs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // TearDown undoes the environment side of this with unsetenv of RAVELOX_HOME.
        testhelp::SandboxHome(m_dir);
        TbParam::SetArguments({});
        InitSettingsStore();
        CfgOpt = TCfgOpt{};
        Colors = kDefaultColors;
        // Any text looked up becomes "section/key", so messages are predictable without language
        // files.
        NetOutward.LookupText = [](const std::string& section, const std::string& key,
                                   const std::string&) { return section + "/" + key; };
        NetOutward.ShowTextOnAnyThread = true;
        // The engine is created only after CfgOpt is reset, and the test stops at once if it
        // failed to open.
        m_engine = std::make_unique<TbNBSClient>();
        ASSERT_TRUE(m_engine->IsOpen());
        // Both hooks capture this. TearDown clears them first, so no call reaches a fixture that
        // is being destroyed.
        ColorHook = [this] { ++m_refreshes; };
        ViewTimeHook = [this](int ms) { m_viewTimes.push_back(ms); };
    }
    void TearDown() override {
        ColorHook = nullptr;
        ViewTimeHook = nullptr;
        m_engine.reset();
        NetOutward = TNetOutward{};
        DoneSettingsStore();
        // Drops pages registered with AddConfigDlgForm, as the Properties test does, so they do
        // not carry into the next test.
        TzfmDlg::ClearConfigDlgForms();
        ::unsetenv("RAVELOX_HOME");
    }
    std::string Ini() const {
        // Reads the settings file whole as bytes. A file not yet written gives an empty string, so
        // find() checks still work before any save.
        std::ifstream in(m_dir.filePath("ravelox.INI").toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Steps a spin edit as the arrow keys do (an edit-done each step).
    static void StepTo(QSpinBox* edit, int value) {
        // Focus is given first so that each step is taken as the arrow keys would take it.
        edit->setFocus();
        while (edit->value() != value) {
            const int before = edit->value();
            edit->stepBy(value > before ? 1 : -1);
            // A step that leaves the value unchanged means a bound was hit. For example, a target
            // of 5 with a minimum of 10 stops at 10 instead of looping forever.
            if (edit->value() == before)
                break;
        }
    }

    // The temporary folder and the settings file in it are removed when the fixture is destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<TbNBSClient> m_engine;
    int m_refreshes = 0;
    std::vector<int> m_viewTimes;
};

// Every step of a Timing edit reaches the engine, the hooks or CfgOpt immediately, and Cancel puts
// back the values the page opened with.
TEST_F(SettingsDialogs, TimingChangesApplyAtOnceAndCancelRestoresThem) {
    int minimaAtOpen = 0;
    const int result = RunDialog<TfmDlgTime>(
        TfmDlgTime::staticMetaObject,
        [&](TfmDlgTime& d) {
            // Opened with TimerPeriod 10: both intervals go down to 10, not 100.
            minimaAtOpen = d.esInfoTime()->minimum() + d.esViewTime()->minimum();
            EXPECT_EQ(d.esTimer()->value(), 10);
            EXPECT_EQ(d.esInfoTime()->value(), 200);
            // The timer is stepped from 10 to 50 one step at a time, and each step applies. After
            // it, both interval minima follow the new period of 50.
            StepTo(d.esTimer(), 50);
            EXPECT_EQ(m_engine->TimerPeriod(), 50) << "the engine's timer follows at once";
            EXPECT_EQ(d.esInfoTime()->minimum(), 50);
            EXPECT_EQ(d.esViewTime()->minimum(), 50);
            d.esInfoTime()->stepBy(1); // 300
            EXPECT_EQ(m_engine->InfoTime(), 300);
            d.esViewTime()->stepBy(-1); // 900
            ASSERT_FALSE(m_viewTimes.empty());
            EXPECT_EQ(m_viewTimes.back(), 900);
            // Three steps of 10 from 30 give 60; the OK test steps once from 30 to 40.
            d.esGraphTime()->stepBy(3); // 60
            EXPECT_EQ(CfgOpt.GraphTime, 60);
            // Changing the graph time refreshes the graphs through ColorHook.
            EXPECT_GE(m_refreshes, 1);
        },
        false);
    EXPECT_EQ(result, mrCancel);
    EXPECT_EQ(minimaAtOpen, 20);
    EXPECT_EQ(m_engine->TimerPeriod(), 10);
    EXPECT_EQ(m_engine->InfoTime(), 200);
    // The last value handed to the view-time hook is the restored 1000, not the 900 set while
    // editing.
    EXPECT_EQ(m_viewTimes.back(), 1000);
    EXPECT_EQ(CfgOpt.GraphTime, 30);
    EXPECT_EQ(CfgOpt.TimerPeriod, 10);
    EXPECT_EQ(Ini().find("TimerPeriod=50"), std::string::npos) << "Cancel saves nothing";
}

// OK keeps the stepped values, 10 to 20 for the timer and 30 to 40 for the graph time, in CfgOpt,
// in the engine and in the settings file.
TEST_F(SettingsDialogs, TimingOkKeepsAndSavesTheValues) {
    RunDialog<TfmDlgTime>(
        TfmDlgTime::staticMetaObject,
        [&](TfmDlgTime& d) {
            StepTo(d.esTimer(), 20);
            d.esGraphTime()->stepBy(1);
        },
        true);
    EXPECT_EQ(CfgOpt.TimerPeriod, 20);
    EXPECT_EQ(CfgOpt.GraphTime, 40);
    EXPECT_EQ(m_engine->TimerPeriod(), 20);
    EXPECT_NE(Ini().find("TimerPeriod=20"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("GraphTime=40"), std::string::npos) << Ini();
}

TEST_F(SettingsDialogs, NetworkOkAppliesTheBuffersToTheOpenSocketAndReadsThemBack) {
    const int port = CfgOpt.Port;
    QString shownAtOpen;
    // Read before the dialog opens, so the label shown at open can be compared with what the
    // kernel reported then.
    const TKernelBuffers atOpen = KernelBuffers(m_engine->Socket());
    RunDialog<TfmDlgNet>(
        TfmDlgNet::staticMetaObject,
        [&](TfmDlgNet& d) {
            shownAtOpen = d.stRecvBufInForce()->text();
            // The spin box counts KiB, so 64 here is stored as 65536 bytes below.
            EXPECT_EQ(d.esRecvBuf()->value(), CfgOpt.SockRecvBuf / 1024);
            d.esRecvBuf()->setValue(64);
            d.esSendBuf()->setValue(32);
            d.esPort()->setValue(3333);
            // Nothing applies while editing.
            EXPECT_EQ(CfgOpt.Port, port);
        },
        true);
    // Read again after OK, to compare with the doubled request.
    const TKernelBuffers kernel = KernelBuffers(m_engine->Socket());
    EXPECT_EQ(shownAtOpen, InForceText(atOpen.Receive)) << "what the kernel reports";
    EXPECT_EQ(CfgOpt.SockRecvBuf, 64 * 1024);
    EXPECT_EQ(CfgOpt.SockSendBuf, 32 * 1024);
    EXPECT_EQ(CfgOpt.Port, 3333);
    // Linux doubles what was asked (well below its caps here).
    EXPECT_EQ(kernel.Receive, 2 * 64 * 1024);
    EXPECT_EQ(kernel.Send, 2 * 32 * 1024);
    // The engine's own figures are the kernel's, read back after the change.
    EXPECT_EQ(m_engine->SocketBuffers().RecvBuf, kernel.Receive);
    EXPECT_EQ(m_engine->SocketBuffers().SendBuf, kernel.Send);
    EXPECT_NE(Ini().find("SockRecvBuf=65536"), std::string::npos) << Ini();
    EXPECT_NE(Ini().find("Port=3333"), std::string::npos) << Ini();
    EXPECT_TRUE(m_engine->IsOpen()) << "the port takes effect only at the next socket";
}

// The offload box shows the setting; OK stores what it shows and hands it
// to the engine for its next socket (the open one keeps its offloads);
// Cancel keeps the setting.
TEST_F(SettingsDialogs, NetworkOffloadBoxShowsAndStoresTheSetting) {
    // Each case gives the stored setting, whether OK is clicked, the expected setting afterwards
    // and the line expected in the settings file.
    struct Case {
        std::int32_t stored;
        bool ok;
        std::int32_t after;
        const char* line; // in the settings file after OK
    };
    // The three cases are: 1 with OK becomes 0, 0 with OK becomes 1, and 1 with Cancel stays 1
    // with no file check.
    for (const Case& c : {Case{1, true, 0, "Offload=0"}, Case{0, true, 1, "Offload=1"},
                          Case{1, false, 1, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.ok ? " OK" : " Cancel"));
        // The setting and the engine are set together, so the box and the engine agree when the
        // page opens.
        CfgOpt.Offload = c.stored;
        m_engine->SetOffload(c.stored != 0);
        // Recorded before the dialog, because whichever way it closes, the open socket must keep
        // its offloads.
        const bool gsoBefore = m_engine->GsoInForce();
        bool shown = false;
        RunDialog<TfmDlgNet>(
            TfmDlgNet::staticMetaObject,
            [&](TfmDlgNet& d) {
                shown = d.cbOffload()->isChecked();
                // The box is always flipped, so only OK can change the outcome.
                d.cbOffload()->setChecked(!shown);
            },
            c.ok);
        EXPECT_EQ(shown, c.stored != 0);
        EXPECT_EQ(CfgOpt.Offload, c.after);
        EXPECT_EQ(m_engine->OffloadEnabled(), c.after != 0);
        EXPECT_EQ(m_engine->GsoInForce(), gsoBefore) << "the open socket keeps its offloads";
        // A null line marks the Cancel case, which has nothing new in the file.
        if (c.line != nullptr) {
            EXPECT_NE(Ini().find(c.line), std::string::npos) << Ini();
        }
    }
}

TEST_F(SettingsDialogs, NetworkCancelChangesNothing) {
    const TKernelBuffers before = KernelBuffers(m_engine->Socket());
    RunDialog<TfmDlgNet>(
        TfmDlgNet::staticMetaObject, [](TfmDlgNet& d) { d.esRecvBuf()->setValue(128); }, false);
    // SetUp reset CfgOpt, so the default value is what Cancel must leave.
    EXPECT_EQ(CfgOpt.SockRecvBuf, TCfgOpt{}.SockRecvBuf);
    EXPECT_EQ(KernelBuffers(m_engine->Socket()).Receive, before.Receive);
}

TEST_F(SettingsDialogs, NetworkPeerLimitsAreOffByDefaultAndOkStoresAndAppliesThem) {
    // The desktop program obeys every peer at any speed for any time; only
    // the silence of a commanding peer ends its sending.
    EXPECT_EQ(m_engine->Limits().MaxSpeed, 0);
    EXPECT_EQ(m_engine->Limits().MaxSendTime, 0);
    EXPECT_FALSE(m_engine->Limits().Allow.Active);
    RunDialog<TfmDlgNet>(
        TfmDlgNet::staticMetaObject,
        [&](TfmDlgNet& d) {
            // The page opens with a silence of 10 s and no other limits.
            EXPECT_EQ(d.esPeerSilence()->value(), 10);
            EXPECT_EQ(d.esPeerMaxSpeed()->value(), 0);
            EXPECT_EQ(d.esPeerMaxSendTime()->value(), 0);
            EXPECT_EQ(d.edPeerAllow()->text(), "");
            d.esPeerSilence()->setValue(20);
            // The speed box counts Mbit/s: 100 is stored as 100000 kbit/s.
            d.esPeerMaxSpeed()->setValue(100);
            d.esPeerMaxSendTime()->setValue(600);
            // The stored text is only trimmed of its outer spaces. The engine's list is
            // normalised: spaces after commas go and the bare address gets /32.
            d.edPeerAllow()->setText(" 198.18.0.0/15, 10.0.0.7 ");
            EXPECT_EQ(m_engine->Limits().MaxSpeed, 0) << "nothing applies while editing";
        },
        true);
    EXPECT_EQ(CfgOpt.PeerSilence, 20);
    EXPECT_EQ(CfgOpt.PeerMaxSpeed, 100'000);
    EXPECT_EQ(CfgOpt.PeerMaxSendTime, 600);
    EXPECT_EQ(CfgOpt.PeerAllow, "198.18.0.0/15, 10.0.0.7");
    const TbNLimits limits = m_engine->Limits();
    EXPECT_EQ(limits.PeerSilence, 20);
    EXPECT_EQ(limits.MaxSpeed, 100'000);
    EXPECT_EQ(limits.MaxSendTime, 600);
    EXPECT_EQ(AllowListText(limits.Allow), "198.18.0.0/15,10.0.0.7/32");
    // The silence in force is in milliseconds: 20 s is 20000.
    EXPECT_EQ(m_engine->PeerSilenceInForce(), 20'000);
    for (const char* line : {"PeerSilence=20", "PeerMaxSpeed=100000", "PeerMaxSendTime=600",
                             "PeerAllow=198.18.0.0/15, 10.0.0.7"})
        EXPECT_NE(Ini().find(line), std::string::npos) << line << "\n" << Ini();
    // What was stored is what the next start reads.
    CfgOpt = TCfgOpt{};
    // Reading the file back into reset options shows the saved lines are the ones the next start
    // uses.
    TCfgOpt::Read();
    EXPECT_EQ(CfgOpt.PeerMaxSpeed, 100'000);
    EXPECT_EQ(CfgOpt.PeerAllow, "198.18.0.0/15, 10.0.0.7");
}

// 1500 kbit/s is not a whole number of Mbit/s. OK with only the silence changed keeps 1500 rather
// than the speed box's rounded figure.
TEST_F(SettingsDialogs, NetworkSpeedLimitOffTheMegabitGridIsKeptUnlessChanged) {
    CfgOpt.PeerMaxSpeed = 1500; // kbit/s, from a hand-edited settings file
    RunDialog<TfmDlgNet>(
        TfmDlgNet::staticMetaObject, [](TfmDlgNet& d) { d.esPeerSilence()->setValue(30); }, true);
    EXPECT_EQ(CfgOpt.PeerMaxSpeed, 1500);
    EXPECT_EQ(m_engine->Limits().MaxSpeed, 1500);
}

TEST_F(SettingsDialogs, NetworkPeerSilenceShowsTheSilenceInForceWhenRaised) {
    CfgOpt.InfoTime = 2000; // three intervals: 6 s at the least
    RunDialog<TfmDlgNet>(
        TfmDlgNet::staticMetaObject,
        [](TfmDlgNet& d) {
            // 4 s is below the 6 s floor of three 2000 ms intervals, so the label shows the 6 s in
            // force.
            d.esPeerSilence()->setValue(4);
            EXPECT_EQ(d.stPeerSilenceInForce()->text(), "in force: 6 s");
            // 8 s is above the floor, so the label is empty.
            d.esPeerSilence()->setValue(8);
            EXPECT_EQ(d.stPeerSilenceInForce()->text(), "");
            d.esPeerSilence()->setValue(0);
            EXPECT_EQ(d.stPeerSilenceInForce()->text(), "") << "0: never";
        },
        false);
    EXPECT_EQ(CfgOpt.PeerSilence, 10) << "Cancel keeps the stored value";
}

// The name becomes the test's suffix; the text is what is typed into the allow list.
struct TBadAllowCase {
    const char* name;
    const char* text;
};

class NetworkBadAllowList : public SettingsDialogs,
                            public testing::WithParamInterface<TBadAllowCase> {};

TEST_P(NetworkBadAllowList, KeepsThePageOpenWithTheReasonAndStoresNothing) {
    const TBadAllowCase& c = GetParam();
    bool refused = false;
    QString reason;
    // Written out instead of using RunDialog, because OK is clicked twice: once refused, then once
    // accepted after the list is mended.
    windows_test::WhileModal([&] {
        TfmDlgNet* d = Shown<TfmDlgNet>();
        if (d == nullptr || !d->IsStarted())
            return false;
        // The speed is set so the checks below show that the accepted OK stored the other fields
        // too: 50 Mbit/s becomes 50000.
        d->esPeerMaxSpeed()->setValue(50);
        d->edPeerAllow()->setText(QString::fromLatin1(c.text));
        d->bbOk()->click();
        // Still visible right after OK means the page refused to close.
        refused = d->isVisible();
        reason = d->stPeerAllowError()->text();
        // Mended, the same OK goes through.
        d->edPeerAllow()->setText("10.0.0.0/8");
        d->bbOk()->click();
        return true;
    });
    TzfmDlg::ShowConfigDialog(TfmDlgNet::staticMetaObject);
    EXPECT_TRUE(refused) << "the page closed on an allow list it cannot read";
    // The reason must quote the typed text without its outer spaces.
    EXPECT_TRUE(reason.contains(QString::fromLatin1(c.text).trimmed())) << reason.toStdString();
    EXPECT_EQ(CfgOpt.PeerAllow, "10.0.0.0/8");
    EXPECT_EQ(CfgOpt.PeerMaxSpeed, 50'000);
    // A non-empty allow list that was accepted turns the engine's list on.
    EXPECT_TRUE(m_engine->Limits().Allow.Active);
}

// The naming lambda gives each case a readable name, e.g.
// Texts/NetworkBadAllowList.KeepsThePageOpenWithTheReasonAndStoresNothing/Hostname.
INSTANTIATE_TEST_SUITE_P(Texts, NetworkBadAllowList,
                         testing::Values(TBadAllowCase{"Hostname", "fileserver"},
                                         TBadAllowCase{"PrefixTooLong", "10.0.0.0/33"},
                                         TBadAllowCase{"EmptyEntry", "10.0.0.0/8,,10.1.0.0/16"},
                                         TBadAllowCase{"ThreeOctets", "192.168.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored form is 0x00BBGGRR. For example, red 0x12, green 0x34 and blue 0x56 become
// 0x00563412, and converting back and forth returns the same number.
TEST(StoredColor, IsBlueGreenRedWithRedInTheLowByte) {
    EXPECT_EQ(ColorFromStored(0x00FF0000), QColor(0, 0, 255));
    EXPECT_EQ(ColorFromStored(0x00008000), QColor(0, 128, 0));
    EXPECT_EQ(ColorFromStored(0x000000FF), QColor(255, 0, 0));
    EXPECT_EQ(StoredFromColor(QColor(0x12, 0x34, 0x56)), 0x00563412);
    EXPECT_EQ(StoredFromColor(ColorFromStored(0x00ABCDEF)), 0x00ABCDEF);
}

TEST_F(SettingsDialogs, ColorsChangeAtOnceAndCancelRestoresAllThree) {
    const QColor chosen[] = {QColor(10, 20, 30), QColor(40, 50, 60), QColor(70, 80, 90)};
    RunDialog<TfmDlgColors>(
        TfmDlgColors::staticMetaObject,
        [&](TfmDlgColors& d) {
            EXPECT_FALSE(d.buChange()->isEnabled()) << "disabled until a line is chosen";
            // The colour dialog is the Qt-drawn one, whose visibility and current colour the steps
            // below can read and set.
            EXPECT_TRUE(d.ColorDialog()->testOption(QColorDialog::DontUseNativeDialog));
            for (int i = 0; i < 3; ++i) {
                d.lbColors()->setCurrentRow(i);
                ASSERT_TRUE(d.buChange()->isEnabled());
                // The colour dialog is preloaded with the chosen line's default colour.
                EXPECT_EQ(d.ColorDialog()->currentColor(),
                          ColorFromStored(kDefaultColors[static_cast<std::size_t>(i)]));
                const QColor color = chosen[i];
                // Queued before the click that opens the colour dialog, so it runs inside that
                // dialog's modal loop and accepts the new colour.
                WhileModal([&d, color] {
                    if (!d.ColorDialog()->isVisible())
                        return false;
                    d.ColorDialog()->setCurrentColor(color);
                    d.ColorDialog()->accept();
                    return true;
                });
                const int before = m_refreshes;
                if (i == 2)
                    d.lbColorsDblClick(); // a double click changes too
                else
                    d.buChange()->click();
                EXPECT_EQ(Colors[static_cast<std::size_t>(i)], StoredFromColor(color));
                EXPECT_EQ(m_refreshes, before + 1) << "the graphs take the colour at once";
            }
        },
        false);
    EXPECT_EQ(Colors, kDefaultColors);
    // The three changes give three refreshes, and Cancel must add at least one more.
    EXPECT_GE(m_refreshes, 4) << "Cancel refreshes the graphs with the old colours";
}

TEST_F(SettingsDialogs, ColorsOkSavesInTheStoredFormat) {
    RunDialog<TfmDlgColors>(
        TfmDlgColors::staticMetaObject,
        [](TfmDlgColors& d) {
            // Row 1 is the line checked below as Colors[coRecv].
            d.lbColors()->setCurrentRow(1);
            WhileModal([&d] {
                if (!d.ColorDialog()->isVisible())
                    return false;
                d.ColorDialog()->setCurrentColor(QColor(0x11, 0x22, 0x33));
                d.ColorDialog()->accept();
                return true;
            });
            d.buChange()->click();
        },
        true);
    // 0x11, 0x22, 0x33 as red, green and blue are stored as 0x00332211.
    EXPECT_EQ(Colors[coRecv], 0x00332211);
    // The settings file holds the colour as the decimal text of that number.
    EXPECT_NE(Ini().find(std::to_string(0x00332211)), std::string::npos) << Ini();
}

TEST_F(SettingsDialogs, PropertiesMergesThePagesAndCancelRevertsThemTogether) {
    // The order of registration is the tab order checked below: Timing, Network, Colors.
    TzfmDlg::AddConfigDlgForm(TfmDlgTime::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgNet::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgColors::staticMetaObject);
    QStringList captions;
    RunDialog<TzfmDlg>(
        TzfmDlg::staticMetaObject,
        [&](TzfmDlg& d) {
            for (int i = 0; i < d.PageControl()->count(); ++i)
                captions << d.PageControl()->tabText(i);
            // The merged pages' widgets are children of the Properties dialog, so they are found
            // by object name.
            auto* timer = d.findChild<QSpinBox*>("esTimer");
            auto* recv = d.findChild<QSpinBox*>("esRecvBuf");
            ASSERT_NE(timer, nullptr);
            ASSERT_NE(recv, nullptr);
            // The timer change reaches the engine at once, even inside the merged dialog.
            StepTo(timer, 25);
            EXPECT_EQ(m_engine->TimerPeriod(), 25);
            recv->setValue(100);
            Colors[coErrp] = 0x00123456; // as a chosen colour would
        },
        false);
    EXPECT_EQ(captions, (QStringList{"Timing", "Network", "Colors"}));
    // A single Cancel reverts the timing, network and colour changes together.
    EXPECT_EQ(m_engine->TimerPeriod(), 10);
    EXPECT_EQ(CfgOpt.SockRecvBuf, TCfgOpt{}.SockRecvBuf);
    EXPECT_EQ(Colors, kDefaultColors);
}

} // namespace
