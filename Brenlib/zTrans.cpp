// SPDX-License-Identifier: GPL-3.0-or-later
#include "zTrans.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>

#include "bConfig.h"
#include "zDModule.h"
#include "zCfgDbg.h"
#include "zDebug.h"
#include "zDlg.h"
#include "zExcept.h"
#include "zForm.h"
#include "zMsgStr.h"
#include "zTrace.h"
#include "zUtils.h"

namespace {

// The design's property names and where Qt keeps each text.
constexpr TPropRow kPropMap[] = {
    {"Caption", "@tab", tPropKind::pkTabText, nullptr},
    {"Caption", "QAction", tPropKind::pkPlain, "text"},
    {"Caption", "QMenu", tPropKind::pkPlain, "title"},
    {"Caption", "QGroupBox", tPropKind::pkPlain, "title"},
    {"Caption", "QDockWidget", tPropKind::pkPlain, "windowTitle"},
    {"Caption", "QLabel", tPropKind::pkPlain, "text"},
    {"Caption", "QAbstractButton", tPropKind::pkPlain, "text"},
    {"Caption", "@window", tPropKind::pkPlain, "windowTitle"},
    {"Caption", "TzDataModule", tPropKind::pkPlain, "Caption"},
    {"Hint", "QAction", tPropKind::pkHint, nullptr},
    {"Hint", "QWidget", tPropKind::pkHint, nullptr},
    {"Text", "QLineEdit", tPropKind::pkPlain, "text"},
    {"Lines", "QPlainTextEdit", tPropKind::pkLines, nullptr},
    {"Items", "QComboBox", tPropKind::pkItems, nullptr},
    {"Items", "QListWidget", tPropKind::pkItems, nullptr},
    {"Columns", "QTableWidget", tPropKind::pkColumns, nullptr},
};

// Kept on each translated object: per design property its designed text and
// the text translation last put there.
constexpr const char* kTransState = "_rv_trans";

// QTabWidget keeps its pages inside an internal QStackedWidget, so a page's grandparent is the tab
// widget. The result is null unless the page is still one of that widget's tabs (indexOf is not
// negative).
QTabWidget* TabOfPage(QObject* object) {
    auto* page = qobject_cast<QWidget*>(object);
    if (page == nullptr || qobject_cast<QStackedWidget*>(page->parent()) == nullptr)
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(page->parent()->parent());
    return tabs != nullptr && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

// The "@window" pseudo-class matches the root being walked or any top-level widget, and "@tab"
// matches a tab page. Any other class name is checked with QObject::inherits, so a row for a base
// class also fits its subclasses.
bool RowFits(const TPropRow& row, QObject* object, QObject* root) {
    const std::string_view cls = row.QtClass;
    if (cls == "@window") {
        auto* widget = qobject_cast<QWidget*>(object);
        return object == root || (widget != nullptr && widget->isWindow());
    }
    if (cls == "@tab")
        return TabOfPage(object) != nullptr;
    return object->inherits(row.QtClass);
}

// Only pkLines is chosen by kind; the other kinds are read by the object's actual type. A table
// column with no header item gives an empty string, so list positions stay in step with column
// numbers.
QStringList ListOf(QObject* object, const TPropRow& row) {
    QStringList lines;
    if (row.Kind == tPropKind::pkLines) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(object))
            lines = edit->toPlainText().split(u'\n');
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        for (int i = 0; i < combo->count(); ++i)
            lines << combo->itemText(i);
    } else if (auto* list = qobject_cast<QListWidget*>(object)) {
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
    } else if (auto* table = qobject_cast<QTableWidget*>(object)) {
        for (int i = 0; i < table->columnCount(); ++i)
            lines << (table->horizontalHeaderItem(i) ? table->horizontalHeaderItem(i)->text()
                                                     : QString());
    }
    return lines;
}

