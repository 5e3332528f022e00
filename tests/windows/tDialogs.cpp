// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup dialog, the System and Debug windows and the lock, with real
// engines in the harness's namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "NetNs.h"
#include "tModal.h"
#include "cNet0.h"
#include "uConfig.h"
#include "uLock.h"
#include "vDebug.h"
#include "vLookup.h"
#include "vSystem.h"
#include "zMsgStr.h"

namespace {

using namespace std::chrono_literals;

using windows_test::WaitFor;
using windows_test::WhileModal;

// Holds the send thread at a data batch while g_holdSends is set (5 s at
// most), so that the tick's entries wait in the send queue.
std::atomic<bool> g_holdSends{false};
// Matches the engine's SequenceTaken hook and ignores the engine and number it is handed. Only the
// flag and the deadline decide when it returns, and it checks them every millisecond. A test that
// never clears the flag therefore parks the send thread for 5 s at most at each batch.
void HoldSends(TbNet0&, std::uint32_t) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (g_holdSends.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

// Gives each test default option and config globals and outward hooks of its own. SetUp turns any
// box the engine would show into a test failure and makes looked-up text "section/key". TearDown
// undoes this in order: forms first, then the send hold and seam, then the engines, and the hooks
// last.
class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        CfgOpt = TCfgOpt{};
        Cfg = TCfg{};
        // Any box the engine raises fails the test and reports its caption and text.
        NetOutward.ShowText = [](const std::string& text, const std::string& caption) {
            ADD_FAILURE() << "box from the engine: " << caption << ": " << text;
        };
        // Ignores the default text, so a test can predict every looked-up line, e.g. section
        // "Strings" and key "Title" give "Strings/Title".
        NetOutward.LookupText = [](const std::string& section, const std::string& key,
                                   const std::string&) { return section + "/" + key; };
        NetOutward.ShowTextOnAnyThread = true;
    }
    void TearDown() override {
        for (TzfmForm* form : TzfmForm::Forms())
            TzfmForm::DestroyForm(form);
        // Cleared before the engines are destroyed, so a send thread parked in HoldSends returns
        // within a millisecond instead of running on to its 5 s deadline.
        g_holdSends = false;
        NetSeams.SequenceTaken = nullptr;
        // Destroyed after the forms and after the seam is unhooked, so the engines go last among
        // the test's objects and hooks.
        m_engines.clear();
        NetOutward = TNetOutward{};
    }

    // The links carry datagrams once the kernel reports them up; an engine
    // started before would meet "network unreachable" on its first send.
    static bool LinksUp(const netns::Topology& net) {
        // Every host's operstate must begin with "up": find returns 0 only there, so "down" or any
        // other state keeps the wait going.
        return WaitFor([&net] {
            for (int i = 0; i < net.Hosts(); ++i)
                if (net.ExecOutput(i, "cat /sys/class/net/" + net.Device(i) + "/operstate")
                        .find("up") != 0)
                    return false;
            return true;
        });
    }
    // An engine in the process's own private world (loopback only).
    TbNBSClient& WorldEngine() {
        // Made without a HostScope, so the engine opens its socket in whatever namespace the
        // process is in.
        m_engines.push_back(std::make_unique<TbNBSClient>());
        return *m_engines.back();
    }
    // The first engine made is the program's (NetClient).
    TbNBSClient& Engine(const netns::Topology& net, int host) {
        // The scope lasts through the constructor, so the engine's socket is made in that host's
        // namespace. The scope is left on return.
        netns::HostScope in(net, host);
        m_engines.push_back(std::make_unique<TbNBSClient>());
        return *m_engines.back();
    }
    // True once each engine reports a non-empty local address. With no engines it is true at once,
    // since all_of holds on an empty range.
    bool AllKnowTheirAddress() {
        return WaitFor([this] {
            return std::all_of(m_engines.begin(), m_engines.end(),
                               [](const auto& e) { return !e->LocalAddress().empty(); });
        });
    }

    // Owns the engines in the order they were made. front() is the first, which Lookup treats as
    // the program's own.
    std::vector<std::unique_ptr<TbNBSClient>> m_engines;
};

