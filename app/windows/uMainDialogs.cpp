// SPDX-License-Identifier: GPL-3.0-or-later
#include "uMainDialogs.h"

#include <QAction>
#include <QTimer>

#include "bConfig.h"
#include "uAbout.h"
#include "uConfig.h"
#include "uDlgHooks.h"
#include "uLock.h"
#include "vCapacity.h"
#include "vDebug.h"
#include "vDlgColor.h"
#include "vDlgNet.h"
#include "vDlgTime.h"
#include "vLookup.h"
#include "vSystem.h"
#include "zInit.h"
#include "zTrans.h"
#include "zTransW.h"

namespace {

// Period in ms of the timer in ConnectDialogs that re-evaluates whether Lookup Server may be used.
constexpr int kUpdateInterval = 250;

// Opens the general Properties dialog on the page whose class is TDialog, found through the
// class's meta-object; the page must first be registered by RegisterSettingsPages.
template <class TDialog> void ShowPage() {
    TzfmDlg::ShowConfigDialog(TDialog::staticMetaObject);
}

// Finds the action among main's children by object name; if no child has that name, nothing is
// connected and no error is raised. Passing main as the context object ties the connection's
// lifetime to the main window.
void Connect(QWidget* main, const char* name, std::function<void()> run) {
    if (QAction* action = main->findChild<QAction*>(QLatin1String(name)))
        QObject::connect(action, &QAction::triggered, main, std::move(run));
}

} // namespace

// The order of these calls is the order given for the pages: Timing, Network, then Colors.
void RegisterSettingsPages() {
    TzfmDlg::AddConfigDlgForm(TfmDlgTime::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgNet::staticMetaObject);
    TzfmDlg::AddConfigDlgForm(TfmDlgColors::staticMetaObject);
}

// LookupServer yields an empty string when no host was confirmed, and setHost is not called then.
// An empty std::function is also skipped.
void ActLookupExecute(QWidget* main, const std::function<void(const QString&)>& setHost) {
    const std::string host = LookupServer(main);
    if (!host.empty() && setHost)
        setHost(QString::fromStdString(host));
}

// Registers the pages and fills the global hooks before any action is connected, so a settings
// page opened from the menu already finds ColorHook and ViewTimeHook set.
void ConnectDialogs(QWidget* main, const TDialogLinks& links) {
    RegisterSettingsPages();
    ColorHook = links.RefreshPanels;
    ViewTimeHook = links.SetViewTime;

    Connect(main, "ActLookup",
            [main, setHost = links.SetHost] { ActLookupExecute(main, setHost); });
    Connect(main, "miCfgTiming", [] { ShowPage<TfmDlgTime>(); });
    Connect(main, "miCfgNetwork", [] { ShowPage<TfmDlgNet>(); });
    Connect(main, "miColors", [] { ShowPage<TfmDlgColors>(); });
    Connect(main, "miSystem", [main] { ShowSystemInfo(main); });
    Connect(main, "miVarWatch", [main] { ShowVarWatch(main); });
    Connect(main, "miLock", [main] { LockApplication(main); });

    // Lookup is not offered while this side sends.
    auto* update = new QTimer(main);
    update->setInterval(kUpdateInterval);
    QObject::connect(update, &QTimer::timeout, main, [main] {
        if (QAction* lookup = main->findChild<QAction*>(QStringLiteral("ActLookup")))
            lookup->setEnabled(LookupAllowed());
    });
    update->start();
}

// The list covers Lookup Server, the three settings pages, System, Var watch, Capacity and the
// about box; RecordOnDemandForms appends it to the framework's list.
std::vector<const QMetaObject*> OnDemandFormClasses() {
    return {&TfmLookup::staticMetaObject,  &TfmDlgTime::staticMetaObject,
            &TfmDlgNet::staticMetaObject,  &TfmDlgColors::staticMetaObject,
            &TfmSystem::staticMetaObject,  &TfmDebug::staticMetaObject,
            &TfmCapacity::staticMetaObject, &TfmAboutBox::staticMetaObject};
}

// The framework's form classes come first, followed by this program's own. RecordFormClasses
// receives the combined list in a single call.
void RecordOnDemandForms(QWidget* main) {
    if (!CfgPar.UpLang)
        return;
    std::vector<const QMetaObject*> classes = FrameworkFormClasses();
    const std::vector<const QMetaObject*> own = OnDemandFormClasses();
    classes.insert(classes.end(), own.begin(), own.end());
    RecordFormClasses(classes, main);
    qInfo("UpLang: every form recorded into %s", TransWriter()->File().FileName().c_str());
}
