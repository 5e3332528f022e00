// SPDX-License-Identifier: GPL-3.0-or-later
// The form base: creation order, the layout saved under the derived class
// before destruction, SaveLayout off, a failing save at close, errors in
// slots and event handlers, the single-instance rule, popups, placements
// on a screen that is gone.
#include <filesystem>

#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "forms/tTestForm.h"
#include "tWindowFixture.h"
#include "zAbout.h"

namespace {

// The throw happens in an object that is not a form, so no form's event guard is involved.
class TThrowingObject : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("event of a plain object");
        return QObject::event(event);
    }
};

class TFormTest : public TFrameworkTest {
protected:
    void SetUp() override {
        TFrameworkTest::SetUp();
        // TfmTestForm::Log is class-wide, so it is cleared before every test.
        TfmTestForm::Log.clear();
    }
};

TEST_F(TFormTest, CreationOrderAndStartAfterTheCreatorReturns) {
    auto* form = TzfmForm::Create<TfmTestForm>();
    // Create runs the constructor, the layout read and FormCreate before it returns, and OnStart
    // is not logged yet.
    EXPECT_EQ(TfmTestForm::Log,
              (std::vector<std::string>{"constructor", "OnReadLayout", "FormCreate"}));
    EXPECT_FALSE(form->IsStarted());
    // OnStart runs later from the event loop, so WaitFor has to spin the loop until IsStarted
    // turns true.
    ASSERT_TRUE(WaitFor([&] { return form->IsStarted(); }));
    EXPECT_EQ(TfmTestForm::Log.back(), "OnStart");
    // Once a form of the class was created, FindFormClass finds the class by its name.
    EXPECT_EQ(TzfmForm::FindFormClass("TfmTestForm"), &TfmTestForm::staticMetaObject);
    TzfmForm::DestroyForm(form);
}

TEST_F(TFormTest, LayoutIsRestoredBeforeFormCreate) {
    // The placement is keyed by object name under WindPlace, and the form's own values sit in a
    // section named after its class. The fields 50;60;300;180 come back as x 50, y 60, width 300,
    // height 180.
    WriteFile(IniPath(), "[WindPlace]\nfmTestChild=50;60;300;180;0;0;\n"
                         "[TfmTestChild]\nCounter=5\n");
    auto* form = TzfmForm::Create<TfmTestChild>();
    EXPECT_EQ(form->Counter(), 5);
    EXPECT_EQ(form->geometry(), QRect(50, 60, 300, 180));
    TzfmForm::DestroyForm(form);
}

// Every way a form ends saves it once, under its own class name, while the
// derived class is still whole.
TEST_F(TFormTest, LayoutSavedUnderTheDerivedClassBeforeDestruction) {
    // Each case ends the child a different way: directly, by close with WA_DeleteOnClose, or by
    // destroying its owner, which takes the owned child with it.
    struct TCase {
        const char* name;
        std::function<void(TfmTestChild*, TzfmForm* owner)> end;
    };
    const TCase cases[] = {
        {"DestroyForm", [](TfmTestChild* form, TzfmForm*) { TzfmForm::DestroyForm(form); }},
        {"close with delete on close",
         [](TfmTestChild* form, TzfmForm*) {
             form->setAttribute(Qt::WA_DeleteOnClose);
             form->show();
             form->close();
         }},
        {"owner destroyed", [](TfmTestChild*, TzfmForm* owner) { TzfmForm::DestroyForm(owner); }},
    };
    for (const auto& c : cases) {
        // Counter is reset to 0 in the file each round, so finding Counter=42 proves that this
        // round's save ran.
        WriteFile(IniPath(), "[TfmTestChild]\nCounter=0\n");
        TfmTestForm::Log.clear();
        auto* owner = TzfmForm::Create<TfmTestForm>();
        auto* form = TzfmForm::Create<TfmTestChild>(owner);
        form->SetCounter(42);
        form->show(); // a placement is saved only for a window that was shown
        c.end(form, owner);
        // Deletion after close is posted, so the deferred deletes are flushed before the file is
        // read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto ini = ReadFile(IniPath());
        EXPECT_NE(ini.find("Counter=42"), std::string::npos) << c.name << "\n" << ini;
        EXPECT_NE(ini.find("fmTestChild="), std::string::npos) << c.name;
        // The save must run exactly once, logged under TfmTestChild, even where both the close
        // path and the destruction path are taken.
        EXPECT_EQ(std::count(TfmTestForm::Log.begin(), TfmTestForm::Log.end(),
                             "OnSaveLayout TfmTestChild"),
                  1)
            << c.name;
        // Forms() is empty only after the owner case, which already destroyed the owner and its
        // child. The other cases still leave the owner to destroy.
        TzfmForm::DestroyForm(TzfmForm::Forms().empty() ? nullptr : owner);
    }
}

