// SPDX-License-Identifier: GPL-3.0-or-later
// Translation of forms (offscreen): the property table, the value
// conventions, switching languages back and forth, the reference writer,
// the language menu and the language editor.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTextDocument>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "tLangFixture.h"
#include "tWindowFixture.h"
#include "ui_zvTrans.h"
#include "zForm.h"
#include "zInit.h"
#include "zMain.h"
#include "zTrans.h"
#include "zTransW.h"
#include "zUtils.h"
#include "xHome.h"
#include "zvTrans.h"

// A form with one component of each kind the table knows, plus things that
// must never reach a language file.
class TfmSample : public TzfmForm {
    Q_OBJECT
public:
    // Builds a form with one component of each kind the property table handles. Each named
    // object's name becomes the first part of its keys: for example, stSpeed gives
    // "stSpeed.Caption" and "stSpeed.Hint". The tests in this file check these against fixed key
    // sets, so a renamed or added component changes their expectations.
    Q_INVOKABLE explicit TfmSample(QWidget* owner = nullptr) : TzfmForm(owner) {
        setObjectName("fmSample");
        setWindowTitle("Sample");
        auto* client = new QWidget(this); // unnamed: not a component, its children are
        setCentralWidget(client);
        auto* layout = new QVBoxLayout(client);
        stSpeed = Add<QLabel>(layout, "stSpeed", "Speed");
        // The style sheet and accessible name are set so ValueConventions and
        // WriterRecordsDesignedTexts can check that neither reaches the table or the reference
        // file.
        stSpeed->setStyleSheet("color: red");
        stSpeed->setAccessibleName("speed label");
        bbOk = Add<QPushButton>(layout, "bbOk", "OK");
        // The tool tip and status tip are read together as one Hint key, "Accept|Accepts the
        // values", split at the bar when written back.
        bbOk->setToolTip("Accept");
        bbOk->setStatusTip("Accepts the values");
        gbSide = new QGroupBox("Side", client);
        gbSide->setObjectName("gbSide");
        layout->addWidget(gbSide);
        // The action's texts give sbSend its text through setDefaultAction. The writer records
        // ActSend.Caption but leaves out sbSend.Caption, because that text comes from the action.
        ActSend = new QAction("Send", this);
        ActSend->setObjectName("ActSend");
        ActSend->setToolTip("Send the datagrams");
        sbSend = new QToolButton(client);
        sbSend->setObjectName("sbSend");
        sbSend->setDefaultAction(ActSend);
        layout->addWidget(sbSend);
        mmFile = menuBar()->addMenu("&File");
        mmFile->setObjectName("mmFile");
        // A separator with text "-". The table lists N1.Caption and N1.Hint, but the writer leaves
        // N1.Caption out of the reference file.
        N1 = mmFile->addSeparator();
        N1->setObjectName("N1");
        N1->setText("-");
        tabs = new QTabWidget(client);
        // The tab widget gives only pcPages.Hint. The page's tab text is read as tsOne.Caption,
        // under the page's own name.
        tabs->setObjectName("pcPages");
        tsOne = new QWidget;
        tsOne->setObjectName("tsOne");
        tabs->addTab(tsOne, "One");
        layout->addWidget(tabs);
        coUnit = new QComboBox(client);
        coUnit->setObjectName("coUnit");
        // Three items, read as the single key coUnit.Items with the pieces joined by "~":
        // "kbit/s~Mbit/s~Gbit/s".
        coUnit->addItems({"kbit/s", "Mbit/s", "Gbit/s"});
        layout->addWidget(coUnit);
        edHost = new QLineEdit("localhost", client);
        edHost->setObjectName("edHost");
        edHost->setInputMask("");
        layout->addWidget(edHost);
        // The plain-text editor's contents are read as meLog.Lines.
        meLog = new QPlainTextEdit("line", client);
        meLog->setObjectName("meLog");
        layout->addWidget(meLog);
        // An empty name and a "qt_" prefix: neither label appears among the keys
        // PropertyTableReachesOnlyItsTexts expects.
        Add<QLabel>(layout, "", "unnamed");
        Add<QLabel>(layout, "qt_inner", "inner");
    }

    // Creates a T from its text under centralWidget(), so it may only be called after
    // setCentralWidget. The widget is named and appended to the layout.
    template <class T> T* Add(QVBoxLayout* layout, const char* name, const char* text) {
        auto* widget = new T(text, centralWidget());
        widget->setObjectName(name);
        layout->addWidget(widget);
        return widget;
    }

    // Public so the tests can read and change each component directly.
    QLabel* stSpeed = nullptr;
    QPushButton* bbOk = nullptr;
    QGroupBox* gbSide = nullptr;
    QAction* ActSend = nullptr;
    QToolButton* sbSend = nullptr;
    QMenu* mmFile = nullptr;
    QAction* N1 = nullptr;
    QTabWidget* tabs = nullptr;
    QWidget* tsOne = nullptr;
    QComboBox* coUnit = nullptr;
    QLineEdit* edHost = nullptr;
    QPlainTextEdit* meLog = nullptr;
};

// Differs from TfmSample only by its object name. The writer test uses it to check that keys go
// under the most derived class name, and that the ancestor is listed in
// "TfmSampleChild@Inherited".
class TfmSampleChild : public TfmSample {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmSampleChild(QWidget* owner = nullptr) : TfmSample(owner) {
        setObjectName("fmSampleChild");
    }
};

// A form owned by another form (a page merged into a dialog).
class TfmPage : public TzfmForm {
    Q_OBJECT
public:
    // Created with another form as owner in the tests. Its keys are absent from the owner's walk
    // and appear only when the page is walked itself.
    Q_INVOKABLE explicit TfmPage(QWidget* owner = nullptr) : TzfmForm(owner) {
        setObjectName("fmPage");
        stPage = new QLabel("Page text", this);
        stPage->setObjectName("stPage");
        setCentralWidget(stPage);
    }
    QLabel* stPage = nullptr;
};

