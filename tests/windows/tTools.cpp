// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's tools in the running program: File > Save picture,
// File > Export CSV and Commands > Find capacity, with the main window and
// its engine on one virtual host and a second copy's engine on the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>

#include "NetNs.h"
#include "cNet0.h"
#include "tModal.h"
#include "tSandboxHome.h"
#include "uConfig.h"
#include "uExport.h"
#include "uLogCsv.h"
#include "uLogStore.h"
#include "uMain.h"
#include "vCapacity.h"
#include "vCenter.h"
#include "vLocal.h"
#include "vRemote.h"
#include "zInit.h"
#include "zParams.h"

namespace {

namespace fs = std::filesystem;
using windows_test::WaitFor;
using windows_test::WhileModal;
using namespace std::chrono_literals;

// Returns the file's bytes, or an empty string when it cannot be opened.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Two virtual hosts: the main window and its engine run on host 0, and a second engine, the peer,
// runs on host 1.
class Tools : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        testhelp::SandboxHome(m_dir);
        TbParam::SetArguments({});
        // Paired with Finalize_Brenlib at the end of TearDown.
        Initialize_Brenlib();
        CfgOpt = TCfgOpt{};
        CfgOpt.ViewTime = 250;
        CfgOpt.InfoTime = 100;
        Cfg = TCfg{};
        NetOutward.LookupText = [](const std::string& section, const std::string& key,
                                   const std::string&) { return section + "/" + key; };
        NetOutward.ShowTextOnAnyThread = true;
        m_net = std::make_unique<netns::Topology>(2);
        {
            // Everything created inside this scope runs in host 0's network, so the main window's
            // engine opens its socket there.
            netns::HostScope in(*m_net, 0);
            m_main = TzfmForm::Create<TfmMain>();
            m_main->show();
            ASSERT_TRUE(WaitFor([this] { return m_main->IsStarted(); }));
        }
        {
            netns::HostScope in(*m_net, 1);
            m_peer = std::make_unique<TbNBSClient>();
        }
        // Creating the main window must have set up the log store and the three panels that the
        // tests below use.
        ASSERT_TRUE(LogStore && fmCenter && fmLocal && fmRemote);
        // Both engines must have a local address before the Remote panel is pointed at the peer.
        ASSERT_TRUE(WaitFor([this] {
            const TbNBSClient* own = NetClient.load();
            return own != nullptr && !own->LocalAddress().empty() &&
                   !m_peer->LocalAddress().empty();
        }));
        ASSERT_TRUE(fmRemote->SetHost(QString::fromStdString(m_net->Address(1))));
        // Replaces the save dialog: it records the suggested name and answers with m_answer. An
        // empty answer acts as Cancel.
        SavePathHook = [this](QWidget*, const QString&, const QString& suggested, const QString&) {
            m_suggested = suggested;
            return m_answer;
        };
    }
    void TearDown() override {
        SavePathHook = nullptr;
        // Message boxes left open, such as the capacity result, are closed before the window that
        // owns them.
        for (QMessageBox* box : m_main->findChildren<QMessageBox*>())
            box->close();
        // The QPointer is null if the window is already gone, and then nothing is destroyed twice.
        if (m_main) {
            m_main->close();
            TzfmForm::DestroyForm(m_main);
        }
        m_peer.reset();
        m_net.reset();
        NetOutward = TNetOutward{};
        Finalize_Brenlib();
        ::unsetenv("RAVELOX_HOME");
    }
    QAction* Action(const char* name) const { return m_main->Action(name); }
    std::string Path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    QTemporaryDir m_dir;
    std::unique_ptr<netns::Topology> m_net;
    QPointer<TfmMain> m_main;
    std::unique_ptr<TbNBSClient> m_peer;
    QString m_answer;    // what the save dialog answers
    QString m_suggested; // what it was offered
};

