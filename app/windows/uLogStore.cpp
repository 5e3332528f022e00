// SPDX-License-Identifier: GPL-3.0-or-later
#include "uLogStore.h"

#include <QAction>
#include <QTimer>

#include "cNet0.h"
#include "uAppStr.h"
#include "xHome.h"

// Set by the constructor and cleared by the destructor. QPointer also empties it if the object is
// deleted another way.
QPointer<TLogStore> LogStore;

namespace {

constexpr int kUpdateInterval = 250;

// Error 0 means the result carries no system error number, and the kLineLogNotMoved line is used
// instead.
std::string Reason(int error) {
    return error != 0 ? SystemErrorText(error).toStdString()
                      : AppText(kLineLogNotMoved).toStdString();
}

} // namespace

// `file` picks between the store, view and delay wordings of the same status. The counts are
// widened to int64 for AppText. A status outside the switch returns the result's own Message.
QString LogResultText(const TLogResult& result, tLogFile file) {
    const std::string& path = result.Path;
    const auto records = static_cast<std::int64_t>(result.RecordCount);
    const auto bytes = static_cast<std::int64_t>(result.Bytes);
    switch (result.Status) {
    case lsOk:
        return {};
    case lsOpenFailed:
        // Reading opens, storing creates.
        return file == tLogFile::lfView ? AppText(kLineLogCannotOpen, path, Reason(result.Error))
                                        : AppText(kLineLogCannotCreate, path, Reason(result.Error));
    case lsNotAFile:
        return AppText(kLineLogNotAFile, path);
    case lsTooShort:
        return AppText(kLineLogTooShort, path, bytes);
    case lsTruncated:
        return AppText(kLineLogTruncated, path, bytes, records);
    case lsReadFailed:
        return AppText(kLineLogCannotRead, path, Reason(result.Error));
    case lsWriteFailed:
        return file == tLogFile::lfDelay
                   ? AppText(kLineDelayCannotWrite, path, Reason(result.Error))
                   : AppText(kLineLogCannotWrite, path, Reason(result.Error));
    case lsKeepFailed:
        return file == tLogFile::lfDelay
                   ? AppText(kLineDelayCannotMove, path, Reason(result.Error))
                   : AppText(kLineLogCannotKeep, path, result.Target, Reason(result.Error));
    case lsEndedByRestart:
        return AppText(kLineStoringEnded, path, records);
    }
    return QString::fromStdString(result.Message);
}

// The timer is created here but starts only in Attach, once the actions exist.
TLogStore::TLogStore(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("LogStore"));
    LogStore = this;
    m_update = new QTimer(this);
    m_update->setInterval(kUpdateInterval);
    connect(m_update, &QTimer::timeout, this, [this] {
        ActStoreLogUpdate();
        ActViewLogUpdate();
    });
}

// The global is cleared only if it still points at this instance.
TLogStore::~TLogStore() {
    m_log.CloseLog();
    if (LogStore == this)
        LogStore = nullptr;
}

std::string TLogStore::Path() const {
    return m_path.empty() ? ProgramBasePath() + ".log" : m_path;
}

// Both actions start unchecked. The Update calls then align them with the real state before the
// 250 ms timer takes over.
void TLogStore::Attach(QAction* storeLog, QAction* viewLog) {
    m_storeLog = storeLog;
    m_viewLog = viewLog;
    for (QAction* action : {storeLog, viewLog})
        action->setCheckable(true);
    storeLog->setChecked(false);
    viewLog->setChecked(false);
    connect(storeLog, &QAction::triggered, this, &TLogStore::ActStoreLogExecute);
    connect(viewLog, &QAction::triggered, this, &TLogStore::ActViewLogExecute);
    ActStoreLogUpdate();
    ActViewLogUpdate();
    m_update->start();
}

// Storing can be switched only while the engine sends in either direction. The check mark follows
// `m_log.Storing()`, so storing that ended on a restart or a failed write is unchecked by the next
// timer tick.
void TLogStore::ActStoreLogUpdate() {
    if (!m_storeLog)
        return;
    const TbNBSClient* engine = NetClient.load();
    m_storeLog->setEnabled(engine != nullptr &&
                           (engine->IsSending(false) || engine->IsSending(true)));
    if (m_storeLog->isChecked() != m_log.Storing())
        m_storeLog->setChecked(m_log.Storing());
}

// Viewing is disabled while storing, which keeps the two modes exclusive.
void TLogStore::ActViewLogUpdate() {
    if (!m_viewLog)
        return;
    m_viewLog->setEnabled(!m_log.Storing());
    if (m_viewLog->isChecked() != m_log.Viewing())
        m_viewLog->setChecked(m_log.Viewing());
}