// A child dialog whose page the host takes over, as the Properties dialog
// does with the pages of its child dialogs.
class TfmDonor : public TzfmForm {
    Q_OBJECT
public:
    // The tab page is created without a parent and handed to addTab.
    // MergedPageTranslatesUnderItsOwnForm moves it into another form's tab widget and expects it
    // to keep translating from the [TfmDonor] section.
    Q_INVOKABLE explicit TfmDonor(QWidget* owner = nullptr) : TzfmForm(owner) {
        setObjectName("fmDonor");
        tabs = new QTabWidget(this);
        tabs->setObjectName("pcDonor");
        setCentralWidget(tabs);
        tsDonated = new QWidget;
        tsDonated->setObjectName("tsDonated");
        stDonated = new QLabel("Donated text", tsDonated);
        stDonated->setObjectName("stDonated");
        tabs->addTab(tsDonated, "Donated");
    }
    QTabWidget* tabs = nullptr;
    QWidget* tsDonated = nullptr;
    QLabel* stDonated = nullptr;
};

namespace {

// Several German values test the rules. "_OK" starts with "_" and is not applied, so the button
// keeps "OK". The Hint splits at "|" into tool tip and status tip. In "~_x~Gbit/s (G)" an empty
// piece and a "_" piece keep the designed items, so only item 2 becomes "Gbit/s (G)".
const char* const kGerman = "[TfmSample]\n"
                            "fmSample.Caption=Beispiel\n"
                            "stSpeed.Caption=Geschwindigkeit\n"
                            "bbOk.Caption=_OK\n"
                            "bbOk.Hint=Annehmen|Nimmt die Werte an\n"
                            "gbSide.Caption=Seite\n"
                            "ActSend.Caption=Senden\n"
                            "mmFile.Caption=&Datei\n"
                            "tsOne.Caption=Eins\n"
                            "coUnit.Items=~_x~Gbit/s (G)\n"
                            "[TfmDonor]\n"
                            "tsDonated.Caption=Geschenkt\n"
                            "stDonated.Caption=Geschenkter Text\n"
                            "[TfmPage]\n"
                            "stPage.Caption=Seitentext\n";
// Most keys are missing and gbSide.Caption is blank. The switch test expects missing keys to show
// their designed text and the blank one to empty the group box title.
const char* const kFrench = "[TfmSample]\n"
                            "stSpeed.Caption=Vitesse\n"
                            "gbSide.Caption=\n";

// A language fixture whose tests each call Start once, after creating any language files they
// need.
class TTransTest : public TLangTest {
protected:
    void SetUp() override {
        TLangTest::SetUp();
        // Every test here needs the language definition before Start, because Start uses LangDef.
        CreateLangDef();
    }
    // Translation on, with the program's folder at home (the shared
    // exclusion file is then home/../Brenlib/Default/LangNone.ini).
    void Start(const std::string& home = {}) {
        // A non-empty home points RAVELOX_HOME and the shipped data folder at that subfolder of
        // the test directory, then re-reads the language list from there.
        if (!home.empty()) {
            ::setenv("RAVELOX_HOME", Path(home).c_str(), 1);
            SetShippedDataFolder(Path(home));
            LangDef->UpdateLangList();
        }
        InstallFrameworkTranslation();
        InitMsgStrings();
        // With this flag set, forms created in a test are translated at once.
        // FormsMadeBeforeTheMainWindowFollowIt clears it again to test the opposite case.
        LangDef->MainWindowExists = true;
    }
    void TearDown() override {
        // Any save question the open editor asks is answered No, so closing it discards its edits
        // instead of blocking. Processing events lets the close finish before the forms go.
        if (TfmTrans* editor = TransEditor()) {
            TbMsgStr::ShowBox = [](const std::string&, const std::string&, unsigned) {
                return int(idNo);
            };
            editor->close();
            QApplication::processEvents();
        }
        // Guarded pointers are collected first because destroying one form can also remove forms
        // it owns. Only top-level forms are destroyed; the others go with their owners.
        std::vector<QPointer<TzfmForm>> forms;
        for (TzfmForm* form : TzfmForm::Forms())
            forms.emplace_back(form);
        for (const auto& form : forms)
            if (!form.isNull() && form->parent() == nullptr)
                TzfmForm::DestroyForm(form);
        FreeFrameworkTranslation();
        TLangTest::TearDown();
    }
    // Creates a form with no owner, so TearDown destroys it.
    template <class T> T* Create() { return TzfmForm::Create<T>(nullptr); }
};

TEST_F(TTransTest, PropertyTableReachesOnlyItsTexts) {
    Start();
    // The page is owned by the form, but the expected key set below has none of its keys.
    auto* form = Create<TfmSample>();
    auto* page = TzfmForm::Create<TfmPage>(form);
    std::set<std::string> keys;
    for (const auto& prop : TranslatableProperties(form))
        keys.insert(prop.Key);
    // Only designed texts appear: no style sheet, accessible name, unnamed or "qt_" objects, nor
    // the owned page's keys. pcPages contributes only a Hint, and coUnit and meLog contribute
    // Items and Lines instead of a Caption.
    const std::set<std::string> expected = {
        "fmSample.Caption", "fmSample.Hint", "PopupMenu.Caption", "PopupMenu.Hint",
        "stSpeed.Caption",  "stSpeed.Hint",  "bbOk.Caption",      "bbOk.Hint",
        "gbSide.Caption",   "gbSide.Hint",   "ActSend.Caption",   "ActSend.Hint",
        "sbSend.Caption",   "sbSend.Hint",   "mmFile.Caption",    "mmFile.Hint",
        "N1.Caption",       "N1.Hint",       "pcPages.Hint",      "tsOne.Caption",
        "tsOne.Hint",       "coUnit.Hint",   "coUnit.Items",      "edHost.Hint",
        "edHost.Text",      "meLog.Hint",    "meLog.Lines",
    };
    EXPECT_EQ(keys, expected);
    // The owned form is walked on its own, under its own class.
    std::set<std::string> pageKeys;
    for (const auto& prop : TranslatableProperties(page))
        pageKeys.insert(prop.Key);
    EXPECT_TRUE(pageKeys.contains("stPage.Caption"));

    struct TCase {
        const char* key;
        std::string text;
    };
    // How values are read: the tool tip and status tip are joined with "|", an action with only a
    // tool tip gives no bar, items are joined with "~", and the menu's "&" is kept.
    const TCase texts[] = {
        {"fmSample.Caption", "Sample"},
        {"bbOk.Hint", "Accept|Accepts the values"},
        {"ActSend.Hint", "Send the datagrams"},
        {"tsOne.Caption", "One"},
        {"mmFile.Caption", "&File"},
        {"coUnit.Items", "kbit/s~Mbit/s~Gbit/s"},
        {"meLog.Lines", "line"},
    };
    const auto props = TranslatableProperties(form);
    for (const auto& c : texts) {
        const auto it = std::find_if(props.begin(), props.end(),
                                     [&](const TTransProp& p) { return p.Key == c.key; });
        ASSERT_NE(it, props.end()) << c.key;
        EXPECT_EQ(GetPropText(it->Object, *it->Row), c.text) << c.key;
    }
}

TEST_F(TTransTest, ValueConventions) {
    Start();
    auto* form = Create<TfmSample>();
    // Finds the row with this design name among the object's rows; nullptr if the object has none.
    const auto row = [](const char* design, QObject* object) {
        for (const TPropRow* r : PropRowsOf(object, nullptr))
            if (std::string_view(r->Design) == design)
                return r;
        return static_cast<const TPropRow*>(nullptr);
    };
    struct TCase {
        const char* name;
        QObject* object;
        const char* design;
        std::string value;
        std::string expected;
    };
    // 300 characters without a tilde. The whole string replaces the first item and the other two
    // items stay.
    const std::string longLine(300, 'x');
    // Worked cases for applied values. "_Tempo" and ")" leave the designed "Speed". A list longer
    // than the items, "a~b~c~d", is cut to three pieces. "_a~b" leaves all three designed items,
    // so a leading "_" disables the whole value, not just the first piece.
    const TCase cases[] = {
        {"plain", form->stSpeed, "Caption", "Tempo", "Tempo"},
        {"disabled", form->stSpeed, "Caption", "_Tempo", "Speed"},
        {"deleted", form->stSpeed, "Caption", ")", "Speed"},
        {"empty", form->stSpeed, "Caption", "", ""},
        {"hint short and long", form->bbOk, "Hint", "Ja|Nimmt an", "Ja|Nimmt an"},
        {"hint one part", form->bbOk, "Hint", "Ja", "Ja"},
        {"hint that looks like markup", form->bbOk, "Hint", "<b>Ja</b> & x > y|Nimmt <i>an</i>",
         "<b>Ja</b> & x > y|Nimmt <i>an</i>"},
        {"list pieces", form->coUnit, "Items", "kbit~~_M", "kbit~Mbit/s~Gbit/s"},
        {"list longer than items", form->coUnit, "Items", "a~b~c~d", "a~b~c"},
        {"list without tilde is taken whole", form->coUnit, "Items", longLine,
         longLine + "~Mbit/s~Gbit/s"},
        {"list disabled", form->coUnit, "Items", "_a~b", "kbit/s~Mbit/s~Gbit/s"},
    };
    // Each value is applied and checked, then the earlier text is put back, so no case sees
    // another's result.
    for (const auto& c : cases) {
        const TPropRow* r = row(c.design, c.object);
        ASSERT_NE(r, nullptr) << c.name;
        const auto before = GetPropText(c.object, *r);
        ApplyValue(c.object, *r, c.value);
        EXPECT_EQ(GetPropText(c.object, *r), c.expected) << c.name;
        ApplyValue(c.object, *r, before);
    }
    // After the hint cases are undone, the two tips are back to their separate designed texts.
    EXPECT_EQ(form->bbOk->toolTip(), "Accept");
    EXPECT_EQ(form->bbOk->statusTip(), "Accepts the values");
    // A hint from a language file is plain text, as a label's: one that looks
    // like markup is shown as written, not rendered.
    {
        // The tool tip is set as rich text, so rendering it through QTextDocument must give back
        // the exact marked string, newline included. The status tip holds the string unchanged.
        const TPropRow* r = row("Hint", form->bbOk);
        ASSERT_NE(r, nullptr);
        const std::string before = GetPropText(form->bbOk, *r);
        const QString marked = QStringLiteral("<b>Ja</b> & <x>\n2nd line");
        ApplyValue(form->bbOk, *r, marked.toStdString());
        QTextDocument shown;
        shown.setHtml(form->bbOk->toolTip());
        EXPECT_EQ(shown.toPlainText(), marked) << form->bbOk->toolTip().toStdString();
        EXPECT_EQ(form->bbOk->statusTip(), marked);
        ApplyValue(form->bbOk, *r, "Ja");
        EXPECT_EQ(form->bbOk->toolTip(), "Ja"); // plain text goes in as it is
        ApplyValue(form->bbOk, *r, before);
    }
    // Untouched by the table: the style sheet, the accessible name.
    EXPECT_EQ(form->stSpeed->styleSheet(), "color: red");
    EXPECT_EQ(form->stSpeed->accessibleName(), "speed label");
}

// One form and its owned page are switched through German, French, no language, and German again.
TEST_F(TTransTest, SwitchingBackRestoresDesignedTexts) {
    MakeLanguage("German", "1031", kGerman);
    MakeLanguage("French", "1036", kFrench);
    Start();
    LangDef->UpdateLangList();
    auto* form = Create<TfmSample>();
    auto* page = TzfmForm::Create<TfmPage>(form);

    LangDef->SetLanguage("German");
    EXPECT_EQ(form->windowTitle(), "Beispiel");
    EXPECT_EQ(form->stSpeed->text(), "Geschwindigkeit");
    // "_OK" in the file is not applied, so the designed "OK" stays.
    EXPECT_EQ(form->bbOk->text(), "OK"); // "_": not applied
    EXPECT_EQ(form->bbOk->statusTip(), "Nimmt die Werte an");
    EXPECT_EQ(form->ActSend->text(), "Senden");
    EXPECT_EQ(form->mmFile->title(), "&Datei");
    EXPECT_EQ(form->tabs->tabText(0), "Eins");
    EXPECT_EQ(form->coUnit->itemText(0), "kbit/s");
    EXPECT_EQ(form->coUnit->itemText(2), "Gbit/s (G)");
    EXPECT_EQ(page->stPage->text(), "Seitentext");

    // French lacks most keys and blanks one: the rest shows its designed text.
    LangDef->SetLanguage("French");
    EXPECT_EQ(form->windowTitle(), "Sample");
    EXPECT_EQ(form->stSpeed->text(), "Vitesse");
    EXPECT_EQ(form->gbSide->title(), "");
    EXPECT_EQ(form->bbOk->toolTip(), "Accept");
    EXPECT_EQ(form->tabs->tabText(0), "One");
    EXPECT_EQ(form->coUnit->itemText(2), "Gbit/s");
    EXPECT_EQ(page->stPage->text(), "Page text");

    LangDef->SetLanguage("German");
    // A text the program sets after a translation is left as it is when the language is switched
    // off. Only the untouched texts go back to their designed values.
    form->stSpeed->setText("12 Mbps"); // the program's own text since
    LangDef->SetLanguage("<None>");
    EXPECT_EQ(form->windowTitle(), "Sample");
    EXPECT_EQ(form->stSpeed->text(), "12 Mbps");
    EXPECT_EQ(form->gbSide->title(), "Side");
    EXPECT_EQ(form->ActSend->text(), "Send");
    EXPECT_EQ(form->mmFile->title(), "&File");
    EXPECT_EQ(form->bbOk->statusTip(), "Accepts the values");
    EXPECT_EQ(page->stPage->text(), "Page text");

    // A form created while German is selected is translated at creation.
    LangDef->SetLanguage("German");
    // With German already selected, the new form comes up translated by Create.
    auto* second = Create<TfmSample>();
    EXPECT_EQ(second->gbSide->title(), "Seite");
}

TEST_F(TTransTest, MergedPageTranslatesUnderItsOwnForm) {
    MakeLanguage("German", "1031", kGerman);
    Start();
    LangDef->UpdateLangList();
    auto* host = Create<TfmSample>();
    auto* donor = TzfmForm::Create<TfmDonor>(host);
    // The donor's page is moved into the host's tab widget. The host's walk must still not list
    // its keys, which belong to TfmDonor.
    donor->tabs->removeTab(0);
    host->tabs->addTab(donor->tsDonated, "Donated");
    for (const auto& prop : TranslatableProperties(host))
        EXPECT_FALSE(prop.Key.starts_with("tsDonated") || prop.Key.starts_with("stDonated"))
            << prop.Key;

    LangDef->SetLanguage("German");
    EXPECT_EQ(host->tabs->tabText(0), "Eins");
    // The moved tab's text comes from the [TfmDonor] section, not from the host's.
    EXPECT_EQ(host->tabs->tabText(1), "Geschenkt");
    EXPECT_EQ(donor->stDonated->text(), "Geschenkter Text");
    LangDef->SetLanguage("<None>");
    EXPECT_EQ(host->tabs->tabText(1), "Donated");
    EXPECT_EQ(donor->stDonated->text(), "Donated text");
}

TEST_F(TTransTest, WriterRecordsDesignedTexts) {
    // Exclusions. The shared file excludes QLineEdit text and QAbstractButton hints. The program's
    // file cancels the QPushButton hint and excludes QWidget hints. As a result, bbOk.Hint is
    // recorded, while stSpeed.Hint and edHost.Text are not.
    MakeFile("Brenlib/Default/LangNone.ini", "[QLineEdit]\nText=1\n[QAbstractButton]\nHint=1\n");
    MakeFile("bin/Default/LangNone.ini", "[QPushButton]\nHint=0\n[QWidget]\nHint=1\n");
    // An existing section: the "_" value must survive, while the excluded edHost.Text and the ")"
    // key must be removed.
    MakeFile("bin/Default/ravelox.lng", "[TfmSample]\nstSpeed.Caption=_Speed kept\n"
                                        "edHost.Text=stale\nold.Caption=)\n");
    MakeFile("bin/German/ravelox.lng",
             "[.Define]\nLCID=1031\n[TfmSampleChild]\ngbSide.Caption=Seite\n");
    // Turns on recording of designed texts into the reference file as forms are created.
    CfgPar.UpLang = true;
    Start("bin");
    LangDef->SetLanguage("German");
    // Created while German is shown. The reference file still receives the designed "Side", not
    // "Seite".
    auto* form = Create<TfmSampleChild>();
    EXPECT_EQ(form->gbSide->title(), "Seite");
    Create<TfmSample>();

    TbLangFile file(Path("bin/Default/ravelox.lng"), 0);
    const auto values = file.ReadValues("TfmSampleChild");
    std::vector<std::string> keys;
    for (const auto& kv : values)
        keys.push_back(kv.first);
    // Keys within a section are written in CompareText order.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                               [](const auto& a, const auto& b) { return CompareText(a, b) < 0; }));
    const auto value = [&](const std::string& section, const std::string& key) {
        return file.ReadString(section, key, "<absent>");
    };
    // Designed texts, not the German one on screen.
    EXPECT_EQ(value("TfmSampleChild", "gbSide.Caption"), "Side");
    EXPECT_EQ(value("TfmSampleChild", "fmSampleChild.Caption"), "Sample");
    EXPECT_EQ(value("TfmSampleChild", "bbOk.Hint"), "Accept|Accepts the values");
    EXPECT_EQ(value("TfmSampleChild", "coUnit.Items"), "kbit/s~Mbit/s~Gbit/s");
    // Exclusions: the shared file, cancelled by the program's, and the
    // program's own; texts an action or a separator gives.
    EXPECT_EQ(value("TfmSampleChild", "edHost.Text"), "<absent>");
    EXPECT_EQ(value("TfmSampleChild", "stSpeed.Hint"), "<absent>");
    EXPECT_EQ(value("TfmSampleChild", "sbSend.Caption"), "<absent>");
    EXPECT_EQ(value("TfmSampleChild", "N1.Caption"), "<absent>");
    EXPECT_EQ(value("TfmSampleChild", "ActSend.Caption"), "Send");
    for (const auto& key : keys) {
        EXPECT_EQ(key.find("styleSheet"), std::string::npos);
        EXPECT_EQ(key.find("ccessible"), std::string::npos);
        EXPECT_FALSE(key.starts_with("qt_"));
    }
    // An existing section: "_" values stay, excluded and deleted keys go.
    EXPECT_EQ(value("TfmSample", "stSpeed.Caption"), "_Speed kept");
    EXPECT_EQ(value("TfmSample", "edHost.Text"), "<absent>");
    EXPECT_EQ(value("TfmSample", "old.Caption"), "<absent>");
    // Ancestors and the recorded forms.
    EXPECT_EQ(file.ReadLines("TfmSampleChild@Inherited"), std::vector<std::string>{"TfmSample"});
    EXPECT_FALSE(file.SectionExists("TfmSample@Inherited"));
    // The "Components" section maps each recorded form class to its designed caption.
    EXPECT_EQ(value("Components", "TfmSampleChild"), "Sample");
    EXPECT_EQ(value("Components", "TfmSample"), "Sample");
}

// A reference file that cannot be written is reported once; the form is
// made all the same and nothing more is recorded.
TEST_F(TTransTest, AFailedRecordingWriteIsReportedAndTheFormStillComes) {
    // The reference folder where nobody, not even root, can write.
    std::filesystem::create_directories(Path("bin"));
    std::filesystem::create_directory_symlink("/proc/self/fdinfo", Path("bin/Default"));
    std::vector<std::string> errors;
    // Collects every reported error instead of showing it.
    SetExceptionHandler(
        [&errors](const std::string& text, const std::string&) { errors.push_back(text); });
    CfgPar.UpLang = true;
    Start("bin");
    TfmSample* form = nullptr;
    // Creating the form must not throw, even though recording into the reference file fails.
    EXPECT_NO_THROW(form = Create<TfmSample>());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(errors.size(), 1u);
    if (!errors.empty()) {
        EXPECT_NE(errors.front().find("ravelox.lng"), std::string::npos) << errors.front();
    }
    // Recording is switched off after the failure. That is why the second form below adds no
    // second report.
    EXPECT_FALSE(CfgPar.UpLang);
    Create<TfmSampleChild>();
    EXPECT_EQ(errors.size(), 1u) << "reported once";
    SetExceptionHandler({});
}

// The main window's language menu, fed by the language definition.
TEST_F(TTransTest, LanguageMenuMatchesByData) {
    MakeLanguage("German", "1031");
    // A name with "&" checks both the menu text and matching by the action's data.
    MakeLanguage("Rock & Roll", "0");
    Start();
    // Cleared so that creating the main window is what sets it again.
    LangDef->MainWindowExists = false;
    LangDef->UpdateLangList();
    auto* main = Create<TzfmMain>();
    EXPECT_TRUE(LangDef->MainWindowExists);
    const auto actions = main->miLanguage()->actions();
    ASSERT_EQ(actions.size(), 3); // None and the two languages
    // Finds a language entry by its data, not its text. Only checkable actions count.
    const auto item = [&](const QString& name) {
        for (QAction* action : actions)
            if (action->data().toString() == name && action->isCheckable())
                return action;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_NE(item("Rock & Roll"), nullptr);
    // The "&" is doubled in the caption, so it shows as a literal ampersand instead of marking an
    // accelerator.
    EXPECT_EQ(item("Rock & Roll")->text(), "Rock && Roll");

    LangDef->SetLanguage("Rock & Roll");
    EXPECT_TRUE(item("Rock & Roll")->isChecked());
    // Desktops may add accelerators to captions; the data decides.
    item("German")->setText("&German");
    item("German")->trigger();
    EXPECT_EQ(LangDef->GetLanguage(), "German");
    EXPECT_TRUE(item("German")->isChecked());
    LangDef->SetLanguage("<None>");
    EXPECT_FALSE(item("German")->isChecked());
    EXPECT_FALSE(item("Rock & Roll")->isChecked());
}

TEST_F(TTransTest, ExtraGroupsOfAForm) {
    // An extra group is stored in a section named after the form class plus ".Units".
    MakeLanguage("German", "1031", "[TfmSample.Units]\nkbit=kBit\n");
    MakeFile("Default/ravelox.lng", "[TfmSample.Units]\nkbit=_kbit kept\n");
    CfgPar.UpLang = true;
    Start();
    LangDef->UpdateLangList();
    auto* form = Create<TfmSample>();
    // Each "name=value" entry is recorded in the reference group. The existing "_kbit kept" is not
    // overwritten, "mbit" is added, and "Components" maps the group to "Units".
    SavingAddValues(form, "Units", {"kbit=kbit", "mbit=Mbit", "no value"});
    TbLangFile reference(Path("Default/ravelox.lng"), 0);
    EXPECT_EQ(reference.ReadString("TfmSample.Units", "kbit", ""), "_kbit kept");
    EXPECT_EQ(reference.ReadString("TfmSample.Units", "mbit", ""), "Mbit");
    EXPECT_EQ(reference.ReadString("Components", "TfmSample.Units", ""), "Units");

    std::vector<std::string> list;
    // Without a selected language, nothing is read and false is returned.
    EXPECT_FALSE(TranslatingGetValues(form, "Units", list)); // no language
    LangDef->SetLanguage("German");
    EXPECT_TRUE(TranslatingGetValues(form, "Units", list));
    // Only entries the German file has are returned, with their translated values.
    EXPECT_EQ(list, std::vector<std::string>{"kbit=kBit"});
    // False for a group the language file lacks.
    EXPECT_FALSE(TranslatingGetValues(form, "Other", list));
}

TEST_F(TTransTest, FormsMadeBeforeTheMainWindowFollowIt) {
    MakeLanguage("German", "1031", kGerman);
    CfgPar.Language = "German";
    Start();
    // With no main window, selecting a language at start is held back, so the early form below
    // keeps its designed texts.
    LangDef->MainWindowExists = false;
    LangDef->UpdateLangList();
    auto* early = Create<TfmSample>();
    EXPECT_EQ(early->gbSide->title(), "Side");
    // Creating the main window selects the configured language and translates the form made before
    // it.
    Create<TzfmMain>();
    EXPECT_EQ(LangDef->GetLanguage(), "German");
    EXPECT_EQ(early->gbSide->title(), "Seite");
}

// Every open window follows the shipped German and back.
TEST_F(TTransTest, ShippedGermanSwitchesTheEditor) {
    namespace fs = std::filesystem;
    // The shipped Default and German folders are copied from the source tree, so the editor's own
    // texts come from the real files.
    for (const char* folder : {"Default", "German"})
        fs::copy(fs::path(RV_SOURCE_DIR) / "app" / folder, Path(folder),
                 fs::copy_options::recursive);
    Start();
    LangDef->UpdateLangList();
    // With no form, the editor is opened on its own. The checks below cover only the editor's own
    // window.
    TfmTrans* editor = ShowTransEditor(nullptr);
    auto* ui = editor->ui();
    LangDef->SetLanguage("German");
    EXPECT_EQ(editor->windowTitle(), "Spracheditor");
    EXPECT_EQ(ui->ActSave->text(), "&Speichern");
    EXPECT_EQ(ui->sgTrans->horizontalHeaderItem(2)->text(), "Übersetzung");
    EXPECT_EQ(ui->PageControl->tabText(0), "Objekte");
    EXPECT_EQ(ui->ComboLang->currentText(), "German");
    LangDef->SetLanguage("<None>");
    EXPECT_EQ(editor->windowTitle(), "Language Editor");
    EXPECT_EQ(ui->ActSave->text(), "&Save");
    EXPECT_EQ(ui->sgTrans->horizontalHeaderItem(2)->text(), "Translation");
    EXPECT_EQ(ui->PageControl->tabText(0), "Objects");
}

// The reference file sets up related forms. TfmA and TfmB both list TfmBase as an ancestor, while
// TfmC lists only TfmOther. The [TfmSample] section has an empty hint, a "-" separator and a "_"
// disabled key, for the filters. German translates only gbSide.Caption.
class TEditorTest : public TTransTest {
protected:
    void SetUp() override {
        TTransTest::SetUp();
        MakeFile("Default/ravelox.lng", "[Components]\nTfmSample=Sample\nTfmA=A\nTfmB=B\nTfmC=C\n"
                                        "[TfmA]\nbbOk.Caption=OK\nstSpeed.Caption=Speed\n"
                                        "[TfmA@Inherited]\nL0=TfmBase\n"
                                        "[TfmB]\nbbOk.Caption=OK\nstSpeed.Caption=Rate\n"
                                        "[TfmB@Inherited]\nL0=TfmMiddle\nL1=TfmBase\n"
                                        "[TfmC]\nbbOk.Caption=OK\n"
                                        "[TfmC@Inherited]\nL0=TfmOther\n"
                                        "[TfmSample]\nbbOk.Caption=OK\ngbSide.Caption=Side\n"
                                        "stSpeed.Caption=Speed\nbbOk.Hint=\nN1.Caption=-\n"
                                        "coUnit.Items=kbit/s~Mbit/s\nsbOff.Caption=_Off\n"
                                        "fmSample.Caption=Sample\n");
        // Message templates with "%s". The tests compare the boxes' texts built from them.
        MakeFile("Default/MsgStr.hnt", "[Errors]\nL2=Unable to write to %s\n"
                                       "[Quests]\nL2=Save the changes of %s?\n");
        MakeLanguage("German", "1031", "[TfmSample]\ngbSide.Caption=Seite\n");
        Start();
        LangDef->UpdateLangList();
        LangDef->SetLanguage("German");
        m_form = Create<TfmSample>();
        m_editor = ShowTransEditor(m_form);
        // Every message box is recorded and answered with m_answer instead of being shown.
        TbMsgStr::ShowBox = [this](const std::string& text, const std::string&, unsigned) {
            m_boxes.push_back(text);
            return m_answer;
        };
    }
    // The key names in column 0 of the editor grid, in row order.
    std::vector<std::string> Objects() const {
        std::vector<std::string> names;
        auto* grid = m_editor->ui()->sgTrans;
        for (int r = 0; r < grid->rowCount(); ++r)
            names.push_back(grid->item(r, 0)->text().toStdString());
        return names;
    }
    // The grid row of a key, or -1 if the current filters hide it.
    int Row(const std::string& name) const {
        const auto names = Objects();
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? -1 : static_cast<int>(it - names.begin());
    }

    TfmSample* m_form = nullptr;
    TfmTrans* m_editor = nullptr;
    std::vector<std::string> m_boxes;
    // Cancel by default, so an unexpected question leaves things as they are.
    int m_answer = idCancel;
};

TEST_F(TEditorTest, FiltersShowTheRightRows) {
    ASSERT_EQ(m_editor->Section(), "TfmSample");
    EXPECT_TRUE(m_editor->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* ui = m_editor->ui();
    struct TCase {
        bool disabled, empty, newOnly;
        std::vector<std::string> rows;
    };
    // Rows follow the section's order in the reference file, and each list piece has its own row.
    // By default the "-" separator, the "_" key and the empty hint are hidden. The "disabled" and
    // "empty" views add them back, and "new only" drops gbSide, which German already translates.
    const TCase cases[] = {
        {false,
         false,
         false,
         {"bbOk.Caption", "gbSide.Caption", "stSpeed.Caption", "coUnit.Items[0]", "coUnit.Items[1]",
          "fmSample.Caption"}},
        {true,
         false,
         false,
         {"bbOk.Caption", "gbSide.Caption", "stSpeed.Caption", "N1.Caption", "coUnit.Items[0]",
          "coUnit.Items[1]", "sbOff.Caption", "fmSample.Caption"}},
        {false,
         true,
         false,
         {"bbOk.Caption", "gbSide.Caption", "stSpeed.Caption", "bbOk.Hint", "coUnit.Items[0]",
          "coUnit.Items[1]", "fmSample.Caption"}},
        {false,
         false,
         true,
         {"bbOk.Caption", "stSpeed.Caption", "coUnit.Items[0]", "coUnit.Items[1]",
          "fmSample.Caption"}},
    };
    for (const auto& c : cases) {
        ui->ActVDisabled->setChecked(c.disabled);
        ui->ActVEmpty->setChecked(c.empty);
        ui->ActVNewOnly->setChecked(c.newOnly);
        EXPECT_EQ(Objects(), c.rows) << c.disabled << c.empty << c.newOnly;
    }
    // Untranslated keys show their origin in the translation column.
    ui->ActVNewOnly->setChecked(false);
    // An untranslated key shows its origin text in the translation column; a translated one shows
    // its translation.
    EXPECT_EQ(ui->sgTrans->item(Row("bbOk.Caption"), 2)->text(), "OK");
    EXPECT_EQ(ui->sgTrans->item(Row("gbSide.Caption"), 2)->text(), "Seite");
}

TEST_F(TEditorTest, EditSaveApplyAndDisable) {
    auto* ui = m_editor->ui();
    EXPECT_FALSE(ui->ActSave->isEnabled());
    m_editor->SetTranslation(Row("stSpeed.Caption"), "Tempo");
    m_editor->SetTranslation(Row("coUnit.Items[1]"), "MBit/s");
    EXPECT_TRUE(ui->ActSave->isEnabled());
    // Apply puts the edits onto the open form before anything is saved.
    ui->ActApply->trigger();
    EXPECT_EQ(m_form->stSpeed->text(), "Tempo");
    EXPECT_EQ(m_form->coUnit->itemText(1), "MBit/s");
    ASSERT_TRUE(m_editor->SaveTrans());
    EXPECT_FALSE(ui->ActSave->isEnabled());
    TbLangFile german(Path("German/ravelox.lng"), 1031);
    EXPECT_EQ(german.ReadString("TfmSample", "stSpeed.Caption", ""), "Tempo");
    // The edited piece is joined with the other original piece. Only two pieces are written,
    // because the reference file lists two.
    EXPECT_EQ(german.ReadString("TfmSample", "coUnit.Items", ""), "kbit/s~MBit/s");
    EXPECT_EQ(german.ReadString("TfmSample", "gbSide.Caption", ""), "Seite");
    // The untranslated key is not written to the language file.
    EXPECT_EQ(german.ReadString("TfmSample", "bbOk.Caption", "<absent>"), "<absent>");
    // The form's caption goes to "Components", found by the form's own name.
    m_editor->SetTranslation(Row("fmSample.Caption"), "Beispiel");
    ASSERT_TRUE(m_editor->SaveTrans());
    EXPECT_EQ(TbLangFile(Path("German/ravelox.lng"), 0).ReadString("Components", "TfmSample", ""),
              "Beispiel");

    // F8 marks the origin and, where they are equal, the translation.
    ui->sgTrans->setCurrentCell(Row("bbOk.Caption"), 0);
    ui->ActDisTrans->trigger();
    EXPECT_TRUE(ui->ActSave->isEnabled());
    ASSERT_TRUE(m_editor->SaveTrans());
    TbLangFile origin(Path("Default/ravelox.lng"), 0);
    // The origin in the reference file now carries the "_" mark.
    EXPECT_EQ(origin.ReadString("TfmSample", "bbOk.Caption", ""), "_OK");
    // A list piece is not a key: refused.
    ui->ActVDisabled->setChecked(true);
    ui->sgTrans->setCurrentCell(Row("coUnit.Items[0]"), 0);
    ui->ActDisTrans->trigger();
    // Marking a list piece is refused, so nothing becomes modified.
    EXPECT_FALSE(ui->ActSave->isEnabled());
}

TEST_F(TEditorTest, UnsavedEditsAreNeverLostSilently) {
    m_editor->SetTranslation(Row("stSpeed.Caption"), "Tempo");
    // Cancel keeps the editor open with its edits.
    m_answer = idCancel;
    // close returns false while the question is cancelled. The question names the section.
    EXPECT_FALSE(m_editor->close());
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("TfmSample"), std::string::npos);
    EXPECT_TRUE(m_editor->Modified());

    // Yes with a save that fails: reported, still open, edits kept.
    namespace fs = std::filesystem;
    // The German file is made read-only, so a Yes leads to a failed save: one box for the
    // question, a second for the error.
    fs::permissions(Path("German/ravelox.lng"), fs::perms::owner_read | fs::perms::group_read);
    m_answer = idYes;
    m_boxes.clear();
    EXPECT_FALSE(m_editor->close());
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1], "Unable to write to " + Path("German/ravelox.lng"));
    EXPECT_TRUE(m_editor->Modified());
    // Write access is restored for the later steps.
    fs::permissions(Path("German/ravelox.lng"), fs::perms::owner_read | fs::perms::owner_write);