// Writes only as many entries as both the control and the list have, and never adds or removes
// items. For example, a combo box with 3 items and 2 lines changes items 0 and 1 and leaves item
// 2. Table columns without a header item are skipped.
void SetList(QObject* object, const TPropRow& row, const QStringList& lines) {
    if (row.Kind == tPropKind::pkLines) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(object))
            edit->setPlainText(lines.join(u'\n'));
    } else if (auto* combo = qobject_cast<QComboBox*>(object)) {
        for (int i = 0; i < combo->count() && i < lines.size(); ++i)
            combo->setItemText(i, lines[i]);
    } else if (auto* list = qobject_cast<QListWidget*>(object)) {
        for (int i = 0; i < list->count() && i < lines.size(); ++i)
            list->item(i)->setText(lines[i]);
    } else if (auto* table = qobject_cast<QTableWidget*>(object)) {
        for (int i = 0; i < table->columnCount() && i < lines.size(); ++i)
            if (auto* item = table->horizontalHeaderItem(i))
                item->setText(lines[i]);
    }
}

bool IsList(const TPropRow& row) {
    return row.Kind == tPropKind::pkLines || row.Kind == tPropKind::pkItems ||
           row.Kind == tPropKind::pkColumns;
}

// Writing counterpart of CurrentText: each kind is stored where CurrentText reads it, so a text
// written here reads back in the same form.
void SetText(QObject* object, const TPropRow& row, const QString& text) {
    switch (row.Kind) {
    case tPropKind::pkPlain:
        object->setProperty(row.QtProperty, text);
        break;
    case tPropKind::pkTabText:
        if (auto* tabs = TabOfPage(object))
            tabs->setTabText(tabs->indexOf(qobject_cast<QWidget*>(object)), text);
        break;
    case tPropKind::pkHint: {
        // A hint splits at the first '|': "Open|Opens a file" gives the tool tip "Open" and the
        // status tip "Opens a file". Without a bar, both get the whole text. The tool tip goes
        // through PlainToolTip so that it is shown literally.
        const auto bar = text.indexOf(u'|');
        const QString shortHint = bar < 0 ? text : text.left(bar);
        const QString longHint = bar < 0 ? text : text.mid(bar + 1);
        object->setProperty("toolTip", PlainToolTip(shortHint));
        object->setProperty("statusTip", longHint);
        break;
    }
    case tPropKind::pkLines:
    case tPropKind::pkItems:
    case tPropKind::pkColumns:
        // List kinds arrive as one string with '~' between the entries.
        SetList(object, row, text.split(u'~'));
        break;
    }
}

// The tool tip Qt makes up for an action that has none: its text without
// "..." and without the mnemonic marks, trimmed.
QString AutomaticToolTip(const QAction& action) {
    QString text = action.text();
    text.remove(QStringLiteral("..."));
    // Removing at i moves the next character into i, and ++i then skips it. So "&&" leaves one
    // '&', and "&Timing..." ends as "Timing".
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i) == u'&')
            text.remove(i, 1);
    return text.trimmed();
}

// Reading counterpart of SetText.
QString CurrentText(QObject* object, const TPropRow& row) {
    switch (row.Kind) {
    case tPropKind::pkPlain:
        return object->property(row.QtProperty).toString();
    case tPropKind::pkTabText:
        if (auto* tabs = TabOfPage(object))
            return tabs->tabText(tabs->indexOf(qobject_cast<QWidget*>(object)));
        return {};
    case tPropKind::pkHint: {
        QString shortHint = PlainToolTipText(object->property("toolTip").toString());
        const QString longHint = object->property("statusTip").toString();
        // An action without a tool tip of its own reports its text as one,
        // stripped as Qt strips it ("&Timing..." gives "Timing"): that is
        // no designed hint.
        if (auto* action = qobject_cast<QAction*>(object);
            action != nullptr && longHint.isEmpty() && shortHint == AutomaticToolTip(*action))
            shortHint.clear();
        // This rebuilds the form SetText takes. If the status tip is empty or equals the tool tip,
        // the tool tip is returned alone; otherwise "short|long". So "Open|Opens" round-trips, and
        // a plain "Open" (stored in both tips) reads back as "Open".
        return longHint.isEmpty() || longHint == shortHint ? shortHint
                                                           : shortHint + u'|' + longHint;
    }
    case tPropKind::pkLines:
    case tPropKind::pkItems:
    case tPropKind::pkColumns:
        return ListOf(object, row).join(u'~');
    }
    // Reached only for a kind outside the cases above.
    return {};
}