// A set, so the comparison ignores row order and counts a repeated line once.
std::set<std::string> Lines(const QListWidget* list) {
    std::set<std::string> lines;
    for (int i = 0; i < list->count(); ++i)
        lines.insert(list->item(i)->text().toStdString());
    return lines;
}

// A click at the row's centre, then the double click, both in viewport coordinates, as a user's
// presses arrive there.
void DoubleClickRow(QListWidget* list, int row) {
    QListWidgetItem* item = list->item(row);
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Three hosts: host 0 runs the program's engine, and hosts 1 and 2 run engines that answer its
// lookup.
class Lookup : public DialogTest {
protected:
    void StartThreeHosts() {
        m_net = std::make_unique<netns::Topology>(3);
        ASSERT_TRUE(LinksUp(*m_net));
        TbNBSClient& own = Engine(*m_net, 0);
        Engine(*m_net, 1);
        Engine(*m_net, 2);
        // Only the first engine made becomes NetClient, so host 0's engine must be made before the
        // others.
        ASSERT_EQ(NetClient.load(), &own);
        ASSERT_TRUE(AllKnowTheirAddress());
        // Host 1 is set and recorded so that each test can check the lookup leaves the remote host
        // as it was.
        own.SetRemoteHost(m_net->Address(1));
        m_oldHost = own.GetRemoteHost();
    }
    // The only lines expected: host 0 does not answer itself.
    std::set<std::string> Responders() const { return {m_net->Address(1), m_net->Address(2)}; }
    TbNBSClient& Own() { return *m_engines.front(); }

    std::unique_ptr<netns::Topology> m_net;
    std::string m_oldHost;
};

TEST_F(Lookup, ListsBothRespondersAndADoubleClickChoosesOne) {
    StartThreeHosts();
    TfmLookup* dialog = TzfmForm::Create<TfmLookup>();
    // Before show() the list holds only the placeholder and OK is off; the search starts when the
    // dialog is shown.
    EXPECT_EQ(dialog->ListBox()->count(), 1);
    EXPECT_EQ(dialog->ListBox()->item(0)->text().toStdString(), kNoServerLine);
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->Running(); }));
    EXPECT_TRUE(Own().LookupActive());
    // The placeholder gives way to the two answers, so two rows means both responders are listed.
    ASSERT_TRUE(WaitFor([&] { return dialog->ListBox()->count() == 2; }))
        << dialog->ListBox()->count();
    EXPECT_TRUE(dialog->OkButton()->isEnabled());
    EXPECT_EQ(Lines(dialog->ListBox()), Responders());

    const std::string chosen = dialog->ListBox()->item(1)->text().toStdString();
    // The double click confirms the row at once. Afterwards the search and lookup mode are over
    // and the engine keeps the remote host it had.
    DoubleClickRow(dialog->ListBox(), 1);
    EXPECT_EQ(dialog->ModalResult(), mrOk);
    EXPECT_EQ(dialog->SelectedHost(), chosen);
    EXPECT_FALSE(dialog->Running());
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
}

