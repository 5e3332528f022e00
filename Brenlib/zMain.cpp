// SPDX-License-Identifier: GPL-3.0-or-later
#include "zMain.h"

#include <algorithm>
#include <map>

#include <QActionGroup>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusTipEvent>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "bConfig.h"
#include "ui_zMain.h"
#include "zAbout.h"
#include "zCfgDbg.h"
#include "zCopyData.h"
#include "zDebug.h"
#include "zDlg.h"
#include "zSplash.h"
#include "zStatus.h"
#include "zToolBar.h"
#include "zTrace.h"
#include "zUtils.h"

// Global pointer to the main form. FormCreate sets it, and the destructor and FormDestroy clear it
// only while it still points to this form, so a second form being destroyed never clears another
// form's pointer.
TzfmMain* MainForm = nullptr;

namespace {

// Section of IniMain holding the "StatusBar" and "SpeedBar" flags. FormCreate reads them and
// FormDestroy writes them back as 1 or 0.
constexpr const char* kMainSection = "Main";
// Property on each generated language action holding its index in the language list, counting from
// 1.
constexpr const char* kLanguageName = "zLanguage";

// A menu text treats '&' as a mnemonic marker, so doubling it shows the name literally: "R&B"
// becomes "R&&B", which displays as "R&B". The action's data keeps the plain name.
QString EscapeAmpersands(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

// Only the designed widgets are wired here; options, language and bars are read later in
// FormCreate.
TzfmMain::TzfmMain(QWidget* owner) : TzfmForm(owner), m_ui(new Ui::TzfmMain) {
    m_ui->setupUi(this);
    for (auto* separator : {m_ui->N1, m_ui->miHelpDbg})
        MakeSeparator(separator);
    // ToolMenu stays hidden and disabled until FormCreate has read the ToolMenu option.
    m_ui->ToolMenu->setVisible(false);
    m_ui->ToolMenu->setEnabled(false);
    // The status bar starts with its one designed panel.
    m_ui->StatusBar->AddPanel(QStringLiteral("StatMsg"), -1, 1);
    // The status bar's popup menu holds the tracer action.
    m_puStatus = new QMenu(this);
    m_puStatus->setObjectName(QStringLiteral("puStatus"));
    m_puStatus->addAction(m_ui->ActTracer);
    m_ui->StatusBar->SetPopup(m_puStatus);
    RoutePopup(m_puStatus);

    // An exclusive group, so checking one language item unchecks the rest. miLangNone's empty data
    // is the name handed to SelectLanguage when it is clicked.
    m_langGroup = new QActionGroup(this);
    m_langGroup->setExclusive(true);
    m_ui->miLangNone->setData(QString());
    m_langGroup->addAction(m_ui->miLangNone);

    connect(m_ui->miExit, &QAction::triggered, this, Guarded(this, &TzfmMain::miExitClick));
    connect(m_ui->miPporerties, &QAction::triggered, this,
            Guarded(this, &TzfmMain::miPporertiesClick));
    connect(m_ui->miAbout, &QAction::triggered, this, Guarded(this, &TzfmMain::miAboutClick));
    connect(m_ui->miContents, &QAction::triggered, this, Guarded(this, &TzfmMain::miContentsClick));
    connect(m_ui->miSplash, &QAction::triggered, this, Guarded(this, &TzfmMain::miSplashClick));
    connect(m_ui->miLangEdit, &QAction::triggered, this, Guarded(this, &TzfmMain::miLangEditClick));
    // miLangNone and every generated language item share miLangNoneClick, which reads the name
    // from the clicked action's data.
    connect(m_ui->miLangNone, &QAction::triggered, this,
            Guarded([this] { miLangNoneClick(m_ui->miLangNone); }));
    connect(m_ui->ActStatusBar, &QAction::triggered, this,
            Guarded(this, &TzfmMain::ActStatusBarExecute));
    connect(m_ui->ActSpeedBar, &QAction::triggered, this,
            Guarded(this, &TzfmMain::ActSpeedBarExecute));
    connect(m_ui->ActTracer, &QAction::triggered, this, Guarded(this, &TzfmMain::ActTracerExecute));
    connect(m_ui->StatusBar, &TzStatusBar::DblClick, this,
            Guarded(this, &TzfmMain::StatusBarDblClick));
    // ActSpeedBarUpdate: the check mark follows the bar, however it was hidden.
    connect(m_ui->ToolBar, &QToolBar::visibilityChanged, this, [this](bool visible) {
        // Hiding the whole window also hides its tool bar; skipping that case keeps the check
        // mark, and so the stored SpeedBar flag, as the user left it.
        if (!isHidden())
            m_ui->ActSpeedBar->setChecked(visible);
    });
}

TzfmMain::~TzfmMain() {
    if (MainForm == this)
        MainForm = nullptr;
    delete m_ui;
}

// --- accessors ---

QMenuBar* TzfmMain::MainMenu() const {
    return m_ui->MainMenu;
}
QMenu* TzfmMain::mmFile() const {
    return m_ui->mmFile;
}
QMenu* TzfmMain::mmEdit() const {
    return m_ui->mmEdit;
}
QMenu* TzfmMain::mmView() const {
    return m_ui->mmView;
}
QMenu* TzfmMain::mmOptions() const {
    return m_ui->mmOptions;
}
QMenu* TzfmMain::mmHelp() const {
    return m_ui->mmHelp;
}
QMenu* TzfmMain::miLanguage() const {
    return m_ui->miLanguage;
}
QMenu* TzfmMain::miDebug() const {
    return m_ui->miDebug;
}
// Looks the action up by object name among all descendants; nullptr when no action has that name.
QAction* TzfmMain::Item(const char* name) const {
    return findChild<QAction*>(QString::fromLatin1(name));
}
QToolBar* TzfmMain::ToolBar() const {
    return m_ui->ToolBar;
}
QToolBar* TzfmMain::ToolMenu() const {
    return m_ui->ToolMenu;
}
TzStatusBar* TzfmMain::StatusBar() const {
    return m_ui->StatusBar;
}
QAction* TzfmMain::ActStatusBar() const {
    return m_ui->ActStatusBar;
}
QAction* TzfmMain::ActSpeedBar() const {
    return m_ui->ActSpeedBar;
}
QAction* TzfmMain::ActTracer() const {
    return m_ui->ActTracer;
}

// --- creation ---

void TzfmMain::FormCreate() {
    // Set first, so code run during the creation steps below can already reach this form through
    // MainForm.
    MainForm = this;
    // 1. Trace settings; the option record with the "ToolMenu" switch.
    TCfgDbg::Read();
    // Only a conversion error is swallowed here; any other exception from reading propagates out
    // of FormCreate.
    try {
        bCfgOpt.Read();
    } catch (const EConvertError&) {
        // A malformed option keeps its default.
    }
    // 2. The menu bar is moved into ToolMenu only below, when it is shown.
    const bool toolMenu = bCfgOpt.ToolMenu != 0;
    m_ui->ToolMenu->setEnabled(toolMenu);
    m_ui->ToolMenu->setVisible(toolMenu);
    // 3. Help file.
    if (!HelpFile.empty()) {
        // A relative help name is resolved against the program's path; Contents is enabled only
        // when a name was given.
        HelpFile = TbFile::FileNameExePath(HelpFile);
        m_ui->miContents->setEnabled(true);
    }
    // 4. Language.
    if (LangHooks.InitLanguage)
        LangHooks.InitLanguage();
    // 5.
    m_ui->miMRUFiles->setText(QStringLiteral("-"));
    // 6. The form base: translation and the start call.
    TzfmForm::FormCreate();
    // 7. The shared popup items act on the form in their tag.
    MenuLangEdit()->setText(m_ui->miLangEdit->text());
    // 8. Bar flags of section "Main".
    if (IniMain != nullptr) {
        // The current designed check state is the default, so a missing key keeps it; any nonzero
        // stored value means on.
        m_ui->ActStatusBar->setChecked(
            IniMain->ReadInteger(kMainSection, "StatusBar", m_ui->ActStatusBar->isChecked()) != 0);
        m_ui->ActSpeedBar->setChecked(
            IniMain->ReadInteger(kMainSection, "SpeedBar", m_ui->ActSpeedBar->isChecked()) != 0);
    }
    // 9. Developer entries of the Help and Options menus.
    m_ui->miHelpDbg->setVisible(DevLevel >= 3);
    // Developer level 3 shows these entries; the language editor also needs ShowLangEdit to agree.
    m_ui->miSplash->setVisible(DevLevel >= 3);
    m_ui->miLangEdit->setVisible(DevLevel >= 3 && Tz_Dbg::ShowLangEdit());
    // 10. The bars the actions stand for. ActSpeedBar is ToolBar alone, so
    // hiding it never takes ToolMenu (and with it the menu) away.
    m_ui->ToolBar->setVisible(m_ui->ActSpeedBar->isChecked());
    // Bar visibility follows the checked actions once here; afterwards the Execute handlers keep
    // them in step.
    m_ui->StatusBar->setVisible(m_ui->ActStatusBar->isChecked());
    // 11. Status line and tracer.
    auto* status = qobject_cast<TzStatus*>(GetStatusClass()->newInstance(
        Q_ARG(TzfmForm*, this), Q_ARG(TzStatusBar*, m_ui->StatusBar)));
    // Stat is owned by this form and deleted in FormDestroy.
    Stat = status;
    // The tracer may be nullptr; the debug settings are applied only when one was obtained.
    Trac = TzfmTrace::GetTracInstance(*GetTraceClass(), this, Stat);
    if (Trac != nullptr) {
        Trac->SetMaxTrace(CfgDbg.MaxTrace);
        Trac->SetEnabled(CfgDbg.Trace);
        Trac->SetToStatus(CfgDbg.TrToStat);
    }
    // 12. Tracer action and the Debug menu.
    m_ui->ActTracer->setVisible(DevLevel >= 2);
    m_ui->ActTracer->setEnabled(DevLevel >= 2);
    m_ui->miDebug->menuAction()->setVisible(DevLevel >= 3);
    // The nullptr test keeps a repeated FormCreate from adding a second Memory item.
    if (DevLevel >= 3 && m_miMemory == nullptr) {
        m_miMemory = AddDebugMenuItem(QStringLiteral("Memory"), {});
        m_miMemory->setObjectName(QStringLiteral("miMemory"));
        m_miMemory->setCheckable(true);
        connect(m_miMemory, &QAction::triggered, this,
                Guarded([this] { Tz_Dbg::WatchShow(m_miMemory); }));
    }
    // 13. Language menu.
    BuildLanguageMenu();
    // 14. The main menu as a tool bar, only into a bar that is shown.
    if (m_ui->ToolMenu->isEnabled() && !m_ui->ToolMenu->isHidden()) {
        // The window state is captured and reapplied around the conversion, so for example a
        // maximized window stays maximized.
        const auto state = windowState();
        ConvertMainMenuToToolBar(m_ui->MainMenu, m_ui->ToolMenu);
        m_ui->MainMenu->hide();
        setWindowState(state);
    }
    // 15. Hints arrive as status-tip events (event()).
    m_copyData = std::make_unique<TzCopyDataServer>(
        [this] { return windowTitle(); },
        [this](const QByteArray& data, std::uint32_t code) { return DoCopyData(data, code); });
}

// Deletes every language item except miLangNone (deleting an action also removes it from its
// menu), then adds one checkable item per listed language. Names[0] is skipped because miLangNone
// stands for it. Without a visible language menu or a Languages hook, only miLangNone remains.
void TzfmMain::BuildLanguageMenu() {
    for (auto* action : m_langGroup->actions())
        if (action != m_ui->miLangNone) {
            m_langGroup->removeAction(action);
            delete action;
        }
    if (m_ui->miLanguage->menuAction()->isVisible() && LangHooks.Languages) {
        const auto names = LangHooks.Languages();
        for (std::size_t i = 1; i < names.size(); ++i) {
            const auto name = QString::fromStdString(names[i]);
            auto* item = new QAction(EscapeAmpersands(name), m_ui->miLanguage);
            // For names[3] == "German": object name "miLang3", data "German", and property
            // zLanguage set to 3.
            item->setObjectName(QStringLiteral("miLang%1").arg(i));
            item->setCheckable(true);
            item->setData(name);
            item->setProperty(kLanguageName, static_cast<int>(i));
            m_langGroup->addAction(item);
            m_ui->miLanguage->addAction(item);
            // The lambda captures the item; the connection dies with the item when a rebuild
            // deletes it.
            connect(item, &QAction::triggered, this,
                    Guarded([this, item] { miLangNoneClick(item); }));
        }
    }
    // Without a CurrentLanguage hook the empty name is passed, which leaves miLangNone checked.
    OnUpdateLang(QString::fromStdString(LangHooks.CurrentLanguage ? LangHooks.CurrentLanguage()
                                                                  : std::string()));
}

// The bar flags are saved before anything is torn down. Stat is deleted and set to nullptr so that
// DisplayHint and StatusBarDblClick see that it is gone.
void TzfmMain::FormDestroy() {
    if (IniMain != nullptr) {
        IniMain->WriteInteger(kMainSection, "StatusBar", m_ui->ActStatusBar->isChecked() ? 1 : 0);
        IniMain->WriteInteger(kMainSection, "SpeedBar", m_ui->ActSpeedBar->isChecked() ? 1 : 0);
    }
    m_copyData.reset();
    delete Stat;
    Stat = nullptr;
    TzfmForm::FormDestroy();
    if (MainForm == this)
        MainForm = nullptr;
}

// After the base start, runs the MRU hook when one is set, then closes the splash with -1.
void TzfmMain::OnStart() {
    TzfmForm::OnStart();
    if (InitMRUFiles)
        InitMRUFiles();
    SplashClose(-1);
}

// Status tips are consumed (return true) and never reach the base handler; an exception from
// DisplayHint is handled here instead of leaving the event handler.
bool TzfmMain::event(QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        try {
            DisplayHint(static_cast<QStatusTipEvent*>(event)->tip());
        } catch (...) {
            HandleCurrentException();
        }
        return true;
    }
    return TzfmForm::event(event);
}

// --- virtual operations ---

void TzfmMain::OnUpdateLang(const QString& language) {
    // Defaults to miLangNone; the last action whose data equals the name exactly (case-sensitive)
    // wins, so an unlisted name checks miLangNone. The exclusive group unchecks the previous item.
    QAction* match = m_ui->miLangNone;
    for (auto* action : m_langGroup->actions())
        if (action != m_ui->miLangNone && action->data().toString() == language)
            match = action;
    match->setChecked(true);
}

// The base version ignores the data and answers 0.
std::uint32_t TzfmMain::DoCopyData(const QByteArray& /*data*/, std::uint32_t /*code*/) {
    return 0;
}

// These class getters supply the types that FormCreate, miPporertiesClick and miAboutClick
// instantiate.
const QMetaObject* TzfmMain::GetStatusClass() const {
    return &TzStatus::staticMetaObject;
}
const QMetaObject* TzfmMain::GetTraceClass() const {
    return &TzfmTrace::staticMetaObject;
}
const QMetaObject* TzfmMain::GetConfigClass() const {
    return &TzfmDlg::staticMetaObject;
}
const QMetaObject* TzfmMain::GetAboutClass() const {
    return &TzfmAboutBox::staticMetaObject;
}

// "Open|Opens a file" shows "Opens a file", "Open" shows "Open", and "Open|" shows empty text;
// only the first '|' splits.
void TzfmMain::DisplayHint(const QString& hint) {
    if (Stat == nullptr)
        return;
    // The long part of "short|long"; a hint without "|" is both.
    const auto bar = hint.indexOf(QLatin1Char('|'));
    Stat->MsgHint((bar >= 0 ? hint.mid(bar + 1) : hint).toStdString());
}

// --- operations ---

QAction* TzfmMain::AddDebugMenuItem(const QString& caption, std::function<void()> onClick) {
    return AddMenuItem(m_ui->miDebug, caption, std::move(onClick));
}

void TzfmMain::AddToToolBar(QWidget* control) {
    m_ui->ToolBar->addWidget(control);
}

// Finds the action that wraps control, removes it and unparents control; when no action wraps it,
// nothing happens.
void TzfmMain::RemoveFromToolBar(QWidget* control) {
    for (auto* action : m_ui->ToolBar->actions())
        if (m_ui->ToolBar->widgetForAction(action) == control) {
            m_ui->ToolBar->removeAction(action);
            control->setParent(nullptr);
            return;
        }
}

// False only for nullptr; otherwise the bar is docked at the top and shown.
bool TzfmMain::DockToolBar(QToolBar* toolBar) {
    if (toolBar == nullptr)
        return false;
    addToolBar(Qt::TopToolBarArea, toolBar);
    toolBar->show();
    return true;
}

// Acts only on a bar docked at the top. Its screen rectangle is captured before hiding, so it
// becomes a frameless tool window at the same place, and it is left hidden.
bool TzfmMain::UnDockToolBar(QToolBar* toolBar) {
    if (toolBar == nullptr || toolBarArea(toolBar) != Qt::TopToolBarArea)
        return false;
    const QRect rect(toolBar->mapToGlobal(QPoint(0, 0)), toolBar->size());
    toolBar->hide();
    toolBar->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    toolBar->setGeometry(rect);
    return true;
}

void TzfmMain::ShowFormMode(TzfmForm* form, tVisibleMode mode) {
    if (form == nullptr)
        return;
    // Restored first, so that a minimized form can be hidden, shown or raised in its normal state.
    if (form->isMinimized())
        form->showNormal();
    if (mode == tVisibleMode::vmInVisible) {
        form->hide();
        return;
    }
    // Other modes do not show the form; they only raise it when it is already visible.
    if (mode == tVisibleMode::vmVisible)
        form->show();
    if (form->isVisible()) {
        form->raise();
        form->activateWindow();
    }
}

void TzfmMain::DockForm(TzfmForm* form, QWidget* host) {
    if (form == nullptr)
        return;
    // Without a host, the form is docked into the central widget.
    if (host == nullptr)
        host = centralWidget();
    DoDockableForm(form, host, true, true);
}

std::optional<TzInstance> TzfmMain::FindPrevInstance(const QString& caption) const {
    return TzCopyDataServer::FindPrevInstance(caption, CopyDataSocket());
}

QString TzfmMain::CopyDataSocket() const {
    // Empty before FormCreate creates the server, and again after FormDestroy resets it.
    return m_copyData != nullptr ? m_copyData->SocketPath() : QString();
}

void TzfmMain::SplashOpen() {
    Tz_Dbg::SplashOpen(SplashClass);
}

void TzfmMain::SplashClose(int minimumMs) {
    Tz_Dbg::SplashClose(minimumMs);
}

void TzfmMain::ConvertMainMenuToToolBar(QMenuBar* menu, QToolBar* toolBar) {
    ::ConvertMainMenuToToolBar(menu, toolBar);
}

// --- handlers ---

void TzfmMain::miExitClick() {
    close();
}

void TzfmMain::miPporertiesClick() {
    TzfmDlg::ShowConfigDialog(*GetConfigClass(), nullptr);
}

void TzfmMain::miAboutClick() {
    // The about box is created, shown modally and destroyed on each click.
    TzfmForm* about = TzfmForm::CreateForm(*GetAboutClass(), this);
    about->ShowModal();
    TzfmForm::DestroyForm(about);
}

void TzfmMain::miContentsClick() {
    if (!HelpFile.empty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(HelpFile)));
}

