// SPDX-License-Identifier: GPL-3.0-or-later
#include "zForm.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMetaObject>
#include <QVBoxLayout>

#include "bConfig.h"
#include "zDebug.h"
#include "zLang.h"

RzLangHooks LangHooks;
QPoint TzfmForm::PopupMouseCursorPos;

namespace {

// This dynamic property is set on an action that was moved from m_popupMenu into another popup.
// RemoveFromMenus clears it, which tells MergePopupMenu that the action has been taken away since.
constexpr const char* kMergedTag = "zMerged";

// Every live form in creation order: each constructor appends and each destructor erases.
std::vector<TzfmForm*> g_forms;
// Classes whose base FormCreate has run, each listed once, in the order they were first created;
// FormClassList returns this list.
std::vector<const QMetaObject*> g_createdClasses;
// Classes registered ahead; FindFormClass searches this list before g_createdClasses.
std::vector<const QMetaObject*> g_registeredClasses;

struct TSharedItems {
    QPointer<QAction> separator;
    QPointer<QAction> components;
    QPointer<QAction> dataSets;
    QPointer<QAction> langEdit;
    // The form the three tool items act on (their "tag").
    QPointer<TzfmForm> tagForm;
};
TSharedItems g_shared;

QAction* MakeShared(QPointer<QAction>& slot, const char* name, const QString& caption) {
    // The item is created on first use with the application as its parent, so it outlives every
    // form; the QPointer turns null if the item is deleted, and the next call creates it again.
    if (slot == nullptr) {
        slot = new QAction(caption, qApp);
        slot->setObjectName(QString::fromLatin1(name));
        if (caption == QStringLiteral("-"))
            MakeSeparator(slot);
    }
    return slot;
}

void CreateSharedItems() {
    TzfmForm::MenuSeparator();
    auto* components = TzfmForm::MenuComponents();
    auto* dataSets = TzfmForm::MenuDataSets();
    auto* langEdit = TzfmForm::MenuLangEdit();
    // The getters run on every call, but the triggered connections are made only on the first
    // call.
    static bool connected = false;
    if (connected)
        return;
    connected = true;
    // Each tool item acts on g_shared.tagForm, the form whose popup last added it; the QPointer
    // yields null once that form is gone.
    QObject::connect(components, &QAction::triggered, components,
                     Guarded([] { Tz_Dbg::ShowComponents(g_shared.tagForm); }));
    QObject::connect(dataSets, &QAction::triggered, dataSets,
                     Guarded([] { Tz_DbgDB::ShowComponents(g_shared.tagForm); }));
    QObject::connect(langEdit, &QAction::triggered, langEdit,
                     Guarded([] { Tz_Dbg::ShowLangEdit(g_shared.tagForm); }));
}

void RemoveFromMenus(QAction* action) {
    if (action == nullptr)
        return;
    // An action can sit in several menus, and each QMenu that holds it gives it up.
    for (QObject* holder : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(holder))
            menu->removeAction(action);
    // Cleared so that MergePopupMenu does not move the action back into its form's popup.
    action->setProperty(kMergedTag, false);
}

} // namespace

void MakeSeparator(QAction* action) {
    if (action == nullptr)
        return;
    action->setSeparator(true);
    action->setText(QString());
}

// --- creation and destruction ---

TzfmForm::TzfmForm(QWidget* owner) : QMainWindow(owner, Qt::Window) {
    // The popup is a child of the form, so Qt deletes it together with the form.
    m_popupMenu = new QMenu(this);
    m_popupMenu->setObjectName(QStringLiteral("PopupMenu"));
    // The form is listed from the base constructor on, before any derived constructor runs, and
    // stays listed even when its creation fails later.
    g_forms.push_back(this);
}

TzfmForm::~TzfmForm() {
    // When a form is deleted while ShowModal waits, its loop ends with mrCancel; ShowModal sees
    // through its QPointer that the form is gone.
    if (m_modalLoop != nullptr)
        m_modalLoop->exit(mrCancel);
    // Cleared here, before the base destructors run, so the tool items never act on a form that is
    // half destroyed.
    if (g_shared.tagForm == this)
        g_shared.tagForm = nullptr;
    g_forms.erase(std::remove(g_forms.begin(), g_forms.end(), this), g_forms.end());
}