TEST_F(Lookup, LookupServerAnswersTheConfirmedHostOrNothingOnCancel) {
    StartThreeHosts();
    // OK on a selected line.
    WhileModal([] {
        // The active modal widget is tried first, then each top-level widget, until a lookup
        // dialog is found.
        auto* dialog = qobject_cast<TfmLookup*>(QApplication::activeModalWidget());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dialog == nullptr)
                dialog = qobject_cast<TfmLookup*>(w);
        // Returning false waits for a later call. The step acts only once both answers are in and
        // OK is on.
        if (dialog == nullptr || dialog->ListBox()->count() < 2 || !dialog->OkButton()->isEnabled())
            return false;
        dialog->ListBox()->setCurrentRow(0);
        dialog->OkButton()->click();
        return true;
    });
    // Runs the dialog modally and returns the host of the confirmed line.
    const std::string host = LookupServer();
    EXPECT_TRUE(Responders().count(host) == 1) << host;
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
    EXPECT_TRUE(TzfmForm::Forms().empty()) << "the dialog is destroyed";

    // Escape after the answers came in: nothing, and the engine as it was.
    // (Should the key not close it, Cancel does after 3 s and the test fails.)
    // The step's state is its own: the timer may tick once more after the
    // dialog is gone and this test has returned.
    const auto escaped = std::make_shared<bool>(false);
    const auto pressed = std::make_shared<std::chrono::steady_clock::time_point>();
    // The first call that sees two answers presses Escape and notes the time. Later calls wait
    // while the dialog is still visible and fall back to Cancel after 3 s.
    WhileModal([escaped, pressed] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<TfmLookup*>(w);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            if (!*escaped) {
                if (dialog->ListBox()->count() < 2)
                    return false;
                *escaped = true;
                *pressed = std::chrono::steady_clock::now();
                QTest::keyClick(dialog, Qt::Key_Escape);
                return false;
            }
            if (std::chrono::steady_clock::now() - *pressed > 3s) {
                ADD_FAILURE() << "Escape did not close the dialog";
                dialog->CancelButton()->click();
                return true;
            }
            return false;
        }
        // No visible lookup dialog remains. This reports done only if Escape was pressed, so a
        // call made before the dialog appears keeps waiting.
        return *escaped;
    });
    // Escape yields the empty string, the same as no choice.
    EXPECT_EQ(LookupServer(), "");
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
}

TEST_F(Lookup, OkWithoutASelectionKeepsSearchingAndABackgroundDoubleClickStopsIt) {
    StartThreeHosts();
    TfmLookup* dialog = TzfmForm::Create<TfmLookup>();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->OkButton()->isEnabled(); }));
    // Both are cleared, so no row is selected or current when OK is clicked.
    dialog->ListBox()->clearSelection();
    dialog->ListBox()->setCurrentRow(-1);
    dialog->OkButton()->click();
    EXPECT_EQ(dialog->ModalResult(), mrNone);
    EXPECT_TRUE(dialog->Running());
    EXPECT_TRUE(Own().LookupActive());

    // On the button panel's background, below the list.
    QWidget* panel = dialog->findChild<QWidget*>("paBottom");
    ASSERT_NE(panel, nullptr);
    // A point 5 px in from the panel's right edge and 5 px down, on the panel itself rather than
    // on its buttons.
    QTest::mouseDClick(panel, Qt::LeftButton, {}, QPoint(panel->width() - 5, 5));
    EXPECT_FALSE(dialog->Running());
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
    EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open with its list";
    EXPECT_EQ(dialog->ModalResult(), mrNone);
}

TEST_F(Lookup, DestroyingTheDialogWhileSearchingLeavesLookupMode) {
    StartThreeHosts();
    TfmLookup* dialog = TzfmForm::Create<TfmLookup>();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->Running(); }));
    ASSERT_TRUE(Own().LookupActive());
    // Destroyed while it is still searching, without any button having ended the search.
    TzfmForm::DestroyForm(dialog);
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
}

TEST_F(Lookup, NoAnswerKeepsThePlaceholderAndOkDisabled) {
    // Alone in the private world: nobody answers.
    TbNBSClient& own = WorldEngine();
    ASSERT_TRUE(AllKnowTheirAddress());
    TfmLookup* dialog = TzfmForm::Create<TfmLookup>();
    dialog->show();
    ASSERT_TRUE(WaitFor([&] { return dialog->Running(); }));
    // The dialog's timer drives the search. Each timeout counts as one step, and ten steps pass
    // with no answer.
    auto* timer = dialog->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    QSignalSpy steps(timer, &QTimer::timeout);
    ASSERT_TRUE(WaitFor([&] { return steps.count() >= 10; }));
    EXPECT_EQ(dialog->ListBox()->count(), 1);
    EXPECT_EQ(dialog->ListBox()->item(0)->text().toStdString(), kNoServerLine);
    EXPECT_FALSE(dialog->OkButton()->isEnabled());
    EXPECT_TRUE(own.LookupActive());
}

