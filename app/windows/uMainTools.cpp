// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's tools: File > Save picture, File > Export CSV and
// Commands > Find capacity (a visible menu beside the hidden Commands menu of
// the shortcuts).
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolButton>

#include "cNet0.h"
#include "uAppStr.h"
#include "uExport.h"
#include "uHostList.h"
#include "uLogStore.h"
#include "uMain.h"
#include "uSpeedStr.h"
#include "ui_uMain.h"
#include "vCapacity.h"
#include "vCenter.h"
#include "vLocal.h"
#include "vRemote.h"
#include "xTimer.h"
#include "xTrace.h"

namespace {

// SpeedToStr's text can end in spaces; these are stripped so the speed fits inside a message line.
// Text that is empty, or made only of spaces, ends up empty.
std::string Speed(std::int32_t kbps) {
    std::string text = SpeedToStr(kbps);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Formats with three significant digits, e.g. 12.345 gives "12.3" and 0.05 gives "0.05".
std::string Percent(double value) {
    return QString::number(value, 'g', 3).toStdString();
}

// Builds one direction's part of a step report. The outcome text depends on the judgement: soLost
// carries the channel loss percentage, soBufferBound carries the receive-buffer drop percentage,
// and the other two outcomes carry no figure. The stepped rate is then inserted into the given
// line.
QString StepPart(const TAppLine& line, const std::pair<TStepFigures, TStepJudgement>& step) {
    const auto& [f, j] = step;
    QString outcome;
    switch (j.Outcome) {
    case soHeld:
        outcome = AppText(kLineCapacityHeld);
        break;
    case soLost:
        outcome = AppText(kLineCapacityLost, Percent(j.ChannelLossPct));
        break;
    case soBufferBound:
        outcome = AppText(kLineCapacityDrops, Percent(j.DropsPct));
        break;
    case soSenderLimited:
        outcome = AppText(kLineCapacityShort);
        break;
    }
    return AppText(line, Speed(f.RateKbps), outcome.toStdString());
}

// One line per direction searched, in the selected language.
QStringList ResultLines(const TCapacityRun& run) {
    QStringList lines;
    // Index 0 is the local direction and index 1 the remote one, matching kLineCapacityLocal and
    // kLineCapacityRemote below. A direction that was not searched contributes no line.
    for (int i = 0; i < 2; ++i) {
        const auto& search = run.Search(i);
        if (!search)
            continue;
        // A direction that held no rate shows "-" in place of a speed.
        const std::string held = search->Held() ? Speed(*search->Held()) : std::string("-");
        const auto steps = static_cast<std::int32_t>(search->Steps());
        QString result;
        switch (search->Result()) {
        case srFound:
            // With srFound, a missing failed rate is shown as speed 0.
            result = AppText(kLineCapacityFound, held, Speed(search->Failed().value_or(0)), steps);
            break;
        case srAtMax:
            result = AppText(kLineCapacityAtMax, held, steps);
            break;
        case srNoRateHeld:
            result = AppText(kLineCapacityNone);
            break;
        case srBufferBound:
            result = AppText(kLineCapacityBufferBound, held);
            break;
        case srSenderLimited:
            result = AppText(kLineCapacitySenderShort, held);
            break;
        // A search still running when the run ends is reported with the same text as one that did
        // not settle.
        case srRunning:
        case srNotSettled:
            result = AppText(kLineCapacityNotSettled, held);
            break;
        }
        lines << AppText(i == 0 ? kLineCapacityLocal : kLineCapacityRemote, result.toStdString());
    }
    return lines;
}

// Writes nothing unless the trace is open. Otherwise each result line becomes a separate trace
// entry.
void Trace(const QStringList& lines) {
    if (!TxTrace::IsOpen())
        return;
    for (const QString& line : lines)
        TxTrace::trString(line.toStdString());
}

} // namespace

void TfmMain::createTools() {
    QMenu* file = mmFile();
    // After Lookup Server and Lock application, before the framework's items.
    QAction* before = nullptr;
    // Finds the item that follows Lock application. If miLock is missing or is the last item,
    // before stays null and insertActions appends both items at the end of the menu.
    const QList<QAction*> items = file->actions();
    const qsizetype lock = items.indexOf(ui->miLock);
    if (lock >= 0 && lock + 1 < items.size())
        before = items.at(lock + 1);
    file->insertActions(before, {ui->miSavePicture, ui->miExportCsv});
    connect(ui->miSavePicture, &QAction::triggered, this, &TfmMain::SavePicture);
    connect(ui->miExportCsv, &QAction::triggered, this, &TfmMain::ExportCsv);

    // The design's Commands menu is hidden (its items act by shortcut only);
    // the search gets a visible one of the same name.
    m_mmCommandsShown = new QMenu(tr("&Commands"), this);
    m_mmCommandsShown->setObjectName(QStringLiteral("mmCommandsShown"));
    // Its own button in ToolMenu mode (after Options: the framework's menus
    // take the group indexes 0 to 3 and 9; an equal index would merge it).
    m_mmCommandsShown->setProperty("GroupIndex", 4);
    m_mmCommandsShown->addAction(ui->miFindCapacity);
    MainMenu()->insertMenu(mmOptions()->menuAction(), m_mmCommandsShown);
    // One action both starts and stops the search. When a run exists, a click only stops it.
    // Otherwise the check that the click itself set is cleared again, and FindCapacity sets it
    // only once a run really begins. The dialog works on a copy, so Cancel leaves
    // m_capacitySettings unchanged.
    connect(ui->miFindCapacity, &QAction::triggered, this, [this] {
        if (CapacityRunning()) {
            StopCapacity();
            return;
        }
        ui->miFindCapacity->setChecked(false);
        TSearchSettings settings = m_capacitySettings;
        if (AskCapacitySettings(this, settings))
            FindCapacity(settings);
    });
}

// Suggests a PNG file in the home directory named after the current time (yyyyMMdd-HHmmss). An
// empty path means the user cancelled. SaveWidgetPicture returns an empty string on success, or an
// error text that is shown in the status line.
void TfmMain::SavePicture() {
    const QString suggested = QDir::home().filePath(
        QStringLiteral("ravelox-%1.png")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path =
        AskSavePath(this, AppText(kLineSavePictureCaption), suggested, AppText(kLinePngFilter));
    if (path.isEmpty())
        return;
    const QString error = SaveWidgetPicture(this, path);
    const std::string name = QDir::toNativeSeparators(path).toStdString();
    if (error.isEmpty()) {
        ShowStatusLine([name] { return AppText(kLinePictureSaved, name); });
        return;
    }
    const std::string why = error.toStdString();
    ShowStatusLine([name, why] { return AppText(kLinePictureFailed, name, why); });
}

// Without a log store there is nothing to export. The suggested name is the log's path with a
// trailing ".log" replaced by ".csv": "run.log" becomes "run.csv", while "run.txt" becomes
// "run.txt.csv".
void TfmMain::ExportCsv() {
    if (!m_logStore)
        return;
    const std::string log = m_logStore->Path();
    QString suggested = QString::fromStdString(log);
    if (suggested.endsWith(QStringLiteral(".log")))
        suggested.chop(4);
    suggested += QStringLiteral(".csv");
    const QString path =
        AskSavePath(this, AppText(kLineExportCsvCaption), suggested, AppText(kLineCsvFilter));
    if (path.isEmpty())
        return;
    const TLogResult result = ExportLogCsvFile(log, path.toStdString());
    const std::string name = QDir::toNativeSeparators(path).toStdString();
    // A truncated export still counts as exported and is reported with the success line.
    if (result.Ok() || result.Status == lsTruncated) {
        ShowStatusLine([name] { return AppText(kLineCsvExported, name); });
        return;
    }
    const std::string why = result.Message;
    ShowStatusLine([name, why] { return AppText(kLineCsvFailed, name, why); });
}

// Returns without comment if no engine or panel is present or a run already exists. A broadcast
// destination, or an empty or broadcast host, gets the needs-peer message instead.
// m_capacitySettings is updated only past these checks, so the next dialog offers the values of
// the last search that actually started.
void TfmMain::FindCapacity(const TSearchSettings& requested) {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr || !m_local || !m_remote || CapacityRunning())
        return;
    const std::string host = engine->GetRemoteHost();
    if (engine->Destination() == kBroadcastAddress || host.empty() || host == kBroadcastHost) {
        ShowStatusLine([] { return AppText(kLineCapacityNeedsPeer); });
        return;
    }
    m_capacitySettings = requested;
    TSearchSettings settings = requested;
    // The run receives the engine's packet sizes less kPacketOffset: index 0 for the local
    // direction (false), index 1 for the remote one (true). The settings kept for the dialog
    // remain as the user entered them.
    settings.Lengths[0] = engine->GetPacketSize(false) - kPacketOffset;
    settings.Lengths[1] = engine->GetPacketSize(true) - kPacketOffset;
    m_capacity.emplace(settings, timeGetTime());
    ui->miFindCapacity->setChecked(true);
    ShowStatusLine([host] { return AppText(kLineCapacityStarted, host); });
    // Applies the first step's rates right away instead of waiting for the first poll.
    ApplyCapacityRates();
}

void TfmMain::StopCapacity() {
    if (!m_capacity)
        return;
    m_capacity->Stop();
    EndCapacity(true);
}

// Expects a run in m_capacity. If the engine or either panel has gone, the run is stopped as if by
// the user.
void TfmMain::PollCapacity() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr || !m_local || !m_remote) {
        StopCapacity();
        return;
    }
    TSearchSnapshot snapshot;
    const TStatBlock& local = m_local->Statistics();
    const TStatBlock& remote = m_remote->Statistics();
    snapshot.LocalTimeMs = m_local->Processor().ReportTime();
    snapshot.RemoteTimeMs = m_remote->Processor().ReportTime();
    snapshot.LocalSent = local.BytesSent;
    snapshot.LocalReceived = local.BytesReceived;
    snapshot.LocalLost = local.Lost;
    snapshot.RemoteSent = remote.BytesSent;
    snapshot.RemoteReceived = remote.BytesReceived;
    snapshot.RemoteLost = remote.Lost;
    // Unknown drops become nullopt. The wide total is preferred when available and flagged true;
    // otherwise the narrow count is used, flagged false.
    const auto counter = [](const TbNRcvbufDrops& drops) -> std::optional<TDropCounter> {
        if (!drops.Known)
            return std::nullopt;
        return drops.WideKnown ? TDropCounter{drops.Total, true} : TDropCounter{drops.Count, false};
    };
    snapshot.LocalDrops = counter(engine->LocalRcvbufDrops());
    snapshot.RemoteDrops = counter(engine->RemoteRcvbufDrops());
    // The search counts only while neither side is skipping reports or resyncing, so figures taken
    // across a restart of statistics do not enter a step.
    snapshot.Counting = local.ReportsToSkip == 0 && remote.ReportsToSkip == 0 &&
                        !m_local->Processor().Resyncing() && !m_remote->Processor().Resyncing();
    // The peer counts as heard once it has reported a packet size or any traffic in either
    // direction.
    snapshot.PeerHeard =
        engine->PeerPacketSize.load() != 0 || remote.BytesSent > 0.0 || remote.BytesReceived > 0.0;
    const std::uint32_t steps = m_capacity->StepCount();
    const bool going = m_capacity->Poll(timeGetTime(), snapshot);
    // Poll may finish a step. Comparing the step count before and after the call detects this, and
    // the finished step is reported exactly once, both in the trace and in the status line.
    if (m_capacity->StepCount() != steps) {
        QStringList parts;
        const auto& last = m_capacity->LastStep();
        if (last[0])
            parts << StepPart(kLineCapacityStepLocal, *last[0]);
        if (last[1])
            parts << StepPart(kLineCapacityStepRemote, *last[1]);
        const auto step = static_cast<std::int32_t>(m_capacity->StepCount());
        const std::string text = parts.join(QStringLiteral(", ")).toStdString();
        Trace({AppText(kLineCapacityStep, step, text)});
        ShowStatusLine([step, text] { return AppText(kLineCapacityStep, step, text); });
    }
    // A run that Poll ends on its own is closed with stopped left false, so its result lines carry
    // no "stopped" line.
    if (!going) {
        EndCapacity();
        return;
    }
    ApplyCapacityRates();
}