TzfmForm* TzfmForm::CreateForm(const QMetaObject& formClass, QWidget* owner) {
    // Checked first: otherwise the static_cast below would treat an object that is not a form as a
    // TzfmForm.
    if (!formClass.inherits(&TzfmForm::staticMetaObject))
        throw EzExcept(IDS_zeNotDefined, "TzfmForm.CreateForm", formClass.className());
    // This needs a Q_INVOKABLE constructor taking QWidget*; newInstance returns null when none
    // matches, and that raises the second error.
    QObject* object = formClass.newInstance(Q_ARG(QWidget*, owner));
    if (object == nullptr)
        throw EzExcept(IDS_zeNotDefined, "TzfmForm.CreateForm",
                       std::string(formClass.className()) + " (constructor)");
    auto* form = static_cast<TzfmForm*>(object);
    // A form without a name of its own (none, or the one a base class's form
    // gave it) is named after its class without the "T", so that its
    // placement has a key of its own.
    auto baseName = [](const QMetaObject* meta) {
        QString name = QString::fromLatin1(meta->className());
        if (name.startsWith(QLatin1Char('T')))
            name.remove(0, 1);
        return name;
    };
    // Example: a form of class TzfmMyDlg derived from TzfmDlg gets "zfmDlg" from the base
    // constructor; that equals baseName(TzfmDlg), so the form is renamed "zfmMyDlg". A name that
    // matches no base class is kept.
    bool inherited = form->objectName().isEmpty();
    for (const QMetaObject* base = formClass.superClass(); base != nullptr && !inherited;
         base = base->superClass())
        inherited = form->objectName() == baseName(base);
    if (inherited)
        form->setObjectName(baseName(&formClass));
    try {
        // Properties are loaded before FormCreate, so FormCreate and its translation step run on
        // the restored state.
        form->OnReadLayout({});
        form->FormCreate();
    } catch (...) {
        // Half made: nothing of it is saved.
        form->m_destroyed = true;
        delete form;
        throw;
    }
    return form;
}

void TzfmForm::DestroyForm(TzfmForm* form) {
    if (form == nullptr)
        return;
    // The save and FormDestroy run while the derived object is still whole; the destructor can no
    // longer reach the overrides.
    form->BeforeDestroy();
    delete form;
}

void TzfmForm::RegisterFormClass(const QMetaObject& formClass) {
    // Duplicates are ignored, so registering a class twice keeps one entry.
    if (std::find(g_registeredClasses.begin(), g_registeredClasses.end(), &formClass) ==
        g_registeredClasses.end())
        g_registeredClasses.push_back(&formClass);
}

const QMetaObject* TzfmForm::FindFormClass(const std::string& className) {
    // Registered classes are searched before created ones, and the names must match exactly; an
    // unknown name gives null.
    for (const auto* list : {&g_registeredClasses, &g_createdClasses})
        for (const auto* meta : *list)
            if (className == meta->className())
                return meta;
    return nullptr;
}

const std::vector<const QMetaObject*>& TzfmForm::FormClassList() {
    return g_createdClasses;
}

std::vector<TzfmForm*> TzfmForm::Forms() {
    // A copy is returned, so callers may create or destroy forms while they walk through it.
    return g_forms;
}

void TzfmForm::FormCreate() {
    // Recreates any shared menu item that was deleted, and connects their actions on the first
    // call.
    CreateSharedItems();
    if (g_createdClasses.capacity() < 50)
        g_createdClasses.reserve(50);
    // metaObject() is virtual, so the most derived class is recorded even though this runs in the
    // base step.
    const QMetaObject* meta = metaObject();
    if (std::find(g_createdClasses.begin(), g_createdClasses.end(), meta) == g_createdClasses.end())
        g_createdClasses.push_back(meta);
    // Label texts come from language files: plain text, never rich text
    // that could load an image or a file.
    for (auto* label : findChildren<QLabel*>())
        if (label->textFormat() == Qt::AutoText)
            label->setTextFormat(Qt::PlainText);
    // Whether translation is active is not used here.
    DoTranslate(true);
    m_created = true;
    // Queued, so OnStart runs from the event loop only after CreateForm and its caller have
    // returned.
    QMetaObject::invokeMethod(this, &TzfmForm::RunStart, Qt::QueuedConnection);
}