    // Switching the language asks as well; No discards.
    m_answer = idNo;
    m_boxes.clear();
    // Changing the index alone does not emit activated, which Qt sends only on user choice. The
    // signal is emitted by hand to trigger the editor's question.
    m_editor->ui()->ComboLang->setCurrentIndex(0);
    emit m_editor->ui()->ComboLang->activated(0);
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_FALSE(m_editor->Modified());
    // Answering No drops the edits, switches to index 0, and leaves the German file without the
    // edited key.
    EXPECT_EQ(LangDef->ItemIndex(), 0);
    EXPECT_EQ(TbLangFile(Path("German/ravelox.lng"), 0)
                  .ReadString("TfmSample", "stSpeed.Caption", "<absent>"),
              "<absent>");

    // Yes saves, then closes.
    LangDef->SetLanguage("German");
    m_editor->SetTranslation(Row("stSpeed.Caption"), "Tempo");
    m_answer = idYes;
    QPointer<TfmTrans> editor = m_editor;
    EXPECT_TRUE(m_editor->close());
    // Lets the close finish before the saved file is read.
    QApplication::processEvents();
    EXPECT_EQ(
        TbLangFile(Path("German/ravelox.lng"), 0).ReadString("TfmSample", "stSpeed.Caption", ""),
        "Tempo");
}