// For each searched direction, the speed is set only when it differs from the engine's current
// one. Sending is then switched to match: a direction with a rate sends, and one with no rate
// (nullopt) stops.
void TfmMain::ApplyCapacityRates() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr || !m_capacity)
        return;
    const auto rates = m_capacity->Rates();
    for (int i = 0; i < 2; ++i) {
        const bool remote = i == 1;
        if (!m_capacity->Search(i))
            continue; // a direction not searched is left as it is
        TzfmCliSrv* panel = remote ? static_cast<TzfmCliSrv*>(m_remote.data())
                                   : static_cast<TzfmCliSrv*>(m_local.data());
        const auto& rate = rates[static_cast<std::size_t>(i)];
        if (rate && engine->GetSpeed(remote) != *rate) {
            engine->SetSpeed(*rate, remote);
            if (panel != nullptr)
                panel->ShowSpeed(0);
        }
        if (rate.has_value() != engine->IsSending(remote))
            SetSendingTo(remote, rate.has_value());
    }
}

// Sets the button and then runs the same handler a click would run. That handler passes the
// checked state to the engine and, for the remote side, also starts TfmCenter's repeat window.
void TfmMain::SetSendingTo(bool remote, bool on) {
    if (!m_center)
        return;
    // Set, not toggled: the peer's reports may have changed the engine's
    // remote state since the button last followed it.
    QToolButton* button = remote ? m_center->SendRemoteButton() : m_center->SendLocalButton();
    button->setChecked(on);
    remote ? m_center->sbSendRemoteClick() : m_center->sbSendLocalClick();
}

