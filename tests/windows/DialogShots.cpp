// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the dialogs for checking by eye and for the documentation:
//   dialog_shots FOLDER     (root; under Xvfb, e.g. DISPLAY=:5)
// The process moves into the harness's private namespaces first: the lookup
// picture shows two real copies answering on virtual hosts.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>

#include "NetNs.h"
#include "cNet0.h"
#include "tShots.h"
#include "uAbout.h"
#include "uConfig.h"
#include "uExport.h"
#include "uLogStore.h"
#include "uMain.h"
#include "uResultLog.h"
#include "vCapacity.h"
#include "vCenter.h"
#include "vDlgColor.h"
#include "vDlgNet.h"
#include "vDlgTime.h"
#include "vLocal.h"
#include "vLookup.h"
#include "vRemote.h"
#include "zInit.h"

namespace {

using shots::Pages;
using shots::Save;
using shots::ShotOfPageDialog;
using windows_test::WaitFor;

} // namespace

// Takes the pictures in a fixed order, destroying each window before the next one, so later
// windows start from the state that earlier steps leave behind; returns 2 on a wrong argument
// count and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_shots FOLDER\n");
        return 2;
    }
    // Called before the application object exists, so every socket opened later belongs to the
    // private namespaces.
    netns::EnterPrivateWorld();
    TzApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Ravelox");
    shots::Where().Folder = QString::fromLocal8Bit(argv[1]);
    Initialize_Brenlib();
    // Every looked-up text becomes "section/key" and the third argument is ignored, so pictures
    // show keys rather than translated wording.
    NetOutward.LookupText = [](const std::string& section, const std::string& key,
                               const std::string&) { return section + "/" + key; };

    // Three virtual hosts; net.Address(n) gives host n's address, and a HostScope makes the code
    // inside it run as on that host.
    netns::Topology net(3);
    std::vector<std::unique_ptr<TbNBSClient>> engines;
    // Each engine is made inside its host's scope; a non-empty local address is taken as the sign
    // that it has come up.
    const auto addEngine = [&](int host) {
        netns::HostScope in(net, host);
        engines.push_back(std::make_unique<TbNBSClient>());
        WaitFor([&] { return !engines.back()->LocalAddress().empty(); });
    };
    // Before any other copy runs: the lookup has no answer yet.
    addEngine(0);
    TfmLookup* waiting = TzfmForm::Create<TfmLookup>();
    waiting->show();
    Save(waiting, "lookup-no-answer-yet");
    TzfmForm::DestroyForm(waiting);

    addEngine(1);
    addEngine(2);
    // With the first engine pointed at host 1, the lookup is expected to list exactly two rows,
    // one for each of the other copies.
    engines[0]->SetRemoteHost(net.Address(1));
    TfmLookup* lookup = TzfmForm::Create<TfmLookup>();
    lookup->show();
    WaitFor([&] { return lookup->ListBox()->count() == 2; });
    lookup->ListBox()->setCurrentRow(0);
    Save(lookup, "lookup");
    TzfmForm::DestroyForm(lookup);

    // Each page dialog is pictured alone first; all three are then added with AddConfigDlgForm
    // before the properties dialog is pictured.
    ShotOfPageDialog<TfmDlgTime>(TfmDlgTime::staticMetaObject, "timing", Pages::First);
    ShotOfPageDialog<TfmDlgNet>(TfmDlgNet::staticMetaObject, "network", Pages::First);
    ShotOfPageDialog<TfmDlgColors>(TfmDlgColors::staticMetaObject, "colors", Pages::First);
    TzfmDlg::AddConfigDlgForm(TfmDlgTime::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgNet::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgColors::staticMetaObject);
    ShotOfPageDialog<TzfmDlg>(TzfmDlg::staticMetaObject, "properties", Pages::First);

    // nullptr, since no main window exists yet at this point.
    shots::ShotsOfSystemDebugAndLock(nullptr);

    auto* about = TzfmForm::Create<TfmAboutBox>();
    about->show();
    Save(about, "about");
    TzfmForm::DestroyForm(about);

    // Destroys every form still open, then the engines, so the main window below starts without
    // them.
    for (TzfmForm* form : TzfmForm::Forms())
        TzfmForm::DestroyForm(form);
    engines.clear();

    // The main window in view mode, showing a generated 10-minute log.
    {
        const std::string logPath = (shots::Where().Folder + "/view-sample.log").toStdString();
        {
            TResultLog log;
            log.OpenLog(logPath);
            // 600 samples with the third field stepping by 1000, which is ten minutes at one per
            // second. The wave climbs from 1000 to 3975 in steps of 25 and repeats every 120
            // samples, so i=130 gives 1250. Every 97th L sample carries 3 and every 53rd R sample
            // carries 2.
            for (std::uint32_t i = 0; i < 600; ++i) {
                const auto wave = static_cast<std::uint32_t>(1000 + (i % 120) * 25);
                log.WriteSample({'L', static_cast<std::uint16_t>(i % 97 == 0 ? 3 : 0), 1000 * i,
                                 wave / 2, wave});
                log.WriteSample({'R', static_cast<std::uint16_t>(i % 53 == 0 ? 2 : 0), 1000 * i,
                                 wave, wave / 2});
            }
            // The log is closed, and its object ends with the block, before the window reads the
            // file.
            log.CloseLog();
        }
        TfmMain* window = nullptr;
        {
            netns::HostScope in(net, 0);
            window = TzfmForm::Create<TfmMain>();
            window->resize(1100, 620);
            window->show();
            WaitFor([window] { return window->IsStarted(); });
        }
        LogStore->SetPath(logPath);
        // The first trigger enters view mode on the path just set, and the second leaves it again
        // after the picture; the sample file is deleted afterwards.
        fmCenter->ActViewLog()->trigger();
        QTest::qWait(1500);
        fmCenter->UpdateSummary();
        Save(window, "main-view-mode");
        fmCenter->ActViewLog()->trigger();
        window->close();
        TzfmForm::DestroyForm(window);
        std::remove(logPath.c_str());
    }

    // Commands > Find capacity: its settings, then a search across a link
    // that an nftables rule limits to 2 Mbit/s of IP packets each way, the
    // window saved by File > Save picture itself beside the result box.
    {
        auto* settings = TzfmForm::Create<TfmCapacity>();
        settings->Show(TSearchSettings{});
        settings->show();
        Save(settings, "find-capacity");
        TzfmForm::DestroyForm(settings);

        // On hosts 0 and 1, drops incoming UDP to port 2222 above 250000 bytes per second (2
        // Mbit/s) with a 12000-byte burst. Braces and the semicolon are escaped because the
        // command chain goes through a shell.
        for (int host = 0; host < 2; ++host)
            net.Exec(host, "nft add table ip rvshot && "
                           "nft add chain ip rvshot in \\{ type filter hook input priority 0\\; "
                           "\\} && nft add rule ip rvshot in udp dport 2222 limit rate over "
                           "250000 bytes/second burst 12000 bytes drop");
        CfgOpt.ViewTime = 250;
        CfgOpt.InfoTime = 100;
        TfmMain* window = nullptr;
        {
            netns::HostScope in(net, 0);
            window = TzfmForm::Create<TfmMain>();
            window->resize(1000, 560);
            window->show();
            WaitFor([window] { return window->IsStarted(); });
        }
        // The window's engine first: the program-wide engine is the first made.
        std::unique_ptr<TbNBSClient> peer;
        {
            netns::HostScope in(net, 1);
            peer = std::make_unique<TbNBSClient>();
        }
        // Both the window's engine and the peer must have an address before the remote host is
        // set.
        WaitFor([&] {
            return !NetClient.load()->LocalAddress().empty() && !peer->LocalAddress().empty();
        });
        fmRemote->SetHost(QString::fromStdString(net.Address(1)));
        // 1024 on screen (970-byte datagrams): a size of the track bars.
        NetClient.load()->SetPacketSize(1024, false);
        NetClient.load()->SetPacketSize(1024, true);
        fmLocal->ShowPacketSize(0);
        fmRemote->ShowPacketSize(0);
        TSearchSettings search;
        search.StepMs = 1000;
        search.MinKbps = 500;
        search.MaxKbps = 6000;
        // Steps once every 1000 ms between 500 and 6000 kbit/s; the wait allows up to 120 s for
        // the search to finish.
        window->FindCapacity(search);
        WaitFor([window] { return !window->CapacityRunning(); }, std::chrono::seconds(120));
        QTest::qWait(1500);
        const QString path = shots::Where().Folder + "/main-find-capacity.png";
        // The path is printed together with the returned error text.
        const QString error = SaveWidgetPicture(window, path);
        std::printf("%s %s\n", qPrintable(path), qPrintable(error));
        // The result box is pictured only if a child with this object name exists.
        if (auto* box = window->findChild<QMessageBox*>(QStringLiteral("CapacityResult")))
            Save(box, "find-capacity-result");
        window->close();
        TzfmForm::DestroyForm(window);
        // The peer is released only after the window that searched against it is gone.
        peer.reset();
    }
    // Clears the text lookup before Finalize_Brenlib.
    NetOutward = {};
    Finalize_Brenlib();
    return 0;
}