TEST_F(TEditorTest, RelatedFormsAndSwitchingSections) {
    auto* ui = m_editor->ui();
    ASSERT_TRUE(m_editor->SelectSection("TfmA"));
    // Only TfmB shares an ancestor (TfmBase) with TfmA. TfmC's ancestor is different, so it is not
    // listed.
    ASSERT_EQ(ui->clbRelated->count(), 1); // shares TfmBase; TfmC does not
    EXPECT_EQ(ui->clbRelated->item(0)->text(), "TfmB");
    m_editor->SetTranslation(Row("bbOk.Caption"), "Gut");
    m_editor->SetTranslation(Row("stSpeed.Caption"), "Tempo");

    // Another section with unsaved edits asks first; Cancel stays.
    m_answer = idCancel;
    // Selecting another section with unsaved edits asks first. Cancel keeps the current section
    // and its edits.
    EXPECT_FALSE(m_editor->SelectSection("TfmB"));
    EXPECT_EQ(m_editor->Section(), "TfmA");
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_editor->Modified());

    ui->clbRelated->item(0)->setCheckState(Qt::Checked);
    // The edits are copied to the checked related form and written to the German file directly. A
    // key is copied only where both forms have the same origin text: "OK" matches, "Speed" and
    // "Rate" do not.
    ui->ActTransRelated->trigger();
    // Copied where the origin is the same text; "Rate" is not "Speed".
    TbLangFile german(Path("German/ravelox.lng"), 1031);
    EXPECT_EQ(german.ReadString("TfmB", "bbOk.Caption", ""), "Gut");
    EXPECT_EQ(german.ReadString("TfmB", "stSpeed.Caption", "<absent>"), "<absent>");
}