// state[design] = {designed text, text last applied (null: none)}.
QVariantMap StateOf(QObject* object) {
    // An object that has never been captured has no such property, so it yields an empty map.
    return object->property(kTransState).toMap();
}

// Only the first capture per design property is kept. Later calls, made after translation has
// changed the text, must not overwrite the designed text with a translated one.
void Capture(QObject* object, const TPropRow& row) {
    QVariantMap state = StateOf(object);
    if (state.contains(row.Design))
        return;
    state.insert(row.Design, QVariantList{CurrentText(object, row), QVariant()});
    object->setProperty(kTransState, state);
}

// Does nothing for a property that was never captured, because its entry is not a two-element
// list.
void SetApplied(QObject* object, const TPropRow& row, const QVariant& applied) {
    QVariantMap state = StateOf(object);
    QVariantList entry = state.value(row.Design).toList();
    if (entry.size() != 2)
        return;
    entry[1] = applied;
    state.insert(row.Design, entry);
    object->setProperty(kTransState, state);
}

// Puts the designed text back where translation changed it and the program
// did not change it since.
void Restore(QObject* object, const TPropRow& row) {
    const QVariantList entry = StateOf(object).value(row.Design).toList();
    // Nothing was applied by translation, so there is nothing to undo.
    if (entry.size() != 2 || entry[1].isNull())
        return;
    // If the current text differs from what translation applied, the program has set it since, and
    // its text is kept. For example: designed "Open", applied "Öffnen", later set by the program
    // to "Open file", so it is left alone. Either way, the applied mark is cleared.
    if (CurrentText(object, row) == entry[1].toString())
        SetText(object, row, entry[0].toString());
    SetApplied(object, row, QVariant());
}

// Qt's own parts that hold the program's components; no other "qt_" object
// is entered.
bool HoldsComponents(const QString& name) {
    return name == QLatin1String("qt_tabwidget_stackedwidget") ||
           name == QLatin1String("qt_scrollarea_viewport");
}

// Controls whose children are Qt's own parts (buttons of a tab bar, a combo
// box's list, a spin box's editor), whatever their names.
bool IsAtomic(const QObject* object) {
    // Children of these controls are never walked, so their internal parts are not collected,
    // whatever names they carry.
    for (const char* cls : {"QComboBox", "QAbstractSpinBox", "QLineEdit", "QTabBar",
                            "QAbstractSlider", "QCalendarWidget"})
        if (object->inherits(cls))
            return true;
    return false;
}

// The form each component was first walked under. A page that a dialog
// takes over from another form (the Properties dialog merges the pages of
// its child dialogs) stays a component of the form it was designed in.
constexpr const char* kOwnerForm = "_rv_form";

QObject* OwnerOf(const QObject* object) {
    // Returns null for an object that has not been stamped, because the property is missing.
    return object->property(kOwnerForm).value<QObject*>();
}

// Depth-first and pre-order, so each component comes before its children. Nested forms are left
// out together with their subtrees. Unnamed objects are not collected, but their children are
// still walked.
void Collect(QObject* parent, QObject* root, std::vector<QObject*>& out) {
    if (IsAtomic(parent))
        return;
    for (QObject* child : parent->children()) {
        if (qobject_cast<TzfmForm*>(child) != nullptr ||
            (LangDef != nullptr && LangDef->IsForm(child)))
            continue; // translated on its own, under its own class
        const QString name = child->objectName();
        if (name.startsWith(QLatin1String("qt_"))) {
            if (HoldsComponents(name))
                Collect(child, root, out);
            continue;
        }
        if (!name.isEmpty()) {
            QObject* owner = OwnerOf(child);
            if (owner != nullptr && owner != root)
                continue; // another form's component, and what it holds
            // The first walk that reaches a component stamps it with the form. From then on, walks
            // of other forms skip it and its subtree (see the check above).
            if (owner == nullptr)
                child->setProperty(kOwnerForm, QVariant::fromValue(root));
            out.push_back(child);
        }
        Collect(child, root, out);
    }
}

