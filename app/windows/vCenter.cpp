// SPDX-License-Identifier: GPL-3.0-or-later
#include "vCenter.h"

#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "cNet0.h"
#include "uAppStr.h"
#include "zTrans.h"
#include "ui_vCenter.h"

// Set by the constructor to the newest centre form. As a QPointer it becomes null once that form
// is destroyed.
QPointer<TfmCenter> fmCenter;

namespace {

// Polls of TimerUpdate during which a click on the remote send button is
// repeated and the button keeps the state the user gave it.
constexpr int kRepeatTime = 2000;
constexpr int kUpdateInterval = 250;

// Compares against the trimmed text, so padding in the summary strings does not count as a change,
// and the label is set only when something differs.
void SetText(QLabel* label, const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed();
    if (label->text() != t)
        label->setText(t);
}

// A direction's delay box: the 99th percentile above the minimum, with the
// jitter in its hint; "?" while the peer does not report delay, empty while
// nothing was measured yet.
void ShowDelay(QLabel* label, const std::optional<TDelayFigures>& figures, bool peerReports,
               const TAppLine& hint) {
    // "?" stays when the peer does not report delay or there are no figures. With figures but no
    // delay value, the box is emptied, while the jitter hint can still show a value.
    QString text = QStringLiteral("?");
    QString jitter = QStringLiteral("?");
    if (peerReports && figures) {
        text =
            figures->Delay ? AppText(kLineDelayMs, DelayMsText(figures->Delay->P99Us)) : QString();
        if (figures->JitterUs)
            jitter = AppText(kLineDelayMs, DelayMsText(*figures->JitterUs));
    }
    if (label->text() != text)
        label->setText(text);
    const QString hintText = AppText(hint, jitter.toStdString());
    const QString tip = PlainToolTip(hintText);
    // The tooltip and status tip are updated together, but only when the plain tooltip has
    // changed.
    if (label->toolTip() != tip) {
        label->setToolTip(tip);
        label->setStatusTip(hintText);
    }
}

} // namespace

TfmCenter::TfmCenter(QWidget* owner) : TzfmForm(owner), ui(std::make_unique<Ui::TfmCenter>()) {
    ui->setupUi(this);
    fmCenter = this;
    ui->sbClearGr->setIcon(style()->standardIcon(QStyle::SP_DialogResetButton));
    ui->sbClearStat->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    // The two log buttons carry the actions, so checking and enabling ActStoreLog or ActViewLog is
    // mirrored on the buttons.
    ui->sbStoreLog->setDefaultAction(ui->ActStoreLog);
    ui->sbViewLog->setDefaultAction(ui->ActViewLog);
    ui->ActStoreLog->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ui->ActViewLog->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    // Storing and viewing are connected by the result-log windows.
    ui->ActStoreLog->setChecked(false);
    connect(ui->sbSendLocal, &QToolButton::clicked, this, &TfmCenter::sbSendLocalClick);
    connect(ui->sbSendRemote, &QToolButton::clicked, this, &TfmCenter::sbSendRemoteClick);
    connect(ui->sbClearGr, &QToolButton::clicked, this, &TfmCenter::sbClearGrClick);
    connect(ui->sbClearStat, &QToolButton::clicked, this, &TfmCenter::sbClearStatClick);
    // Fills the labels at once if a source is already set. Without one, UpdateSummary returns
    // immediately.
    UpdateSummary();
}

TfmCenter::~TfmCenter() = default;

QToolButton* TfmCenter::SendLocalButton() const {
    return ui->sbSendLocal;
}
QToolButton* TfmCenter::SendRemoteButton() const {
    return ui->sbSendRemote;
}
QAction* TfmCenter::ActStoreLog() const {
    return ui->ActStoreLog;
}
QAction* TfmCenter::ActViewLog() const {
    return ui->ActViewLog;
}

void TfmCenter::ShowSendButtons() {
    ui->sbSendLocal->setVisible(true);
    ui->sbSendRemote->setVisible(true);
}