void TzfmForm::RunStart() {
    // Stops a second run, and stops a form that was destroyed before the queued call came.
    if (m_started || m_destroyed)
        return;
    m_started = true;
    try {
        // An exception from OnStart is reported, and Started is still emitted, so code waiting for
        // it goes on.
        OnStart();
    } catch (...) {
        HandleCurrentException();
    }
    emit Started();
}

void TzfmForm::BeforeDestroy() {
    // m_destroying stops a call that re-enters during the steps below; m_destroyed stops every
    // later call.
    if (m_destroyed || m_destroying)
        return;
    m_destroying = true;
    // Owned forms go first, while this one is still whole (multiple-document
    // children save only while their frame counts as existing).
    for (auto* child : findChildren<TzfmForm*>())
        child->BeforeDestroy();
    // From here on this form counts as destroyed, and that includes the main-window test in
    // OnSaveLayout.
    m_destroyed = true;
    try {
        OnSaveLayout({});
    } catch (...) {
        // An unwritable folder must not keep the program from closing.
        HandleCurrentException();
    }
    try {
        // FormDestroy runs even when the save failed.
        FormDestroy();
    } catch (...) {
        HandleCurrentException();
    }
}

void TzfmForm::FormDestroy() {
    // The four shared items are taken out of every menu of this form, so they remain only in menus
    // that outlive it.
    for (auto* menu : findChildren<QMenu*>())
        for (auto* action : {MenuSeparator(), MenuComponents(), MenuDataSets(), MenuLangEdit()})
            menu->removeAction(action);
}

void TzfmForm::OnReadLayout(tPropMode modes) {
    // Without an IniMain nothing is loaded, and the form keeps its designed layout.
    if (IniMain != nullptr)
        IniMain->LoadProperties(this, modes);
}

void TzfmForm::OnSaveLayout(tPropMode modes) {
    if (!m_saveLayout || IniMain == nullptr)
        return;
    // A window never shown has no placement of its own (its geometry is
    // Qt's default, in the screen corner): the stored one stays.
    if (!m_shown)
        modes |= pmNoWindPlace;
    // A form in a multiple-document subwindow saves only while a TzfmMain that is not destroyed
    // exists; otherwise its stored layout stays as it is.
    if (qobject_cast<QMdiSubWindow*>(parentWidget()) != nullptr) {
        const auto forms = Forms();
        const bool mainExists = std::any_of(forms.begin(), forms.end(), [](TzfmForm* form) {
            // inherits compares class names along the hierarchy, so every descendant of TzfmMain
            // counts.
            return form->inherits("TzfmMain") && !form->m_destroyed;
        });
        if (!mainExists)
            return;
    }
    IniMain->SaveProperties(this, modes);
}

// --- translation ---

bool TzfmForm::DoTranslate(bool saving) {
    // Without an installed hook the form stays untranslated and false is returned.
    return LangHooks.DoTranslate ? LangHooks.DoTranslate(this, saving) : false;
}

void TzfmForm::OnLangTranslating(bool& done, bool /*flag*/) {
    if (LangHooks.Translating)
        LangHooks.Translating(this, done);
}

void TzfmForm::OnLangSaving(bool& done) {
    if (LangHooks.Saving)
        LangHooks.Saving(this, done);
}

// --- single instance, errors ---

void TzfmForm::TestSingleForm(QPointer<TzfmForm>& instance) {
    if (instance != nullptr && instance != this) {
        TzfmForm* existing = instance;
        // The slot is cleared first, so it never points at the form being destroyed. Because
        // FormExcept throws, the slot stays null: after a second creation, neither form remains.
        instance = nullptr;
        DestroyForm(existing);
        FormExcept(IDS_zfSingleForm);
    }
    instance = this;
}

void TzfmForm::FormExcept(tezForm code) const {
    throw EzForm(code, metaObject()->className(), objectName().toStdString());
}

void TzfmForm::FormExceptStr(tezForm code, const std::string& text) const {
    throw EzForm(code, metaObject()->className(), objectName().toStdString(), text);
}

// --- menus ---

QAction* TzfmForm::AddMenuItem(QMenu* parent, const QString& caption, std::function<void()> onClick,
                               QObject* owner) {
    // The action belongs to owner, or to this form when no owner is given, and is deleted with it.
    auto* action = new QAction(caption, owner != nullptr ? owner : this);
    if (caption == QStringLiteral("-"))
        MakeSeparator(action);
    // The form is the connection's context, so the handler stops being called once the form is
    // deleted, even when the action lives on with another owner.
    if (onClick)
        connect(action, &QAction::triggered, this, Guarded(std::move(onClick)));
    // With a null parent the action is only created, and the caller adds it where needed.
    if (parent != nullptr)
        parent->addAction(action);
    return action;
}