// With "ToolMenu" the menus are drop-down buttons; their captions follow
// every change of language, whichever language the program started in.
TEST_F(TTransTest, ToolMenuButtonsFollowTheLanguage) {
    MakeLanguage("German", "1031",
                 "[TzfmMain]\nmmFile.Caption=&Datei\nmmView.Caption=&Ansicht\n"
                 "miExit.Caption=&Beenden\n");
    struct TCase {
        const char* start;
        QStringList first;
        const char* then;
        QStringList second;
    };
    // Only File and View have German captions, so the other buttons keep their English text in
    // both lists.
    const QStringList english{"&File", "&Edit", "&View", "&Options", "&Help"};
    const QStringList german{"&Datei", "&Edit", "&Ansicht", "&Options", "&Help"};
    const TCase cases[] = {
        {"German", german, "<None>", english},
        {"<None>", english, "German", german},
    };
    // The tool-menu setting is written before Start, so the main windows below are built with
    // drop-down buttons.
    WriteFile(IniPath(), "[BrenlibConfig]\nToolMenu=1\n");
    Start();
    for (const auto& c : cases) {
        // Each case starts a new main window in its own starting language. The flag is cleared so
        // that creating the window applies that language.
        CfgPar.Language = c.start;
        LangDef->MainWindowExists = false;
        LangDef->UpdateLangList();
        auto* main = Create<TzfmMain>();
        main->setSaveLayout(false);
        main->show();
        ASSERT_TRUE(main->ToolMenu()->isVisible()) << c.start;
        // Only tool buttons with a menu attached count, in the order findChildren returns them.
        const auto buttons = [main] {
            QStringList texts;
            for (auto* button : main->ToolMenu()->findChildren<QToolButton*>())
                if (button->menu() != nullptr)
                    texts << button->text();
            return texts;
        };
        EXPECT_EQ(buttons(), c.first) << c.start;
        LangDef->SetLanguage(c.then);
        EXPECT_EQ(buttons(), c.second) << c.start << " then " << c.then;
        EXPECT_EQ(main->Item("miExit")->text(),
                  std::string(c.then) == "German" ? "&Beenden" : "E&xit");
        LangDef->SetLanguage(c.start);
        EXPECT_EQ(buttons(), c.first) << c.start << " and back";
        // Destroyed so the next case builds a new main window in its own starting language.
        TzfmForm::DestroyForm(main);
    }
}