void TfmCenter::SetSendLocal(bool down) {
    ui->sbSendLocal->setChecked(down);
}

// The remote pane takes half of the height left after 22 pixels, but no less than 138: a height of
// 400 gives 189, and 200 gives 138.
void TfmCenter::resizeEvent(QResizeEvent* event) {
    TzfmForm::resizeEvent(event);
    ui->paCRemote->setFixedHeight(std::max(138, (height() - 22) / 2));
}

// ElapsedShown is emitted whenever the source yields figures, even when there is no summary yet.
// SummaryShown follows only after all labels are filled.
void TfmCenter::UpdateSummary() {
    if (!m_source)
        return;
    const std::optional<TCenterFigures> figures = m_source();
    if (!figures)
        return;
    emit ElapsedShown(figures->ElapsedMs);
    if (!figures->Summary)
        return;
    const TSummary& s = *figures->Summary;
    SetText(ui->stLSAvrgSpd, s.LSAvrgSpd);
    SetText(ui->stLRAvrgSpd, s.LRAvrgSpd);
    SetText(ui->stRQuality, s.RQuality);
    SetText(ui->stRErrors, s.RErrors);
    SetText(ui->stRSAvrgSpd, s.RSAvrgSpd);
    SetText(ui->stRRAvrgSpd, s.RRAvrgSpd);
    SetText(ui->stLQuality, s.LQuality);
    SetText(ui->stLErrors, s.LErrors);
    ShowDelay(ui->stRDelay, figures->DelayToRemote, figures->PeerReportsDelay,
              kLineDelayHintToRemote);
    ShowDelay(ui->stLDelay, figures->DelayToLocal, figures->PeerReportsDelay,
              kLineDelayHintToLocal);
    emit SummaryShown(s);
}

// Brings the local button into line with the engine. Statistics are erased only when the button
// actually had to change.
void TfmCenter::LocalSendingCheck() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr)
        return;
    const bool sending = engine->IsSending(false);
    if (sending != ui->sbSendLocal->isChecked()) {
        ui->sbSendLocal->setChecked(sending);
        emit EraseStatisticsWanted();
    }
}

// By the time this runs, a click has already toggled the button, so its checked state is what the
// engine receives. LiveWanted is emitted only when sending is switched on.
void TfmCenter::sbSendLocalClick() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr)
        return;
    engine->SetSending(ui->sbSendLocal->isChecked(), false);
    emit EraseStatisticsWanted();
    if (ui->sbSendLocal->isChecked())
        emit LiveWanted();
}

void TfmCenter::sbSendRemoteClick() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr)
        return;
    engine->SetSending(ui->sbSendRemote->isChecked(), true);
    // 2000 / 250 gives 8. EnginePoll subtracts 2 per call, so the next four calls resend the
    // button's state instead of reading it back from the engine.
    m_repeat = kRepeatTime / kUpdateInterval;
    emit EraseStatisticsWanted();
    if (ui->sbSendRemote->isChecked())
        emit LiveWanted();
}

void TfmCenter::EnginePoll() {
    TbNBSClient* engine = NetClient.load();
    if (engine == nullptr)
        return;
    if (m_repeat > 0) {
        // For about a second after a click the command is repeated and the
        // button is not taken back from the engine.
        engine->SetSending(ui->sbSendRemote->isChecked(), true);
        m_repeat -= 2;
        return;
    }
    // exchange(false) clears the flag as it reads it, so each change the engine reports is handled
    // once.
    if (engine->RemoteSendingChanged.exchange(false)) {
        const bool sending = engine->IsSending(true);
        if (sending != ui->sbSendRemote->isChecked()) {
            ui->sbSendRemote->setChecked(sending);
            emit EraseStatisticsWanted();
        }
    }
}

void TfmCenter::sbClearGrClick() {
    emit ClearGraphsWanted();
}

void TfmCenter::sbClearStatClick() {
    emit RestartStatisticsWanted();
}