QAction* TzfmForm::AddPopUpMenuItem(const QString& caption, std::function<void()> onClick) {
    return AddMenuItem(m_popupMenu, caption, std::move(onClick));
}

bool TzfmForm::MenuCheckedXOR(QObject* sender) {
    auto* action = qobject_cast<QAction*>(sender);
    if (action == nullptr) {
        // The error is reported and not thrown, so a handler called from a signal carries on.
        HandleException(std::make_exception_ptr(EzException("Wrong Class (zForm)")));
        return false;
    }
    // The action is made checkable and its mark is flipped here; the new state is returned.
    action->setCheckable(true);
    action->setChecked(!action->isChecked());
    return action->isChecked();
}

bool TzfmForm::ActionCheckedXOR(QObject* sender) {
    return MenuCheckedXOR(sender);
}

void TzfmForm::puCheckedXORClick() {
    // For use as a slot: sender() is the object whose signal made the call, and it is null when
    // the method is called directly, which takes the error path.
    MenuCheckedXOR(sender());
}

QAction* TzfmForm::MenuSeparator() {
    // The "-" caption makes MakeShared turn this item into a separator.
    return MakeShared(g_shared.separator, "miBV_Separator", QStringLiteral("-"));
}
QAction* TzfmForm::MenuComponents() {
    return MakeShared(g_shared.components, "miBV_Components", QStringLiteral("Components..."));
}
QAction* TzfmForm::MenuDataSets() {
    return MakeShared(g_shared.dataSets, "miBV_DataSets", QStringLiteral("DataSets..."));
}
QAction* TzfmForm::MenuLangEdit() {
    return MakeShared(g_shared.langEdit, "miBV_LangEdit", QStringLiteral("Language &Editor..."));
}

void TzfmForm::RemoveGlobalMenues() {
    // Each shared item is taken out of whatever menus hold it and its merged mark is cleared; no
    // action is deleted.
    for (auto* action : {MenuSeparator(), MenuComponents(), MenuDataSets(), MenuLangEdit()})
        RemoveFromMenus(action);
    // Until the next popup sets a form, the tool items act on none.
    g_shared.tagForm = nullptr;
}

void TzfmForm::MergePopupMenu(QMenu* popup) {
    // First the previous merge is undone: each action still marked as merged goes back from the
    // other popup into this form's popup.
    for (const auto& action : m_mergedActions) {
        // A shared item that RemoveGlobalMenues took away since is no longer
        // merged: it comes back only when the next popup adds it again.
        if (action == nullptr || !action->property(kMergedTag).toBool())
            continue;
        RemoveFromMenus(action);
        m_popupMenu->addAction(action);
    }
    m_mergedActions.clear();
    m_mergedPopup = nullptr;
    // A null popup, or the form's own popup, only undoes the merge.
    if (popup == nullptr || popup == m_popupMenu)
        return;
    // actions() returns a copy, so removing entries while looping is sound. Example: with items A
    // and B, both are moved after popup's own items, each is marked, and m_popupMenu is left empty
    // until the next merge.
    for (auto* action : m_popupMenu->actions()) {
        m_popupMenu->removeAction(action);
        action->setProperty(kMergedTag, true);
        popup->addAction(action);
        m_mergedActions.emplace_back(action);
    }
    // MergedPopup() now reports the menu that holds this form's items.
    m_mergedPopup = popup;
}

void TzfmForm::RoutePopup(QMenu* popup) {
    // The popup is captured by pointer, and Qt drops the connection when either the popup or the
    // form is deleted.
    connect(popup, &QMenu::aboutToShow, this, Guarded([this, popup] { PopupMenuPopup(popup); }));
}