TEST_F(TFormTest, SaveLayoutOffWritesNothing) {
    const std::string before = "[TfmTestForm]\nCounter=1\n";
    WriteFile(IniPath(), before);
    auto* form = TzfmForm::Create<TfmTestForm>();
    form->setSaveLayout(false);
    form->SetCounter(9);
    form->show();
    TzfmForm::DestroyForm(form);
    // With SaveLayout off, neither the Counter change nor the placement of the shown window
    // reaches the file, so it stays byte for byte the same.
    EXPECT_EQ(ReadFile(IniPath()), before);
}

TEST_F(TFormTest, AFailingSaveAtCloseIsReportedAndTheFormStillCloses) {
    WriteFile(IniPath(), "[TfmTestForm]\nCounter=1\n");
    auto* form = TzfmForm::Create<TfmTestForm>();
    // The settings file becomes a folder: every write fails.
    std::filesystem::remove(IniPath());
    std::filesystem::create_directory(IniPath());
    // The QPointer turns null when the form is deleted. That shows the close went ahead despite
    // the failed write.
    QPointer<TzfmForm> alive(form);
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
    EXPECT_TRUE(form->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(alive, nullptr);
    EXPECT_EQ(TfmTestForm::Log.back(), "FormDestroy");
    // The failed write is reported exactly once to the error handler whose messages the fixture
    // collects in m_errors.
    EXPECT_EQ(m_errors.size(), 1u);
}

TEST_F(TFormTest, ExceptionsInSlotsAndEventHandlersReachTheHandler) {
    auto* form = TzfmForm::Create<TfmTestForm>();
    form->show();
    // The click throws inside a slot. The report carries the exception class EzExcept and the
    // form's message.
    QTest::mouseClick(form->bbThrow(), Qt::LeftButton);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("EzExcept|"), std::string::npos);
    EXPECT_NE(m_errors[0].find("TfmTestForm: bbThrowClick Not found"), std::string::npos);
    // An event handler of the form: caught by the form's event guard.
    QTest::keyClick(form, Qt::Key_F9);
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_NE(m_errors[1].find("key F9"), std::string::npos);
    // Any other object: caught by the application's notify backstop.
    TThrowingObject other;
    QEvent event(QEvent::User);
    // The backstop swallows the exception, so sendEvent reports the event as not handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&other, &event));
    ASSERT_EQ(m_errors.size(), 3u);
    EXPECT_NE(m_errors[2].find("event of a plain object"), std::string::npos);
    TzfmForm::DestroyForm(form);
}

TEST_F(TFormTest, ASecondAboutBoxDestroysTheFirstAndRaises) {
    QPointer<TzfmForm> first = TzfmForm::Create<TzfmAboutBox>();
    ASSERT_NE(first, nullptr);
    // The about box has SaveLayout off, which is why the second one below leaves the file
    // unchanged.
    EXPECT_FALSE(first->SaveLayout());
    EXPECT_TRUE(first->windowTitle().startsWith("About "));
    try {
        // A second Create while one exists throws EzForm with IDS_zfSingleForm. It also destroys
        // the first box, leaving both the QPointer and Instance null.
        TzfmForm::Create<TzfmAboutBox>();
        ADD_FAILURE() << "no error";
    } catch (const EzForm& e) {
        EXPECT_EQ(e.FormCode(), IDS_zfSingleForm);
        EXPECT_NE(std::string(e.what()).find("Only single instance of TzfmAboutBox enable."),
                  std::string::npos);
    }
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(TzfmAboutBox::Instance, nullptr);
    // Now one can be made again; it writes no layout.
    const auto before = ReadFile(IniPath());
    TzfmForm::DestroyForm(TzfmForm::Create<TzfmAboutBox>());
    EXPECT_EQ(ReadFile(IniPath()), before);
}