// Per form, the components found so far (for those that moved away).
std::map<const QObject*, std::vector<QPointer<QObject>>> g_components;

// Created on first use by Translator() and dropped by FreeTranslation.
std::unique_ptr<TbTrans> g_translator;
std::vector<QPointer<QObject>> g_translated; // forms that are not widgets

// Gathers open forms, data modules and the other objects translated earlier, without duplicates.
// It then translates those whose class name equals className; an empty className means all of
// them.
void ApplyToOpenForms(const std::string& className) {
    std::vector<QPointer<QObject>> forms;
    for (TzfmForm* form : TzfmForm::Forms())
        forms.emplace_back(form);
    for (TzDataModule* module : TzDataModule::Modules())
        forms.emplace_back(module);
    // QPointer becomes null when its object is destroyed, so dead entries are dropped here and
    // skipped again in the loop below.
    std::erase_if(g_translated, [](const QPointer<QObject>& p) { return p.isNull(); });
    for (const auto& object : g_translated)
        if (std::find(forms.begin(), forms.end(), object) == forms.end())
            forms.push_back(object);
    for (const auto& form : forms)
        if (!form.isNull() && (className.empty() || className == form->metaObject()->className()))
            LangDef->DoTranslate(form, false);
}

// Forms and data modules go through their own two operations, which they
// may override.
template <class T> bool ThroughOwnOperations(QObject* component, bool saving) {
    // Returns true as soon as the object is a T, whatever the operations report in done. done is
    // reset before the second call, so each operation starts from false.
    auto* owner = qobject_cast<T*>(component);
    if (owner == nullptr)
        return false;
    bool done = false;
    if (saving)
        owner->OnLangSaving(done);
    done = false;
    owner->OnLangTranslating(done, false);
    return true;
}

void TranslateOne(QObject* component, bool saving) {
    if (ThroughOwnOperations<TzfmForm>(component, saving) ||
        ThroughOwnOperations<TzDataModule>(component, saving))
        return;
    // Objects that are neither forms nor data modules are remembered once each, so that
    // ApplyToOpenForms reaches them again on a language change.
    if (std::none_of(g_translated.begin(), g_translated.end(),
                     [component](const QPointer<QObject>& p) { return p == component; }))
        g_translated.emplace_back(component);
    // Recording runs before TranslateComponent changes any text.
    if (saving && RecordTranslateInfo)
        RecordTranslateInfo(component);
    Translator()->TranslateComponent(component);
}

// Zero means no notification is registered; InstallTranslation uses this to register only once.
int g_formsNotifyId = 0;

} // namespace

// Empty unless assigned elsewhere; every call site here checks it first.
std::function<void(QObject*)> RecordTranslateInfo;

std::span<const TPropRow> PropMap() {
    return kPropMap;
}

// For each design name, only the first fitting row in kPropMap is used, so the table's order sets
// priority. For example, a QGroupBox that is a tab page gets its Caption from the "@tab" row (the
// tab text), not from its title.
std::vector<const TPropRow*> PropRowsOf(QObject* object, QObject* root) {
    std::vector<const TPropRow*> rows;
    for (const auto& row : kPropMap) {
        const bool taken = std::any_of(rows.begin(), rows.end(), [&](const TPropRow* r) {
            return std::string_view(r->Design) == row.Design;
        });
        if (!taken && RowFits(row, object, root))
            rows.push_back(&row);
    }
    return rows;
}

// The form comes first, then everything Collect finds. Components remembered from earlier walks
// that still carry this form's stamp but now sit under another parent are added too, with their
// subtrees.
std::vector<QObject*> WalkComponents(QObject* form) {
    std::vector<QObject*> objects{form};
    Collect(form, form, objects);
    // The remembered list is dropped when the form is destroyed. QCoreApplication is the context
    // object, so the connection lasts as long as the application.
    auto [known, added] = g_components.try_emplace(form);
    if (added)
        QObject::connect(form, &QObject::destroyed, QCoreApplication::instance(),
                         [form] { g_components.erase(form); });
    for (const auto& object : known->second)
        if (!object.isNull() && OwnerOf(object) == form &&
            std::find(objects.begin(), objects.end(), object.data()) == objects.end()) {
            objects.push_back(object);
            Collect(object, form, objects);
        }
    // Stored without the form itself, which is at index 0.
    known->second.assign(objects.begin() + 1, objects.end());
    return objects;
}