TEST_F(Lookup, IsNotOfferedWhileThisSideSends) {
    StartThreeHosts();
    EXPECT_TRUE(LookupAllowed());
    // While this side sends, LookupAllowed is false and LookupServer returns "" without making a
    // dialog.
    Own().SetSending(true, false);
    ASSERT_TRUE(Own().IsSending(false));
    EXPECT_FALSE(LookupAllowed());
    EXPECT_EQ(LookupServer(), "");
    EXPECT_TRUE(TzfmForm::Forms().empty()) << "no dialog while sending";
    EXPECT_FALSE(Own().LookupActive());
    EXPECT_EQ(Own().GetRemoteHost(), m_oldHost);
    // Sending is turned off again so the engine is left idle.
    Own().SetSending(false, false);
}

TEST_F(DialogTest, SystemWindowShowsTheSocketStartUpRecordAndIsReused) {
    WorldEngine();
    // An engine must exist for the socket start-up record to be filled, which is why WorldEngine
    // is called first.
    ASSERT_FALSE(SocketInfo.szDescription.empty());
    std::vector<TfmSystem*> shown;
    for (int i = 0; i < 2; ++i) {
        WhileModal([&shown] {
            if (fmSystem == nullptr || !fmSystem->isVisible())
                return false;
            // The pointer is kept from each showing so the two can be compared after both have
            // closed.
            shown.push_back(fmSystem.data());
            fmSystem->close();
            return true;
        });
        ShowSystemInfo(nullptr);
    }
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_EQ(shown[0], shown[1]) << "the same window both times";
    EXPECT_EQ(fmSystem->Description()->text().toStdString(), SocketInfo.szDescription);
    EXPECT_EQ(fmSystem->Status()->text().toStdString(), SocketInfo.szSystemStatus);
    EXPECT_TRUE(fmSystem->Vendor()->text().isEmpty());
    const TbNSocketBuffers buffers = m_engines.front()->SocketBuffers();
    ASSERT_GT(buffers.RecvBuf, 0);
    // Bytes are divided by 1024 in whole numbers, e.g. a receive buffer of 212992 bytes reads
    // "receive 208 KB".
    EXPECT_EQ(fmSystem->SocketBuffers()->text(),
              QString("Buffers in force: receive %1 KB, send %2 KB")
                  .arg(buffers.RecvBuf / 1024)
                  .arg(buffers.SendBuf / 1024));
    // Destroying the form clears fmSystem as well.
    TzfmForm::DestroyForm(fmSystem);
    EXPECT_EQ(fmSystem, nullptr);
}