void TzfmMain::miSplashClick() {
    // Checking the item opens the splash; unchecking closes it with 0.
    if (m_ui->miSplash->isChecked())
        SplashOpen();
    else
        SplashClose(0);
}

void TzfmMain::miLangEditClick() {
    Tz_Dbg::ShowLangEdit(this);
}

void TzfmMain::miLangNoneClick(QAction* item) {
    // The item's data is the language name, empty for miLangNone.
    if (item == nullptr || !LangHooks.SelectLanguage)
        return;
    LangHooks.SelectLanguage(item->data().toString().toStdString());
    // The click checked the item; a change that was refused (an editor's
    // user kept the language) must not leave it checked.
    if (LangHooks.CurrentLanguage)
        OnUpdateLang(QString::fromStdString(LangHooks.CurrentLanguage()));
}

void TzfmMain::ActStatusBarExecute() {
    m_ui->StatusBar->setVisible(m_ui->ActStatusBar->isChecked());
}

void TzfmMain::ActSpeedBarExecute() {
    // Only ToolBar is toggled; ToolMenu, which may hold the menu, stays as FormCreate left it.
    m_ui->ToolBar->setVisible(m_ui->ActSpeedBar->isChecked());
}

void TzfmMain::ActTracerExecute() {
    Tz_Dbg::TracerShow();
}

void TzfmMain::StatusBarDblClick() {
    // A double click on the status bar clears the message.
    if (Stat != nullptr)
        Stat->Msg("");
}