// Each key is "<object name>.<design name>", for example "btnOk.Caption". These keys are matched
// against a language file section.
std::vector<TTransProp> TranslatableProperties(QObject* form) {
    std::vector<TTransProp> props;
    for (QObject* object : WalkComponents(form))
        for (const TPropRow* row : PropRowsOf(object, form))
            props.push_back({object, row, object->objectName().toStdString() + "." + row->Design});
    return props;
}

std::string GetPropText(QObject* object, const TPropRow& row) {
    return CurrentText(object, row).toStdString();
}

std::string DesignedText(QObject* object, const TPropRow& row) {
    const QVariantList entry = StateOf(object).value(row.Design).toList();
    // Falls back to the current text for a property that was never captured.
    return entry.size() == 2 ? entry[0].toString().toStdString() : GetPropText(object, row);
}

bool ApplyValue(QObject* object, const TPropRow& row, std::string_view value) {
    // ")" and values beginning with '_' carry no text. The control is left unchanged, and false
    // tells the caller that nothing was applied.
    if (value == ")" || value.starts_with('_'))
        return false;
    const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    if (!IsList(row)) {
        SetText(object, row, text);
        return true;
    }
    QStringList lines = ListOf(object, row);
    // Without '~', only the first entry is replaced, and only when the value is non-empty and the
    // control has at least one entry.
    if (!text.contains(u'~')) {
        // Taken whole: a single line may be as long as the store allows.
        if (text.isEmpty() || lines.isEmpty())
            return false;
        lines[0] = text;
    } else {
        // Pieces are matched by position, and empty or '_' pieces keep the current entry.
        // "Red~~_x~Blue" over four items changes items 0 and 3.
        const QStringList pieces = text.split(u'~');
        for (qsizetype i = 0; i < pieces.size() && i < lines.size(); ++i)
            if (!pieces[i].isEmpty() && !pieces[i].startsWith(u'_'))
                lines[i] = pieces[i];
    }
    SetList(object, row, lines);
    return true;
}

void ApplySection(QObject* form, const TIniValues& values) {
    auto props = TranslatableProperties(form);
    // A separator shows no text, whatever a language file holds for it.
    std::erase_if(props, [](const TTransProp& prop) {
        auto* action = qobject_cast<QAction*>(prop.Object);
        return action != nullptr && action->isSeparator();
    });
    // Every property first goes back to its designed text. A key missing from the new language
    // then shows the designed text, not the previous language's text.
    for (const auto& prop : props) {
        Capture(prop.Object, *prop.Row);
        Restore(prop.Object, *prop.Row);
    }
    std::map<std::string, std::string> byKey;
    // Keys are compared in upper case, so matching ignores case. If two keys differ only in case,
    // emplace keeps the first.
    for (const auto& [key, value] : values)
        byKey.emplace(UpperCase(key), value);
    for (const auto& prop : props) {
        const auto it = byKey.find(UpperCase(prop.Key));
        // The text is recorded as read back, not as the raw value, so Restore later compares it
        // exactly with what the control holds. A hint, for instance, reads back in its combined
        // form.
        if (it != byKey.end() && ApplyValue(prop.Object, *prop.Row, it->second))
            SetApplied(prop.Object, *prop.Row, CurrentText(prop.Object, *prop.Row));
    }
}

// ------------------------------------------------------------------- TbTrans

TbTrans::TbTrans(tLangOpenMode modes) : m_modes(modes) {
    // The registered notification reopens the file whenever the language changes.
    OpenHintFile(modes);
    if (LangDef != nullptr)
        m_notifyId =
            LangDef->AddNotify([this](const std::string& language) { OnUpdateLang(language); });
}

TbTrans::~TbTrans() {
    if (LangDef != nullptr && m_notifyId != 0)
        LangDef->RemoveNotify(m_notifyId);
}