// Separators are written as "-" so an expected list can show where each one sits.
QStringList Texts(QMenu* menu) {
    QStringList texts;
    for (auto* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(TFormTest, DeveloperEntriesInPopups) {
    zDbg.ShowComponents = [](QWidget*) {};
    zDbgDB.ShowComponents = [](QWidget*) {};
    struct TCase {
        const char* name;
        int level;
        bool ownItem;
        QStringList expected;
    };
    // At level 0 only the form's own item shows. At level 4 the developer entries are added, with
    // a separator in front only when an own item is there to set apart.
    const TCase cases[] = {
        {"level 0", 0, true, {"Own"}},
        {"level 4, empty popup", 4, false, {"DataSets...", "Components..."}},
        {"level 4, own item", 4, true, {"Own", "-", "DataSets...", "Components..."}},
    };
    for (const auto& c : cases) {
        DevLevel = static_cast<std::uint8_t>(c.level);
        auto* form = TzfmForm::Create<TfmTestForm>();
        if (c.ownItem)
            form->AddPopUpMenuItem("Own", {});
        // Passing the form's own popup prepares it as it would be just before it opens.
        form->PopupMenuPopup(form->PopupMenu());
        EXPECT_EQ(Texts(form->PopupMenu()), c.expected) << c.name;
        TzfmForm::DestroyForm(form);
    }
}

TEST_F(TFormTest, PopupItemsMergeIntoAnotherPopupAndComeBack) {
    auto* form = TzfmForm::Create<TfmTestForm>();
    form->AddPopUpMenuItem("One", {});
    form->AddPopUpMenuItem("Two", {});
    QMenu other;
    other.addAction("Tracer...");
    // Opening another popup moves the form's items to its end and empties the form's own popup.
    // Opening the own popup moves them back, leaving the other popup with its own item only.
    form->PopupMenuPopup(&other);
    EXPECT_EQ(Texts(&other), (QStringList{"Tracer...", "One", "Two"}));
    EXPECT_TRUE(form->PopupMenu()->isEmpty());
    form->PopupMenuPopup(form->PopupMenu());
    EXPECT_EQ(Texts(&other), QStringList{"Tracer..."});
    EXPECT_EQ(Texts(form->PopupMenu()), (QStringList{"One", "Two"}));
    TzfmForm::DestroyForm(form);
}

TEST_F(TFormTest, MenuCheckedXORFlipsActionsAndReportsOtherSenders) {
    auto* form = TzfmForm::Create<TfmTestForm>();
    QAction item("x");
    item.setCheckable(true);
    // Each call flips the checked state and returns the new one: first true, then false.
    EXPECT_TRUE(form->MenuCheckedXOR(&item));
    EXPECT_FALSE(form->MenuCheckedXOR(&item));
    QObject other;
    // A sender that is not a QAction returns false and reports "Wrong Class" to the error handler.
    EXPECT_FALSE(form->MenuCheckedXOR(&other));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("Wrong Class"), std::string::npos);
    TzfmForm::DestroyForm(form);
}

TEST_F(TFormTest, APlacementOnAScreenThatIsGoneOpensInTheAvailableArea) {
    const std::string stored = "fmTestChild=5000;4000;300;180;0;0;";
    WriteFile(IniPath(), "[WindPlace]\n" + stored + "\n");
    auto* form = TzfmForm::Create<TfmTestChild>();
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored spot 5000;4000 is moved into the primary screen's available area, while the
    // stored size of 300 by 180 is kept.
    EXPECT_TRUE(avail.contains(form->geometry())) << form->geometry().x();
    EXPECT_EQ(form->size(), QSize(300, 180));
    // Moving the window does not rewrite the stored entry, and saving is switched off below so it
    // stays as written.
    EXPECT_NE(ReadFile(IniPath()).find(stored), std::string::npos);
    form->setSaveLayout(false);
    TzfmForm::DestroyForm(form);
}

TEST_F(TFormTest, TranslationHookRunsAtCreation) {
    std::vector<std::string> seen;
    // Every call is recorded, and creating TfmTestChild makes exactly one, with saving true.
    LangHooks.DoTranslate = [&](QObject* component, bool saving) {
        seen.push_back(std::string(component->metaObject()->className()) +
                       (saving ? " saving" : " applying"));
        return true;
    };
    auto* form = TzfmForm::Create<TfmTestChild>();
    EXPECT_EQ(seen, std::vector<std::string>{"TfmTestChild saving"});
    TzfmForm::DestroyForm(form);
}

// The developer entries follow the state at each opening, in the form's own
// popup and in one it merges into: deselecting the language takes "Language
// Editor..." away from both.
TEST_F(TFormTest, MergedPopupsDropTheEditorItemOnceNoLanguageIsSelected) {
    DevLevel = 3;
    zDbg.ShowLangEdit = [](QWidget*) {};
    auto* form = TzfmForm::Create<TfmTestForm>();
    form->AddPopUpMenuItem("Own", {});
    QMenu other;
    other.addAction("Tracer...");
    struct TStep {
        const char* language;
        QMenu* opened;
        QStringList other;
        QStringList own;
    };
    // With a language selected, the editor entry follows Own after a separator in whichever popup
    // opens. An empty name or <None> counts as no language and drops both, even from the other
    // popup that held them at the previous opening.
    const TStep steps[] = {
        {"German", &other, {"Tracer...", "Own", "-", "Language &Editor..."}, {}},
        {"", &other, {"Tracer...", "Own"}, {}},
        {"German", nullptr, {"Tracer..."}, {"Own", "-", "Language &Editor..."}},
        {"<None>", &other, {"Tracer...", "Own"}, {}},
        {"<None>", nullptr, {"Tracer..."}, {"Own"}},
    };
    int n = 0;
    for (const auto& step : steps) {
        CfgPar.Language = step.language;
        // A null opened stands for the form's own popup, and opening it pulls Own back out of the
        // other popup.
        QMenu* opened = step.opened != nullptr ? step.opened : form->PopupMenu();
        form->PopupMenuPopup(opened);
        EXPECT_EQ(Texts(&other), step.other) << "step " << n;
        EXPECT_EQ(Texts(form->PopupMenu()), step.own) << "step " << n;
        ++n;
    }
    TzfmForm::DestroyForm(form);
}

// A window that was never on screen (a page dialog whose pages another
// dialog showed) has no placement to keep: it writes none, and a stored one
// stays as it was.
TEST_F(TFormTest, AFormNeverShownSavesNoPlacement) {
    struct TCase {
        const char* name;
        const char* stored;
        bool show;
        const char* expected;
    };
    const TCase cases[] = {
        {"never shown, nothing stored", "", false, "<absent>"},
        {"never shown, one stored", "fmTestChild=210;170;300;180;0;0;\n", false,
         "210;170;300;180;0;0;"},
        {"shown", "fmTestChild=210;170;300;180;0;0;\n", true, "250;190;300;180;0;0;"},
    };
    for (const auto& c : cases) {
        // An empty stored value leaves WindPlace with no fmTestChild key, so the expected value is
        // the default, <absent>.
        WriteFile(IniPath(), std::string("[WindPlace]\n") + c.stored);
        auto* form = TzfmForm::Create<TfmTestChild>();
        // This geometry differs from the stored one, so a never-shown form that wrote its
        // placement would show up as 250;190.
        form->setGeometry(250, 190, 300, 180);
        if (c.show) {
            form->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form)) << c.name;
            // The geometry is set again after the window is exposed, since mapping may move it,
            // and the saved value must be exactly 250;190;300;180.
            form->setGeometry(250, 190, 300, 180);
        }
        TzfmForm::DestroyForm(form);
        EXPECT_EQ(IniMain->ReadString("WindPlace", "fmTestChild", "<absent>"), c.expected)
            << c.name;
    }
}

} // namespace
