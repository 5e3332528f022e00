// SPDX-License-Identifier: GPL-3.0-or-later
#include "vDlgNet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>
#include <string>

#include "cNet0.h"
#include "uConfig.h"
#include "uAppStr.h"
#include "ui_vDlgNet.h"

// Whole KiB, rounded down: 212992 bytes gives 208. Zero or a negative size yields an empty label.
QString InForceText(int bytes) {
    if (bytes <= 0)
        return {};
    return AppText(kLineInForce, bytes / 1024);
}

// Negative settings are clamped to 0. The result is ParseAllowList's, with limits.Allow filled by
// the parse.
bool PeerLimitsFrom(const TCfgOpt& options, TbNLimits& limits) {
    limits.PeerSilence = std::max(options.PeerSilence, 0);
    limits.MaxSpeed = std::max(options.PeerMaxSpeed, 0);
    limits.MaxSendTime = std::max(options.PeerMaxSendTime, 0);
    std::string error;
    return ParseAllowList(options.PeerAllow, limits.Allow, error);
}

// The designed UI is built into a hidden holder widget, and AdoptPages receives its page
// container.
TfmDlgNet::TfmDlgNet(QWidget* owner) : TzfmDlg(owner), m_ui(new Ui::TfmDlgNet) {
    auto* holder = new QWidget(this);
    holder->hide();
    m_ui->setupUi(holder);
    setWindowTitle(QStringLiteral("Network"));
    AdoptPages(m_ui->Pages);
}

TfmDlgNet::~TfmDlgNet() {
    delete m_ui;
}

QSpinBox* TfmDlgNet::esPort() const {
    return m_ui->esPort;
}
QSpinBox* TfmDlgNet::esSendBuf() const {
    return m_ui->esSendBuf;
}
QSpinBox* TfmDlgNet::esRecvBuf() const {
    return m_ui->esRecvBuf;
}
QLabel* TfmDlgNet::stRecvBufInForce() const {
    return m_ui->stRecvBufInForce;
}
QLabel* TfmDlgNet::stSendBufInForce() const {
    return m_ui->stSendBufInForce;
}
QSpinBox* TfmDlgNet::esPeerSilence() const {
    return m_ui->esPeerSilence;
}
QCheckBox* TfmDlgNet::cbOffload() const {
    return m_ui->cbOffload;
}
QSpinBox* TfmDlgNet::esPeerMaxSendTime() const {
    return m_ui->esPeerMaxSendTime;
}
QSpinBox* TfmDlgNet::esPeerMaxSpeed() const {
    return m_ui->esPeerMaxSpeed;
}
QLineEdit* TfmDlgNet::edPeerAllow() const {
    return m_ui->edPeerAllow;
}
QLabel* TfmDlgNet::stPeerSilenceInForce() const {
    return m_ui->stPeerSilenceInForce;
}
QLabel* TfmDlgNet::stPeerAllowError() const {
    return m_ui->stPeerAllowError;
}

void TfmDlgNet::FormCreate() {
    TzfmDlg::FormCreate();
    m_ui->esPort->setValue(CfgOpt.Port);
    // Socket buffers are stored in bytes and shown in KiB, so a value that is not a multiple of
    // 1024 is shown rounded down.
    m_ui->esRecvBuf->setValue(CfgOpt.SockRecvBuf / 1024);
    m_ui->esSendBuf->setValue(CfgOpt.SockSendBuf / 1024);
    m_ui->cbOffload->setChecked(CfgOpt.Offload != 0);
    const TbNBSClient* engine = NetClient.load();
    // Without an engine the labels are filled from default-constructed buffers.
    ShowInForce(engine != nullptr ? engine->SocketBuffers() : TbNSocketBuffers{});
    // Values from the settings file beyond a field's range are shown at its
    // nearest end; the speed is shown in whole Mbps and stored again only
    // when the user changes it, so 1500 kbit/s stays 1500.
    m_ui->esPeerSilence->setValue(CfgOpt.PeerSilence);
    m_ui->esPeerMaxSendTime->setValue(CfgOpt.PeerMaxSendTime);
    m_ui->esPeerMaxSpeed->setValue(CfgOpt.PeerMaxSpeed / 1000);
    m_maxSpeedShown = m_ui->esPeerMaxSpeed->value();
    m_ui->edPeerAllow->setText(QString::fromStdString(CfgOpt.PeerAllow));
    ShowSilenceInForce();
    connect(m_ui->esPeerSilence, &QSpinBox::valueChanged, this, [this] { ShowSilenceInForce(); });
    // Editing the allow list hides any earlier parse error until the next attempt to close.
    connect(m_ui->edPeerAllow, &QLineEdit::textEdited, m_ui->stPeerAllowError, &QLabel::hide);
}