bool TbTrans::OpenHintFile(tLangOpenMode modes) {
    // Without LangDef, the default folder's file is used, and the forced mode passes 0 instead of
    // the language's Lcid.
    const std::string name = LangDef != nullptr ? LangDef->FileNameLang({}, ".lng", modes)
                                                : TbLangDef::LangFolder() + "/Default/" +
                                                      TbLangDef::ProgramFileName() + ".lng";
    const bool forced = modes.testFlag(lomForceDefault) || LangDef == nullptr;
    m_file = std::make_unique<TbLangFile>(name, forced ? 0 : LangDef->Lcid());
    m_existed = m_file->Exists();
    if (OpenFileTrace)
        OpenFileTrace(forced ? "TbTransWriter" : "TbTrans", name, m_existed);
    // The folder is created when the file is missing, so a later save can write the file. The
    // error_code overload means a failure raises no exception.
    if (!m_existed) {
        std::error_code ec;
        std::filesystem::create_directories(TbFile::ExtractFilePath(name), ec);
    }
    return m_existed;
}

// The language name is not used; the file is reopened with the modes given at construction.
void TbTrans::OnUpdateLang(const std::string&) {
    OpenHintFile(m_modes);
}

bool TbTrans::TranslateComponent(QObject* component) {
    const bool selected = LangDef != nullptr && LangDef->ItemIndex() != 0;
    TIniValues values;
    // Values are read (the section is the class name) only if the file existed and either a
    // language other than item 0 is selected or the default is forced. Otherwise the empty set
    // still reaches ApplySection, which restores the designed texts.
    if (m_existed && (selected || m_modes.testFlag(lomForceDefault)))
        values = m_file->ReadValues(component->metaObject()->className());
    ApplySection(component, values);
    return !values.empty();
}

std::string TbTrans::GetInheritedSection(const std::string& section) {
    // For example, "TfmMain" gives "TfmMain@Inherited".
    return section + "@Inherited";
}

std::vector<std::string> TbTrans::GetInheritedStrings(const std::string& section) const {
    return m_file->ReadLines(GetInheritedSection(section));
}

void TbTrans::SaveValues(const std::string& section, TIniValues values, bool writeEmpty,
                         const std::string& captionKey) {
    // ")" entries are always dropped; empty values are dropped unless writeEmpty is set.
    std::erase_if(values, [writeEmpty](const auto& kv) {
        return kv.second == ")" || (!writeEmpty && kv.second.empty());
    });
    // stable_sort keeps the given order for keys that compare equal ignoring case.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
        return CompareText(a.first, b.first) < 0;
    });
    m_file->ReplaceValues(section, values);
    // The caption's value is also written to the "Components" section under the section's name;
    // only the first key that matches counts.
    if (!captionKey.empty())
        for (const auto& [key, value] : values)
            if (SameText(key, captionKey)) {
                m_file->WriteString("Components", section, value);
                break;
            }
    // Refreshed because writing may have created the file.
    m_existed = m_file->Exists();
}

bool TranslatingGetValues(QObject* form, const std::string& name, std::vector<std::string>& list) {
    list.clear();
    // With no language selected, or no language file, the list stays empty and false is returned.
    if (LangDef == nullptr || LangDef->ItemIndex() == 0 || !Translator()->FileExisted())
        return false;
    // The section is "<class>.<name>"; each entry comes back as "key=value".
    const std::string section = std::string(form->metaObject()->className()) + "." + name;
    for (const auto& [key, value] : Translator()->File().ReadValues(section))
        list.push_back(key + "=" + value);
    return !list.empty();
}

void RecordFormClasses(const std::vector<const QMetaObject*>& classes, QWidget* owner) {
    // Runs only while language recording is on.
    if (!CfgPar.UpLang)
        return;
    for (const QMetaObject* formClass : classes) {
        const auto forms = TzfmForm::Forms();
        if (std::any_of(forms.begin(), forms.end(), [formClass](const TzfmForm* form) {
                return form->metaObject() == formClass;
            }))
            continue;
        // Recorded by its create step; the start step is a queued call that
        // the destruction drops.
        TzfmForm* form = TzfmForm::CreateForm(*formClass, owner);
        form->setSaveLayout(false);
        TzfmForm::DestroyForm(form);
    }
}