// Another language chosen in the main window's menu asks about the editor's
// unsaved edits as the editor's own language box does: Cancel keeps the
// language (and its check mark) and the edits, No drops them, Yes saves them
// first.
TEST_F(TEditorTest, ALanguageChosenInTheMainWindowAsksAboutUnsavedEdits) {
    auto* main = Create<TzfmMain>();
    main->setSaveLayout(false);
    m_editor->SelectSection("TfmSample");
    // The "no language" entry is found by name, and German by its data.
    QAction* none = main->Item("miLangNone");
    QAction* german = nullptr;
    for (QAction* action : main->miLanguage()->actions())
        if (action->data().toString() == "German")
            german = action;
    ASSERT_NE(german, nullptr);
    ASSERT_TRUE(german->isChecked());
    struct TCase {
        int answer;
        const char* language; // selected afterwards
        bool modified;
        const char* saved; // stSpeed.Caption in the German file
    };
    // Each answer to the question: Cancel keeps German, its check mark and the edit. No selects no
    // language (an empty name) and drops the edit. Yes saves "Tempo" first.
    const TCase cases[] = {
        {idCancel, "German", true, "<absent>"},
        {idNo, "", false, "<absent>"},
        {idYes, "", false, "Tempo"},
    };
    for (const auto& c : cases) {
        // Each case starts from German with one fresh unsaved edit.
        LangDef->SetLanguage("German");
        m_editor->SetTranslation(Row("stSpeed.Caption"), "Tempo");
        ASSERT_TRUE(m_editor->Modified());
        m_answer = c.answer;
        m_boxes.clear();
        none->trigger();
        EXPECT_EQ(m_boxes.size(), 1u) << c.answer;
        EXPECT_EQ(LangDef->GetLanguage(), c.language) << c.answer;
        EXPECT_EQ(german->isChecked(), std::string(c.language) == "German") << c.answer;
        EXPECT_EQ(none->isChecked(), std::string(c.language).empty()) << c.answer;
        EXPECT_EQ(m_editor->Modified(), c.modified) << c.answer;
        if (c.modified) {
            // After Cancel, the editor must still hold the edited value.
            const std::string* kept = nullptr;
            for (const auto& [key, value] : m_editor->TransValues())
                if (key == "stSpeed.Caption")
                    kept = &value;
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(*kept, "Tempo");
            // Discarded for the next case.
            m_answer = idNo;
            // The kept edit is discarded with No, so the next case starts without edits.
            m_editor->ui()->tbCancel->trigger();
        }
        EXPECT_EQ(TbLangFile(Path("German/ravelox.lng"), 0)
                      .ReadString("TfmSample", "stSpeed.Caption", "<absent>"),
                  c.saved)
            << c.answer;
    }
    TzfmForm::DestroyForm(main);
}

// A separator stays a bare line whatever a language file says for it.
TEST_F(TTransTest, SeparatorsTakeNoTextFromALanguage) {
    // The file gives both separators values, "-" and a word. Both must stay separators with no
    // text, while miExit is translated as usual.
    MakeLanguage("German", "1031",
                 "[TzfmMain]\nN1.Caption=-\nmiHelpDbg.Caption=Trenner\n"
                 "miExit.Caption=&Beenden\n");
    Start();
    LangDef->UpdateLangList();
    auto* main = Create<TzfmMain>();
    main->setSaveLayout(false);
    LangDef->SetLanguage("German");
    EXPECT_EQ(main->Item("miExit")->text(), "&Beenden");
    for (const char* name : {"N1", "miHelpDbg"}) {
        EXPECT_TRUE(main->Item(name)->isSeparator()) << name;
        EXPECT_EQ(main->Item(name)->text(), "") << name;
    }
    TzfmForm::DestroyForm(main);
}

} // namespace

#include "tTrans.moc"