void TzfmForm::PopupMenuPopup(QMenu* popup) {
    // Kept for ControlAtMouseRt, which looks for the control under the place where the popup was
    // opened.
    PopupMouseCursorPos = QCursor::pos();
    // The shared items are taken from any menu, including another form's, before they are added
    // here.
    RemoveGlobalMenues();
    bool first = true;
    // The first tool item added is preceded by the separator only when the popup already holds
    // items of its own or merged ones, so a menu that would otherwise be empty does not start with
    // a separator.
    auto add = [&](QAction* item) {
        if (first) {
            first = false;
            if (!(m_popupMenu->isEmpty() && m_mergedActions.empty()))
                m_popupMenu->addAction(MenuSeparator());
        }
        m_popupMenu->addAction(item);
    };
    // The data-set and component items need DevLevel 4 or more, and the language editor 3 or more;
    // each also depends on what its viewer's query returns.
    if (DevLevel >= 4) {
        if (Tz_DbgDB::ShowComponents())
            add(MenuDataSets());
        if (Tz_Dbg::ShowComponents())
            add(MenuComponents());
    }
    // The editor needs a chosen language: an empty name or kNone leaves it out.
    if (Tz_Dbg::ShowLangEdit() && DevLevel >= 3 && !CfgPar.Language.empty() &&
        CfgPar.Language != TbLangDef::kNone)
        add(MenuLangEdit());
    // The tool items now sit in m_popupMenu, so a merge carries them into popup together with the
    // form's items.
    MergePopupMenu(popup);
    // The shared items go last in whichever menu holds them now.
    for (auto* action : {MenuSeparator(), MenuDataSets(), MenuComponents(), MenuLangEdit()}) {
        // Removing and then adding an action moves it to the end, in the order separator, data
        // sets, components, language editor.
        for (QObject* holder : action->associatedObjects()) {
            if (auto* menu = qobject_cast<QMenu*>(holder)) {
                menu->removeAction(action);
                menu->addAction(action);
            }
        }
    }
    // Set last, so the tool items act on this form.
    g_shared.tagForm = this;
}

// --- controls under a point ---

QWidget* TzfmForm::ControlAtPosB(QWidget* start, const QPoint& screenPoint, bool allowDisabled) {
    // The search goes down from start, at each level into the topmost child that contains the
    // point. Children are searched from the last one, which Qt paints on top. Windows and hidden
    // widgets are skipped, and so are disabled ones unless allowDisabled is set. When no child
    // contains the point, start itself is returned.
    QWidget* found = start;
    while (found != nullptr) {
        const QPoint local = found->mapFromGlobal(screenPoint);
        QWidget* next = nullptr;
        const auto children = found->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* child = qobject_cast<QWidget*>(*it);
            if (child == nullptr || child->isWindow() || !child->isVisible())
                continue;
            if (!allowDisabled && !child->isEnabled())
                continue;
            // geometry() is in the parent's coordinates, so the point is first mapped into found.
            if (child->geometry().contains(local)) {
                next = child;
                break;
            }
        }
        if (next == nullptr)
            break;
        found = next;
    }
    return found;
}

QWidget* TzfmForm::ControlAtMouseRt(QWidget* start, bool allowDisabled) {
    // The search uses the position saved when the last popup opened, not the current mouse
    // position; without a start widget it begins at this form.
    return ControlAtPosB(start != nullptr ? start : this, PopupMouseCursorPos, allowDisabled);
}

// --- docking ---

void TzfmForm::DoDockableForm(TzfmForm* form, QWidget* site, bool visible, bool dock,
                              QWidget* splitter) {
    if (form == nullptr)
        return;
    if (dock) {
        // Only a floating form that has been shown stores its placement before it is docked.
        if (IniMain != nullptr && form->isWindow() && form->m_shown)
            IniMain->SaveProperties(form, pmNoProperties);
        if (site != nullptr) {
            // A site without a layout gets a vertical one with no margins, so the form fills the
            // site.
            if (site->layout() == nullptr) {
                auto* layout = new QVBoxLayout(site);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->setSpacing(0);
            }
            // With Qt::Widget the form becomes a child widget and is no longer a window.
            form->setParent(site, Qt::Widget);
            site->layout()->addWidget(form);
            // The site, and any splitter, follow visible; the form's own visibility is set at the
            // end in both branches.
            site->setVisible(visible);
        }
        if (splitter != nullptr)
            splitter->setVisible(visible);
    } else {
        // The screen rectangle the docked form covers, taken before reparenting changes its
        // coordinates; it is used when no stored placement exists.
        const QRect bounds(form->mapToGlobal(QPoint(0, 0)), form->size());
        // The floating form gets the site's window as its parent, so Qt keeps it above that window
        // and deletes it with that window.
        QWidget* owner = site != nullptr ? site->window() : nullptr;
        if (site != nullptr && site->layout() != nullptr)
            site->layout()->removeWidget(form);
        form->setParent(owner, Qt::Window);
        RWindLayout stored;
        bool placed = false;
        if (IniMain != nullptr) {
            try {
                // A failure while reading the stored placement counts as no placement.
                placed = IniMain->GetWindPlace(form->objectName().toStdString(), stored);
            } catch (...) {
                placed = false;
            }
        }
        if (placed)
            IniMain->LoadWindPlace(form);
        else
            form->setGeometry(bounds);
        // The site and the splitter are hidden, since the form has left them.
        if (site != nullptr)
            site->hide();
        if (splitter != nullptr)
            splitter->hide();
    }
    form->setVisible(visible);
}