void TfmDlgNet::ShowSilenceInForce() {
    // A silence shorter than three information intervals (and 3 s) would
    // take a live peer for a silent one: the engine raises it.
    const std::int32_t ms = PeerSilenceMs(m_ui->esPeerSilence->value(), CfgOpt.InfoTime);
    // The value counts as raised only when the engine's figure is positive and differs from the
    // field in ms. The label rounds up to whole seconds, so 3500 ms shows as 4.
    const bool raised = ms > 0 && ms != m_ui->esPeerSilence->value() * 1000;
    m_ui->stPeerSilenceInForce->setText(raised ? AppText(kLineSilenceInForce, (ms + 999) / 1000)
                                               : QString());
}

// The allow list is parsed before any setting is written, so a bad list leaves CfgOpt entirely
// unchanged and OnCloseDialog keeps the dialog open.
bool TfmDlgNet::TakePeerLimits() {
    const std::string allow = m_ui->edPeerAllow->text().trimmed().toStdString();
    TbNAllowList list;
    if (std::string error; !ParseAllowList(allow, list, error)) {
        m_ui->stPeerAllowError->setText(AppText(kLineBadAllowList, allow));
        m_ui->stPeerAllowError->show();
        // In the merged dialog the page may lie behind another tab.
        QWidget* stack = m_ui->tsNet->parentWidget();
        // Switches tabs only when the page's stack sits inside a QTabWidget. In any other layout
        // only the focus moves.
        if (auto* tabs =
                qobject_cast<QTabWidget*>(stack != nullptr ? stack->parentWidget() : nullptr))
            tabs->setCurrentWidget(m_ui->tsNet);
        m_ui->edPeerAllow->setFocus();
        return false;
    }
    m_ui->stPeerAllowError->clear();
    m_ui->stPeerAllowError->hide();
    CfgOpt.PeerSilence = m_ui->esPeerSilence->value();
    CfgOpt.PeerMaxSendTime = m_ui->esPeerMaxSendTime->value();
    // A changed value is stored as Mbps × 1000: 2 becomes 2000 kbit/s.
    if (m_ui->esPeerMaxSpeed->value() != m_maxSpeedShown)
        CfgOpt.PeerMaxSpeed = m_ui->esPeerMaxSpeed->value() * 1000;
    CfgOpt.PeerAllow = allow;
    return true;
}

void TfmDlgNet::ShowInForce(const TbNSocketBuffers& buffers) {
    m_ui->stRecvBufInForce->setText(InForceText(buffers.RecvBuf));
    m_ui->stSendBufInForce->setText(InForceText(buffers.SendBuf));
}

// Cancel closes without storing anything. With OK, the dialog stays open until the peer limits
// parse.
bool TfmDlgNet::OnCloseDialog() {
    if (ModalResult() != mrOk)
        return true;
    if (!TakePeerLimits())
        return false;
    CfgOpt.Port = m_ui->esPort->value();
    CfgOpt.SockRecvBuf = m_ui->esRecvBuf->value() * 1024;
    CfgOpt.SockSendBuf = m_ui->esSendBuf->value() * 1024;
    // At once on the open socket; a refused size leaves it as it was, and
    // the setting is stored all the same.
    if (TbNBSClient* engine = NetClient.load();
        engine != nullptr && engine->ApplySocketBuffers(CfgOpt.SockRecvBuf, CfgOpt.SockSendBuf)) {
        // m_applied and the in-force labels change only when the engine accepted the new sizes.
        m_applied = engine->SocketBuffers();
        ShowInForce(m_applied);
    }
    CfgOpt.Offload = m_ui->cbOffload->isChecked() ? 1 : 0;
    if (TbNBSClient* engine = NetClient.load(); engine != nullptr) {
        // The socket open now keeps what it has until it is opened again.
        engine->SetOffload(CfgOpt.Offload != 0);
        TbNLimits limits;
        // The result is not checked here because TakePeerLimits already parsed the same text into
        // CfgOpt.PeerAllow.
        PeerLimitsFrom(CfgOpt, limits);
        engine->SetLimits(limits);
    }
    // Saved whether or not an engine exists, so the settings file receives the values even when
    // none of them could be applied right away.
    TCfgOpt::Save();
    return true;
}