// Opening may rename an earlier non-empty log; `KeptAs` names it. The delay file is opened only
// after the log opened, with the same `KeptAs`, so it follows the log. The status lambdas capture
// copies of their values so the text can be rebuilt in a new language.
void TLogStore::ActStoreLogExecute() {
    // The action flipped its check mark already.
    const bool on = m_storeLog ? m_storeLog->isChecked() : !m_log.Storing();
    if (on) {
        const bool wasViewing = m_log.Viewing();
        const TLogResult opened = m_log.OpenLog(Path());
        if (wasViewing)
            RefreshLogView();
        Report(opened, tLogFile::lfStore, true);
        if (opened.Ok())
            Report(m_delayLog.Open(Path(), opened.KeptAs), tLogFile::lfDelay, false);
        if (opened.Ok() && ShowStatus) {
            const std::string path = Path();
            if (opened.KeptAs.empty())
                ShowStatus([path] { return AppText(kLineStoringTo, path); });
            else
                ShowStatus(
                    [path, kept = opened.KeptAs] { return AppText(kLineStoringKept, path, kept); });
        }
    } else {
        // RecordsWritten is read after CloseLog, so the status line reports the final count.
        m_log.CloseLog();
        m_delayLog.Close();
        if (ShowStatus)
            ShowStatus([records = static_cast<std::int64_t>(m_log.RecordsWritten()),
                        path = Path()] { return AppText(kLineStored, records, path); });
    }
    ActStoreLogUpdate();
    ActViewLogUpdate();
}

void TLogStore::ActViewLogExecute() {
    // The check mark is then set from SetViewMode's answer, because loading may fail and leave
    // view mode off.
    const bool on = m_viewLog ? m_viewLog->isChecked() : !m_log.Viewing();
    const bool viewing = SetViewMode(on);
    if (m_viewLog)
        m_viewLog->setChecked(viewing);
    ActStoreLogUpdate();
}

// Does nothing when the mode already matches. Otherwise storing, the delay file and any view are
// all closed first. Delay lines are read only when the log loaded; the per-side figures are then
// built from whatever was read, possibly nothing. A failed load goes to the status line without a
// box.
bool TLogStore::SetViewMode(bool on) {
    if (m_log.Viewing() == on)
        return on;
    m_log.CloseLog();
    m_log.CloseView();
    m_delayLog.Close();
    m_viewDelays.clear();
    if (on) {
        const TLogResult loaded = m_log.LoadView(Path());
        if (m_log.Viewing())
            m_viewDelays = ReadDelayLog(Path());
        m_viewDelayLocal = StoredDelayFigures(m_viewDelays, kSideLocal);
        m_viewDelayRemote = StoredDelayFigures(m_viewDelays, kSideRemote);
        if (!m_log.Viewing())
            Report(loaded, tLogFile::lfView, false);
        else if (loaded.Status == lsTruncated && ShowStatus)
            ShowStatus([loaded] { return LogResultText(loaded, tLogFile::lfView); });
        else if (ShowStatus)
            // Which log is shown, at a glance.
            ShowStatus(
                [path = Path(), records = static_cast<std::int64_t>(m_log.ViewRecordCount())] {
                    return AppText(kLineViewing, path, records);
                });
    }
    RefreshLogView();
    ActStoreLogUpdate();
    ActViewLogUpdate();
    return m_log.Viewing();
}

void TLogStore::RefreshLogView() {
    emit ViewChanged();
}

// Stops at the first failed record, and the rest of the batch is dropped. Only lsWriteFailed
// raises a box; other failures, such as the end by restart, go to the status line only.
void TLogStore::AddSamples(char side, const std::vector<TSample>& samples) {
    for (const TSample& sample : samples) {
        const TLogResult written = m_log.WriteSample(MakeLogRecord(side, sample));
        if (!written.Ok()) {
            Report(written, tLogFile::lfStore, written.Status == lsWriteFailed);
            break;
        }
    }
}

// MakeDelayLogLine may return nothing, and then no line is written. Delay-file failures are
// reported without a box.
void TLogStore::AddDelay(char side, std::uint32_t reportTime, const TDelayFigures& figures) {
    // Storing may have ended with the samples (a restart, a failed write).
    if (!m_log.Storing()) {
        m_delayLog.Close();
        return;
    }
    if (const auto line = MakeDelayLogLine(side, reportTime, figures))
        Report(m_delayLog.Write(*line), tLogFile::lfDelay, false);
}

// Nothing is shown for an Ok result. The lambda holds a copy of `result`, so the text stays valid
// after the caller's result is gone.
void TLogStore::Report(const TLogResult& result, tLogFile file, bool box) {
    if (result.Ok())
        return;
    // Made again in the language in force whenever the status line is.
    if (ShowStatus)
        ShowStatus([result, file] { return LogResultText(result, file); });
    // Not only counted: what keeps storing from working is shown in a box.
    if (box && result.Status != lsEndedByRestart && ShowWarning)
        ShowWarning(LogResultText(result, file));
}