TEST_F(DialogTest, DebugWindowWatchesTheSendQueue) {
    TbNBSClient& engine = WorldEngine();
    ShowVarWatch(nullptr);
    ASSERT_NE(fmDebug, nullptr);
    TfmDebug* first = fmDebug;
    // A second call reuses the existing window.
    ShowVarWatch(nullptr);
    EXPECT_EQ(fmDebug, first) << "no second Debug window";
    // Each line is the value, three spaces, then the variable's name.
    EXPECT_EQ(fmDebug->SendQueueMaxLine()->text(),
              QString::number(engine.SendQueueMax()) + "   SendQueueMax");
    EXPECT_TRUE(fmDebug->SendQueueLine()->text().endsWith("   SendQueue"));
    EXPECT_TRUE(fmDebug->MaxSendQueueLine()->text().endsWith("   MaxSendQueue"));
    EXPECT_TRUE(fmDebug->Timer()->isActive());
    EXPECT_EQ(fmDebug->Timer()->interval(), 500);

    // 0 stops the refresh; a value above 0 restarts it at that interval.
    fmDebug->Refresh()->setValue(0);
    EXPECT_FALSE(fmDebug->Timer()->isActive());
    fmDebug->Refresh()->setValue(150);
    EXPECT_TRUE(fmDebug->Timer()->isActive());
    EXPECT_EQ(fmDebug->Timer()->interval(), 150);

    QSignalSpy ticks(fmDebug->Timer(), &QTimer::timeout);
    // Shows that the restarted timer ticks within 2 s.
    ASSERT_TRUE(ticks.wait(2000));

    // The send thread held at its next data batch while the tick queues on:
    // the window shows the queue as it stands and keeps the longest length
    // it saw until the clear button.
    fmDebug->Refresh()->setValue(0); // the ticks from here are the test's
    // Clearing sets the longest length seen back to 0 before the send queue is filled.
    fmDebug->sbClearClick();
    EXPECT_EQ(fmDebug->MaxSeen(), 0);
    g_holdSends = true;
    // With the flag set, the hook parks the send thread at each data batch. At 100000 the tick's
    // entries pile up in the send queue.
    NetSeams.SequenceTaken = HoldSends;
    engine.SetSpeed(100'000, false);
    engine.SetSending(true, false);
    const bool filled = WaitFor([&engine] { return engine.SendQueue() >= 2; });
    // A manual tick records the queue while it is held at two or more entries.
    fmDebug->TimerTimer();
    const std::int32_t held = fmDebug->MaxSeen();
    // The hold is released and sending stopped before the ASSERT, so a failed wait does not leave
    // the send thread parked.
    g_holdSends = false;
    engine.SetSending(false, false);
    ASSERT_TRUE(filled) << "queue " << engine.SendQueue();
    EXPECT_GE(held, 2);
    EXPECT_EQ(fmDebug->MaxSendQueueLine()->text(), QString::number(held) + "   MaxSendQueue");
    // The queue drains once the hold is gone. The next tick shows 0 but keeps the longest length
    // seen.
    ASSERT_TRUE(WaitFor([&engine] { return engine.SendQueue() == 0; }));
    NetSeams.SequenceTaken = nullptr;
    fmDebug->TimerTimer();
    EXPECT_EQ(fmDebug->SendQueueLine()->text(), "0   SendQueue");
    EXPECT_EQ(fmDebug->MaxSeen(), held) << "the longest length stays";
    EXPECT_EQ(fmDebug->MaxSendQueueLine()->text(), QString::number(held) + "   MaxSendQueue");
    fmDebug->sbClearClick();
    // After a clear, the next tick shows 0 for the longest length too.
    fmDebug->TimerTimer();
    EXPECT_EQ(fmDebug->MaxSeen(), 0);
    EXPECT_EQ(fmDebug->MaxSendQueueLine()->text(), "0   MaxSendQueue");

    // Closing frees it and clears the reference.
    fmDebug->close();
    // The event loop runs until the window is freed and the reference reads null.
    ASSERT_TRUE(WaitFor([] { return fmDebug == nullptr; }));
}

TEST_F(DialogTest, LockBoxIsModalOnTopAndTheTimersKeepRunning) {
    QMessageBox* box = MakeLockBox(nullptr);
    EXPECT_EQ(box->windowTitle(), "Ravelox");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The lock text is wrapped in a newline on each side.
    EXPECT_TRUE(box->text().startsWith("\n"));
    EXPECT_TRUE(box->text().endsWith("\n"));
    EXPECT_EQ(box->text(), LockText());
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << "a message line is no markup";
    delete box;

    // With the message strings up: line 1 of "Strings" of the program's own
    // shipped message file.
    InitMsgStrings();
    // Once the message strings are loaded, LockText comes from the message file instead of the
    // built-in text.
    ASSERT_NE(MsgApp, nullptr);
    EXPECT_EQ(LockText(), "\n" + QString::fromStdString(MsgApp->GetLine("Strings", 1)) + "\n");
    EXPECT_EQ(LockText().trimmed(), "Ravelox is locked. Close this box to go on.");
    DoneMsgStrings();

    // A window timer ticks on while the box waits for OK.
    QTimer timer;
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&ticks] { ++ticks; });
    // Ticks every 10 ms while the lock box is modal.
    timer.start(10);
    int ticksWhenShown = -1;
    WhileModal([&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (shown == nullptr)
            return false;
        // The tick count is taken when the box is first seen, and OK is clicked only after five
        // more ticks.
        if (ticksWhenShown < 0)
            ticksWhenShown = ticks;
        if (ticks < ticksWhenShown + 5)
            return false;
        shown->button(QMessageBox::Ok)->click();
        return true;
    });
    // Shows the box and returns once OK is clicked. Reaching five ticks proves the timer ran while
    // the box was up.
    LockApplication(nullptr);
    EXPECT_GE(ticks, ticksWhenShown + 5);
}

} // namespace