TEST_F(Tools, TheItemsAreInTheFileMenuAndAVisibleCommandsMenu) {
    const QList<QAction*> file = m_main->mmFile()->actions();
    EXPECT_TRUE(file.contains(Action("miSavePicture")));
    EXPECT_TRUE(file.contains(Action("miExportCsv")));
    // Export CSV must come before Exit in the File menu.
    EXPECT_LT(file.indexOf(Action("miExportCsv")),
              file.indexOf(m_main->findChild<QAction*>("miExit")));
    auto* shown = m_main->findChild<QMenu*>(QStringLiteral("mmCommandsShown"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->menuAction()->isVisible());
    EXPECT_TRUE(m_main->MainMenu()->actions().contains(shown->menuAction()));
    EXPECT_TRUE(shown->actions().contains(Action("miFindCapacity")));
}

TEST_F(Tools, SavePictureWritesTheWindowAsDrawnOrSaysWhyNot) {
    // Cancelled: nothing written, nothing said.
    const QString before = m_main->StatusText();
    // An empty answer cancels: nothing is written and the status line stays as it was.
    m_answer.clear();
    Action("miSavePicture")->trigger();
    EXPECT_TRUE(m_suggested.endsWith(".png")) << m_suggested.toStdString();
    EXPECT_EQ(m_main->StatusText(), before);

    m_answer = QString::fromStdString(Path("window.png"));
    Action("miSavePicture")->trigger();
    // QImage loads from the path and is null if nothing was written there.
    const QImage picture(m_answer);
    ASSERT_FALSE(picture.isNull()) << m_main->StatusText().toStdString();
    EXPECT_EQ(picture.size(), m_main->grab().size());
    EXPECT_EQ(m_main->StatusText(), "Picture saved to " + m_answer);

    // A missing folder makes the save fail. The message gives the path, then a reason after ": ".
    m_answer = QString::fromStdString(Path("no-such-folder/window.png"));
    Action("miSavePicture")->trigger();
    EXPECT_FALSE(fs::exists(m_answer.toStdString()));
    EXPECT_TRUE(m_main->StatusText().startsWith("Could not save the picture to " + m_answer + ": "))
        << m_main->StatusText().toStdString();
}

TEST_F(Tools, ExportCsvWritesTheStoredLogRowByRowOrSaysWhyNot) {
    // No log stored yet: said, and no file (nor a half one) left.
    m_answer = QString::fromStdString(Path("first.csv"));
    // With no log stored, the export fails, and neither the file nor its .part leftover may
    // remain.
    Action("miExportCsv")->trigger();
    EXPECT_TRUE(m_main->StatusText().startsWith("Could not export the log to " + m_answer + ": "))
        << m_main->StatusText().toStdString();
    EXPECT_FALSE(fs::exists(Path("first.csv")));
    EXPECT_FALSE(fs::exists(Path("first.csv.part")));

    // Sending gives the log store something to record. Storing is switched on, kept until at least
    // 8 records exist (up to 10 s), then off, and sending is stopped.
    fmCenter->SendLocalButton()->click();
    ASSERT_TRUE(WaitFor([] { return fmCenter->ActStoreLog()->isEnabled(); }));
    fmCenter->ActStoreLog()->trigger();
    ASSERT_TRUE(LogStore->Storing());
    ASSERT_TRUE(WaitFor([] { return LogStore->Log().RecordsWritten() >= 8; }, 10s));
    fmCenter->ActStoreLog()->trigger();
    ASSERT_FALSE(LogStore->Storing());
    fmCenter->SendLocalButton()->click();

    m_answer = QString::fromStdString(Path("log.csv"));
    Action("miExportCsv")->trigger();
    EXPECT_TRUE(m_suggested.endsWith(".csv")) << m_suggested.toStdString();
    EXPECT_EQ(m_main->StatusText(), "Log exported to " + m_answer);
    // The rows are the log's records, as the model writes them.
    char* buffer = nullptr;
    std::size_t size = 0;
    // WriteLogCsv fills an in-memory stream from the same log, which gives the expected bytes. The
    // buffer and size are final after fclose and are freed after copying.
    std::FILE* memory = open_memstream(&buffer, &size);
    ASSERT_NE(memory, nullptr);
    ASSERT_TRUE(WriteLogCsv(LogStore->Path(), memory).Ok());
    std::fclose(memory);
    const std::string expected(buffer, size);
    std::free(buffer);
    const std::string written = ReadAll(m_answer.toStdString());
    EXPECT_EQ(written, expected);
    // rfind at position 0 equal to 0 means the file starts with the header line.
    EXPECT_EQ(written.rfind(LogCsvHeader() + "\n", 0), 0U);
    // More than 8 newlines: the header plus at least the 8 stored records.
    EXPECT_GT(std::count(written.begin(), written.end(), '\n'), 8);
}

TEST_F(Tools, FindCapacityNeedsOnePeer) {
    // "Broadcast" is not a single peer, so the search is refused and nothing is sent.
    ASSERT_TRUE(fmRemote->SetHost(QStringLiteral("Broadcast")));
    TSearchSettings settings;
    m_main->FindCapacity(settings);
    EXPECT_FALSE(m_main->CapacityRunning());
    EXPECT_FALSE(NetClient.load()->IsSending(false));
    EXPECT_EQ(m_main->StatusText(),
              "Find capacity needs one peer: type its address in the Remote panel");
}

// Each direction through an nftables rule that drops what arrives above a
// rate of IP packets (the rule counts the 28 bytes of IP and UDP header):
// this host -> peer 2 Mbit/s on the peer's host, peer -> this host 1 Mbit/s
// on this one. Both are searched at once, each at its own rate.
TEST_F(Tools, FindCapacityFindsTheRateRuleOfEachDirection) {
    // Adds, on the given host, an input rule for UDP port 2222 that drops packets arriving above
    // the given byte rate.
    const auto limit = [this](int host, int bytesPerSecond) {
        m_net->Exec(host,
                    "nft add table ip rvlimit && "
                    "nft add chain ip rvlimit in \\{ type filter hook input priority 0\\; \\} "
                    "&& nft add rule ip rvlimit in udp dport 2222 limit rate over " +
                        std::to_string(bytesPerSecond) + " bytes/second burst 12000 bytes drop");
    };
    // The peer's host gets 250000 bytes/s (2 Mbit/s) and this host gets 125000 bytes/s (1 Mbit/s).
    limit(1, 250000);
    limit(0, 125000);
    constexpr double kLength = 1000.0;
    // Expected payload rates in kbit/s: 2000 × 1000 / 1028 ≈ 1945.5 this host to peer, and 1000 ×
    // 1000 / 1028 ≈ 972.8 the other way.
    const double limits[2] = {2000.0 * kLength / (kLength + 28.0),
                              1000.0 * kLength / (kLength + 28.0)};
    TbNBSClient* engine = NetClient.load();
    // Both directions send 1000-byte payloads; false is this host's direction and true the peer's,
    // matching GetSpeed(i == 1) below.
    engine->SetPacketSize(static_cast<std::int32_t>(kLength) + kPacketOffset, false);
    engine->SetPacketSize(static_cast<std::int32_t>(kLength) + kPacketOffset, true);

    // Steps of 1 s between 500 and 6000 kbit/s, with the whole search limited to 90 s.
    TSearchSettings settings;
    settings.StepMs = 1000;
    settings.MinKbps = 500;
    settings.MaxKbps = 6000;
    settings.TimeLimitMs = 90'000;
    m_main->FindCapacity(settings);
    ASSERT_TRUE(m_main->CapacityRunning()) << m_main->StatusText().toStdString();
    EXPECT_TRUE(Action("miFindCapacity")->isChecked());
    EXPECT_TRUE(
        WaitFor([this] { return m_main->StatusText().startsWith("Find capacity, step 1: "); }, 20s))
        << m_main->StatusText().toStdString();
    // The 100 s wait is longer than the search's 90 s limit, so a stuck search shows as a failed
    // assertion.
    ASSERT_TRUE(WaitFor([this] { return !m_main->CapacityRunning(); }, 100s))
        << m_main->StatusText().toStdString();

    ASSERT_TRUE(m_main->LastCapacity().has_value());
    const TCapacityRun& run = *m_main->LastCapacity();
    std::ostringstream steps; // what the last step measured, for a failure's message
    for (const auto& step : run.LastStep()) {
        if (step)
            steps << " rate " << step->first.RateKbps << " sent " << step->first.SentKbps
                  << " arrived " << step->first.ArrivedKbps << " lost " << step->first.Lost
                  << " over " << step->first.ElapsedMs << " ms;";
    }
    for (int i = 0; i < 2; ++i) {
        const auto& search = run.Search(i);
        ASSERT_TRUE(search.has_value());
        EXPECT_EQ(search->Result(), srFound)
            << i << ": " << m_main->StatusText().toStdString() << steps.str();
        ASSERT_TRUE(search->Held().has_value());
        // Held within 5 %, for example 1945.5 ± 97.3 for this host to the peer.
        EXPECT_NEAR(*search->Held(), limits[i], limits[i] * 0.05) << i;
        // Left at its capacity, ready to send at.
        EXPECT_EQ(engine->GetSpeed(i == 1), *search->Held()) << i;
    }
    // Both directions stopped; the result is in the status line and a box.
    EXPECT_FALSE(engine->IsSending(false));
    // A datagram of the peer's still on its way marks it sending again
    // until its stopped state arrives.
    EXPECT_TRUE(WaitFor([engine] { return !engine->IsSending(true); }, 5s));
    EXPECT_FALSE(Action("miFindCapacity")->isChecked());
    EXPECT_TRUE(m_main->StatusText().startsWith("Capacity this host → peer: "))
        << m_main->StatusText().toStdString();
    // The result box is found by its object name; one newline means one line per direction.
    auto* box = m_main->findChild<QMessageBox*>(QStringLiteral("CapacityResult"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("Capacity peer → this host: ")) << box->text().toStdString();
    EXPECT_EQ(box->text().count('\n'), 1);
}

// The menu item again while the search runs: stopped, both directions'
// sending ended, the searches not settled, and the status line says so.
TEST_F(Tools, FindCapacityChosenAgainStopsTheSearch) {
    TSearchSettings settings;
    settings.StepMs = 1000;
    settings.MinKbps = 500;
    m_main->FindCapacity(settings);
    ASSERT_TRUE(m_main->CapacityRunning());
    TbNBSClient* engine = NetClient.load();
    // At the start of the search, both directions are sending.
    EXPECT_TRUE(engine->IsSending(false));
    EXPECT_TRUE(engine->IsSending(true));
    ASSERT_TRUE(
        WaitFor([this] { return m_main->StatusText().startsWith("Find capacity, step 1: "); }, 20s))
        << m_main->StatusText().toStdString();
    // Choosing the item again while the search runs stops it at once.
    Action("miFindCapacity")->trigger();
    EXPECT_FALSE(m_main->CapacityRunning());
    EXPECT_FALSE(Action("miFindCapacity")->isChecked());
    EXPECT_FALSE(engine->IsSending(false));
    // A datagram of the peer's still on its way marks it sending again
    // until its stopped state arrives.
    EXPECT_TRUE(WaitFor([engine] { return !engine->IsSending(true); }, 5s));
    // Stopped after its first step: a direction is not settled (unless that
    // step already ended it, as a sender short of 500 kbit/s on a busy
    // machine would).
    EXPECT_TRUE(
        m_main->StatusText().startsWith("Find capacity stopped; Capacity this host → peer: "))
        << m_main->StatusText().toStdString();
    ASSERT_TRUE(m_main->LastCapacity().has_value());
    for (int i = 0; i < 2; ++i) {
        // Each direction must be left neither running nor found.
        EXPECT_NE(m_main->LastCapacity()->Search(i)->Result(), srRunning) << i;
        EXPECT_NE(m_main->LastCapacity()->Search(i)->Result(), srFound) << i;
    }
}

TEST_F(Tools, TheSettingsDialogGivesItsFieldsOrNothingOnCancel) {
    TSearchSettings settings;
    WhileModal([] {
        auto* dialog = qobject_cast<TfmCapacity*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return false;
        // Index 2 picks the peer's direction only: Local false, Remote true.
        dialog->findChild<QComboBox*>("cbDirection")->setCurrentIndex(2);
        dialog->findChild<QDoubleSpinBox*>("edMaxLoss")->setValue(1.5);
        // The step time is in seconds: 2 gives 2000 ms, as 30 gives 30000 ms for the time limit.
        dialog->findChild<QSpinBox*>("edStepTime")->setValue(2);
        dialog->findChild<QSpinBox*>("edMinRate")->setValue(4000);
        dialog->findChild<QSpinBox*>("edMaxRate")->setValue(3000); // below the lowest
        dialog->findChild<QSpinBox*>("edTimeLimit")->setValue(30);
        dialog->findChild<QPushButton*>("bbOk")->click();
        return true;
    });
    ASSERT_TRUE(AskCapacitySettings(m_main, settings));
    EXPECT_FALSE(settings.Local);
    EXPECT_TRUE(settings.Remote);
    EXPECT_DOUBLE_EQ(settings.MaxLossPct, 1.5);
    EXPECT_EQ(settings.StepMs, 2000U);
    EXPECT_EQ(settings.MinKbps, 4000);
    // The highest rate is raised to the lowest, 4000.
    EXPECT_EQ(settings.MaxKbps, 4000);
    EXPECT_EQ(settings.TimeLimitMs, 30'000U);

    const TSearchSettings kept = settings;
    WhileModal([] {
        auto* dialog = qobject_cast<TfmCapacity*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return false;
        // A change made before Cancel does not reach the settings: Local stays false.
        dialog->findChild<QComboBox*>("cbDirection")->setCurrentIndex(0);
        dialog->findChild<QPushButton*>("bbCancel")->click();
        return true;
    });
    // False on Cancel, with the settings left as the first dialog set them.
    EXPECT_FALSE(AskCapacitySettings(m_main, settings));
    EXPECT_FALSE(settings.Local);
    EXPECT_EQ(settings.MinKbps, kept.MinKbps);
}

} // namespace