// --- modal showing and closing ---

int TzfmForm::ShowModal() {
    // Cleared so that a result from an earlier showing does not end this one at once.
    m_modalResult = mrNone;
    // The form may be deleted from inside the loop; alive tells whether it was, and in that case
    // no member is touched.
    QPointer<TzfmForm> alive(this);
    QEventLoop loop;
    // A pointer to the local loop: SetModalResult, closeEvent and the destructor end the loop
    // through it while it runs.
    m_modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    // A handler run during show() may already have set a result and closed the form; the loop is
    // then skipped.
    if (m_modalResult == mrNone)
        loop.exec(QEventLoop::DialogExec);
    if (alive == nullptr)
        return mrCancel;
    // Cleared before the form is hidden, so later results and closes no longer reach the finished
    // loop.
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return m_modalResult;
}

void TzfmForm::SetModalResult(int result) {
    m_modalResult = result;
    // Closing goes through closeEvent, which may refuse. Outside a modal showing the result is
    // only stored.
    if (result != mrNone && m_modalLoop != nullptr)
        close();
}

void TzfmForm::FormClose(bool& /*accept*/) {}

void TzfmForm::closeEvent(QCloseEvent* event) {
    // Closing a modal form through its window frame gives mrCancel.
    if (m_modalLoop != nullptr && m_modalResult == mrNone)
        m_modalResult = mrCancel;
    bool accept = true;
    try {
        FormClose(accept);
    } catch (...) {
        accept = false;
        HandleCurrentException();
    }
    if (!accept) {
        // A refused close resets the result, so the modal loop goes on waiting for a new one.
        m_modalResult = mrNone;
        event->ignore();
        return;
    }
    event->accept();
    if (m_modalLoop != nullptr)
        m_modalLoop->exit(m_modalResult);
    // A form deleted on close saves its layout and runs FormDestroy now, because Qt's delete
    // reaches only the destructor.
    if (testAttribute(Qt::WA_DeleteOnClose))
        BeforeDestroy();
}

bool TzfmForm::event(QEvent* event) {
    try {
        return QMainWindow::event(event);
    } catch (...) {
        HandleCurrentException();
        // After a failure the event counts as handled.
        return true;
    }
}

void TzfmForm::contextMenuEvent(QContextMenuEvent* event) {
    try {
        // The popup is built first, adding the tool items and undoing any earlier merge, and only
        // then tested for being empty.
        PopupMenuPopup(m_popupMenu);
    } catch (...) {
        HandleCurrentException();
    }
    if (m_popupMenu->isEmpty()) {
        // An empty popup leaves the event unhandled, so it can go on to the parent widget.
        event->ignore();
        return;
    }
    m_popupMenu->popup(event->globalPos());
    event->accept();
}

void TzfmForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Set before OnBeforeShow, so any layout saved from now on includes the window's placement.
    m_shown = true;
    try {
        OnBeforeShow();
    } catch (...) {
        HandleCurrentException();
    }
}

void TzfmForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    try {
        FormMove(this);
    } catch (...) {
        HandleCurrentException();
    }
}

void NotifyLanguageChanged(const std::string& name) {
    const auto text = QString::fromStdString(name);
    // Only forms whose meta-object has a callable OnUpdateLang(QString) get the call; with a
    // direct connection it runs before this function returns.
    for (auto* form : TzfmForm::Forms())
        if (form->metaObject()->indexOfMethod("OnUpdateLang(QString)") >= 0)
            QMetaObject::invokeMethod(form, "OnUpdateLang", Qt::DirectConnection,
                                      Q_ARG(QString, text));
}