void TfmMain::EndCapacity(bool stopped) {
    if (!m_capacity)
        return;
    // The run is copied before m_capacity is reset. The rest of this method reads the copy, and
    // m_lastCapacity keeps it after the run is gone.
    const TCapacityRun run = *m_capacity;
    m_lastCapacity = run;
    m_capacity.reset();
    ui->miFindCapacity->setChecked(false);
    // The peer's sending first, as after a test; then the own.
    if (run.Search(1))
        SetSendingTo(true, false);
    if (run.Search(0))
        SetSendingTo(false, false);
    // Each direction's speed is left at its capacity (the highest rate that
    // held), ready to send at.
    if (TbNBSClient* engine = NetClient.load()) {
        for (int i = 0; i < 2; ++i) {
            const bool remote = i == 1;
            const auto& search = run.Search(i);
            if (!search || !search->Held())
                continue;
            engine->SetSpeed(*search->Held(), remote);
            if (TzfmCliSrv* panel = remote ? static_cast<TzfmCliSrv*>(m_remote.data())
                                           : static_cast<TzfmCliSrv*>(m_local.data()))
                panel->ShowSpeed(0);
        }
    }
    // Read only for the no-peer line. An empty string is used when the engine is gone.
    const std::string host = NetClient.load() ? NetClient.load()->GetRemoteHost() : "";
    // The lines are built by a function captured by value. Trace and the box use one evaluation,
    // while ShowStatusLine receives the function itself and rebuilds the text whenever it calls
    // it.
    const auto make = [run, host, stopped] {
        QStringList lines;
        if (stopped)
            lines << AppText(kLineCapacityStopped);
        if (run.NoPeer())
            lines << AppText(kLineCapacityNoPeer, host);
        else
            lines << ResultLines(run);
        return lines;
    };
    const QStringList lines = make();
    Trace(lines);
    ShowStatusLine([make] { return make().join(QStringLiteral("; ")); });
    // Not modal: the view timer goes on while the user reads it.
    auto* box = new QMessageBox(QMessageBox::Information, AppText(kLineCapacityCaption),
                                lines.join(QLatin1Char('\n')), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("CapacityResult"));
    box->setTextFormat(Qt::PlainText);
    // Paired with open() rather than exec(): the box deletes itself when closed, so nothing here
    // keeps a pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