TbTrans* Translator() {
    if (!g_translator)
        g_translator = std::make_unique<TbTrans>();
    return g_translator.get();
}

void InstallTranslation() {
    CreateLangDef();
    LangDef->RegisterRootClass(&TzfmForm::staticMetaObject);
    LangDef->RegisterRootClass(&TzDataModule::staticMetaObject);
    LangDef->ApplyHook = ApplyToOpenForms;
    LangDef->TranslateHook = TranslateOne;
    LangDef->CreatedHook = [](QObject* component) { WalkComponents(component); };
    // Guarded so that repeated installation does not add a second notification.
    if (g_formsNotifyId == 0)
        g_formsNotifyId = LangDef->AddNotify(NotifyLanguageChanged);
    LangHooks.DoTranslate = [](QObject* component, bool saving) {
        return LangDef != nullptr && LangDef->DoTranslate(component, saving);
    };
    LangHooks.Translating = [](QObject* component, bool& done) {
        Translator()->TranslateComponent(component);
        done = true;
    };
    LangHooks.Saving = [](QObject* component, bool& done) {
        done = true;
        if (!RecordTranslateInfo)
            return;
        try {
            RecordTranslateInfo(component);
        } catch (const std::exception&) {
            // The language file cannot be written (an installed program, a
            // full disk): said once, and the window comes all the same,
            // without recording more.
            CfgPar.UpLang = false;
            HandleCurrentException();
        }
    };
    // Forms made before the main window (data modules, a splash) are
    // translated now, with the first application of the language.
    LangHooks.InitLanguage = [] {
        LangDef->InitLanguage();
        LangDef->MainWindowExists = true;
        // The language is applied only when one other than item 0 is selected.
        if (LangDef->ItemIndex() != 0)
            LangDef->DoApplyLanguage();
    };
    LangHooks.Languages = [] {
        std::vector<std::string> names;
        for (const auto& entry : LangDef->Languages())
            names.push_back(entry.Name);
        return names;
    };
    LangHooks.CurrentLanguage = [] { return LangDef->GetLanguage(); };
    LangHooks.SelectLanguage = [](const std::string& name) {
        // An empty name selects TbLangDef::kNone.
        LangDef->SetLanguage(name.empty() ? std::string(TbLangDef::kNone) : name);
    };
    OpenFileTrace = [](std::string_view className, const std::string& fileName, bool exists) {
        // Tracing happens only when file open/close debugging is on and a tracer exists.
        if (CfgDbg.OpenCloseFile && Trac != nullptr)
            Trac->MsgFmt("%s: %s  (%s)", className, fileName, exists ? "OK" : "NOT EXISTS");
    };
    InstallMessageBoxes();
}

void FreeTranslation() {
    // Hooks are cleared before the translator goes, so no callback can reach a destroyed
    // translator. The translator's destructor removes its own notification.
    LangHooks = {};
    OpenFileTrace = {};
    if (LangDef != nullptr) {
        LangDef->ApplyHook = {};
        LangDef->TranslateHook = {};
        LangDef->CreatedHook = {};
        LangDef->RemoveNotify(g_formsNotifyId);
    }
    g_formsNotifyId = 0;
    g_translator.reset();
    g_translated.clear();
    g_components.clear();
}

QString PlainToolTip(const QString& text) {
    // Text that Qt would take for rich text is wrapped, HTML-escaped, in a pre-wrap paragraph, so
    // it shows literally with its line breaks. For example, "<b>x</b>" becomes the paragraph
    // holding "&lt;b&gt;x&lt;/b&gt;".
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

QString PlainToolTipText(const QString& toolTip) {
    const QString open = QStringLiteral("<p style=\"white-space:pre-wrap\">");
    const QString close = QStringLiteral("</p>");
    // Only a tool tip made by PlainToolTip is unwrapped; any other text is returned as it is.
    if (!toolTip.startsWith(open) || !toolTip.endsWith(close))
        return toolTip;
    QString text = toolTip.mid(open.size(), toolTip.size() - open.size() - close.size());
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // "&amp;" is replaced last, so an escaped "&amp;lt;" becomes "&lt;" and not "<".
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}
