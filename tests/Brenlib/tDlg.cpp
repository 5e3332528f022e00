// SPDX-License-Identifier: GPL-3.0-or-later
// The page dialog: pages merged in registration order, the remembered page
// ConfPage, OK and Cancel reaching every merged dialog, a dialog that
// refuses to close, and the debug settings page.
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "forms/tTestForm.h"
#include "tWindowFixture.h"
#include "zCfgDbg.h"
#include "zDlgDbg.h"

namespace {

class TDlgTest : public TFrameworkTest {
protected:
    void SetUp() override {
        TFrameworkTest::SetUp();
        // TfmTestDlgBase keeps these lists as class-wide statics, so a list left by an earlier
        // test would still change which pages appear, which dialogs refuse to close, or what the
        // log holds.
        TfmTestDlgBase::Log.clear();
        TfmTestDlgBase::Refuse.clear();
        TfmTestDlgBase::Disabled.clear();
        TfmTestDlgBase::Hidden.clear();
        // Registration order is merge order, and it sets the order of both the tabs and the
        // OK/Cancel calls. A second registration of TfmTestDlgA below adds no fourth child dialog,
        // so ChildDialogs() stays at three.
        TzfmDlg::AddConfigDlgForm(TfmTestDlgA::staticMetaObject);
        TzfmDlg::AddConfigDlgForm(TfmTestDlgB::staticMetaObject);
        TzfmDlg::AddConfigDlgForm(TfmTestDlgC::staticMetaObject);
        TzfmDlg::AddConfigDlgForm(TfmTestDlgA::staticMetaObject); // keeps its first place
    }

    // The captions are collected in tab order, so one comparison checks both which pages merged
    // and where each one sits.
    static QStringList Captions(TzfmDlg* dialog) {
        QStringList captions;
        for (int i = 0; i < dialog->PageControl()->count(); ++i)
            captions << dialog->PageControl()->tabText(i);
        return captions;
    }
    // Returns the caption of the selected tab, which is the page the dialog starts on.
    static QString Current(TzfmDlg* dialog) {
        return dialog->PageControl()->tabText(dialog->PageControl()->currentIndex());
    }
    // Closes the dialog as its buttons would.
    static bool CloseWith(TzfmDlg* dialog, int result) {
        // The result is set before closing so the close takes the OK or Cancel path. The return
        // value is close()'s: false means a merged dialog refused and the window stays open.
        dialog->SetModalResultQuietly(result);
        dialog->show();
        return dialog->close();
    }
};

TEST_F(TDlgTest, PagesMergeInRegistrationOrder) {
    // A disabled page is left out of the tab list rather than shown greyed.
    TfmTestDlgBase::Disabled = {"Beta"};
    auto* dialog = TzfmForm::Create<TzfmDlg>();
    EXPECT_EQ(dialog->windowTitle(), "Properties");
    EXPECT_EQ(Captions(dialog), (QStringList{"Alpha", "Gamma", "Delta"}));
    // No ConfPage is stored in this test, so the start page falls back to Delta, as the missing
    // and none-stored ConfPage cases also show.
    EXPECT_EQ(Current(dialog), "Delta");
    EXPECT_EQ(dialog->ChildDialogs().size(), 3u);
    EXPECT_FALSE(dialog->Merged());
    EXPECT_TRUE(dialog->ChildDialogs()[0]->Merged());
    // Each dialog's placement has a key of its own.
    EXPECT_EQ(dialog->objectName(), "zfmDlg");
    EXPECT_EQ(dialog->ChildDialogs()[0]->objectName(), "fmTestDlgA");
    TzfmForm::DestroyForm(dialog);
}

TEST_F(TDlgTest, ConfPageChoosesTheStartPage) {
    // The stored value goes under ConfPage in [Setting]. Hidden lists captions the test dialogs
    // hide. Translate installs a hook that brackets every tab caption.
    struct TCase {
        const char* name;
        std::string stored;
        QStringList hidden;
        bool translate;
        QString expected;
    };
    const TCase cases[] = {
        {"present", "Gamma", {}, false, "Gamma"},
        {"missing", "Omega", {}, false, "Delta"},
        {"none stored", "", {}, false, "Delta"},
        {"hidden", "Gamma", {"Gamma"}, false, "Delta"},
        // Captions shown in another language: the designed caption still matches.
        {"translated", "Gamma", {}, true, "[Gamma]"},
        // An older copy stored the caption as shown.
        {"stored translated", "[Gamma]", {}, true, "[Gamma]"},
    };
    for (const auto& c : cases) {
        // An empty stored value writes an empty file rather than an empty ConfPage entry, so the
        // none-stored case has no key at all.
        WriteFile(IniPath(), c.stored.empty() ? "" : "[Setting]\nConfPage=" + c.stored + "\n");
        TfmTestDlgBase::Hidden = c.hidden;
        // The hook is reset every round so a translating case cannot leak into the next one.
        LangHooks.DoTranslate = nullptr;
        if (c.translate)
            LangHooks.DoTranslate = [](QObject* component, bool) {
                if (auto* dialog = qobject_cast<TzfmDlg*>(component))
                    for (int i = 0; i < dialog->PageControl()->count(); ++i)
                        dialog->PageControl()->setTabText(
                            i, "[" + dialog->PageControl()->tabText(i) + "]");
                return true;
            };
        auto* dialog = TzfmForm::Create<TzfmDlg>();
        EXPECT_EQ(Current(dialog), c.expected) << c.name;
        // Layout saving is switched off so that destroying the dialog writes no layout into the
        // file.
        dialog->setSaveLayout(false);
        TzfmForm::DestroyForm(dialog);
    }
}

TEST_F(TDlgTest, OkAndCancelReachEveryMergedDialogInOrder) {
    struct TCase {
        int result;
        std::vector<std::string> log;
        // Only OK stores the selected page, so ConfPage=Gamma appears after OK and not after
        // Cancel.
        bool stored;
    };
    const TCase cases[] = {
        {mrOk, {"TfmTestDlgA OK", "TfmTestDlgB OK", "TfmTestDlgC OK"}, true},
        {mrCancel, {"TfmTestDlgA Cancel", "TfmTestDlgB Cancel", "TfmTestDlgC Cancel"}, false},
    };
    for (const auto& c : cases) {
        WriteFile(IniPath(), "");
        TfmTestDlgBase::Log.clear();
        auto* dialog = TzfmForm::Create<TzfmDlg>();
        dialog->setSaveLayout(false);
        dialog->PageControl()->setCurrentIndex(2); // Gamma
        EXPECT_TRUE(CloseWith(dialog, c.result));
        // Both buttons visit every merged dialog once, in registration order A, B, C. The
        // duplicate registration of A adds no second call.
        EXPECT_EQ(TfmTestDlgBase::Log, c.log);
        EXPECT_EQ(ReadFile(IniPath()).find("ConfPage=Gamma") != std::string::npos, c.stored);
        TzfmForm::DestroyForm(dialog);
    }
}

TEST_F(TDlgTest, ARefusingDialogKeepsTheGeneralDialogOpen) {
    // TfmTestDlgB refuses. A has already taken its OK, B is asked and refuses, and C is never
    // asked. The log therefore stops at B, and close() returns false.
    TfmTestDlgBase::Refuse = {"TfmTestDlgB"};
    auto* dialog = TzfmForm::Create<TzfmDlg>();
    dialog->setSaveLayout(false);
    EXPECT_FALSE(CloseWith(dialog, mrOk));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(TfmTestDlgBase::Log, (std::vector<std::string>{"TfmTestDlgA OK", "TfmTestDlgB OK"}));
    TzfmForm::DestroyForm(dialog);
}

TEST_F(TDlgTest, ShowConfigDialogReturnsTheButtonPressed) {
    struct TCase {
        const char* button;
        int expected;
    };
    for (const auto& c : {TCase{"bbOk", mrOk}, TCase{"bbCancel", mrCancel}}) {
        TfmTestDlgBase::Log.clear();
        QObject data;
        QObject* seen = nullptr;
        // ShowConfigDialog returns only after a button ends the dialog, so this zero-delay timer
        // fires inside its loop. It finds the unmerged general dialog among the live forms and
        // clicks the button named in the case.
        QTimer::singleShot(0, [&] {
            for (auto* form : TzfmForm::Forms())
                if (auto* dialog = qobject_cast<TzfmDlg*>(form); dialog && !dialog->Merged()) {
                    seen = dialog->Data();
                    dialog->findChild<QPushButton*>(c.button)->click();
                }
        });
        const int result = TzfmDlg::ShowConfigDialog(TzfmDlg::staticMetaObject, &data);
        EXPECT_EQ(result, c.expected) << c.button;
        EXPECT_EQ(seen, &data);
        // Three log lines mean every merged dialog received the button's OK or Cancel.
        EXPECT_EQ(TfmTestDlgBase::Log.size(), 3u);
        // Once ShowConfigDialog returns, no form is left registered: the general dialog and its
        // merged dialogs are gone.
        EXPECT_TRUE(TzfmForm::Forms().empty());
    }
}

TEST_F(TDlgTest, DebugPageFollowsTheDebugSetting) {
    // Only the debug page is registered, so the first child dialog must be TzfmDlgDebug.
    TzfmDlg::ClearConfigDlgForms();
    TzfmDlg::AddConfigDlgForm(TzfmDlgDebug::staticMetaObject);
    struct TCase {
        const char* name;
        int debug;
        bool tabShown;
        const char* savedTrace; // the stored Trace after OK, or null: not saved
        int debugAfter;
    };
    const TCase cases[] = {
        {"shown", 1, true, "Trace=1", 1},
        {"hidden", 0, false, nullptr, 0},
    };
    for (const auto& c : cases) {
        // Debug=1 shows the trace tab and Debug=0 hides it. In both cases the file starts with
        // Trace=0 and StatToTr=1.
        WriteFile(IniPath(), "[Debug]\nDebug=" + std::to_string(c.debug) +
                                 "\nTrace=0\nStatToTr=1\nMaxTrace=100\n");
        // Loads the file just written into CfgDbg before the dialog reads it.
        TCfgDbg::Read();
        auto* dialog = TzfmForm::Create<TzfmDlg>();
        dialog->setSaveLayout(false);
        auto* page = qobject_cast<TzfmDlgDebug*>(dialog->ChildDialogs().at(0));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->TabShown(), c.tabShown) << c.name;
        const int index = dialog->PageControl()->indexOf(page->tsTrace());
        ASSERT_GE(index, 0);
        // A hidden tab stays in the tab widget, since its index is found, but it is not visible.
        EXPECT_EQ(dialog->PageControl()->isTabVisible(index), c.tabShown) << c.name;
        // cbTrace is ticked in both cases. Only when the tab is shown does OK store Trace=1 and
        // keep StatToTr. With the tab hidden, Trace stays 0 in the file and both flags end false
        // in CfgDbg.
        dialog->findChild<QCheckBox*>("cbTrace")->setChecked(true);
        EXPECT_TRUE(CloseWith(dialog, mrOk));
        const auto ini = ReadFile(IniPath());
        if (c.savedTrace != nullptr) {
            EXPECT_NE(ini.find(c.savedTrace), std::string::npos) << c.name << ini;
            EXPECT_TRUE(CfgDbg.StatToTr);
        } else {
            EXPECT_NE(ini.find("Trace=0"), std::string::npos) << c.name << ini;
            EXPECT_FALSE(CfgDbg.StatToTr) << c.name;
            EXPECT_FALSE(CfgDbg.Trace) << c.name;
        }
        // OK leaves the stored debug level as it was.
        EXPECT_EQ(TCfgDbg::ReadDebugLevel(), c.debugAfter) << c.name;
        TzfmForm::DestroyForm(dialog);
    }
}

// The merged dialogs lend their pages and are never on screen themselves:
// after the general dialog was used, each of them, opened alone, comes where
// it was last shown (or where the window system puts it), not at the
// never-shown geometry in the screen corner.
TEST_F(TDlgTest, MergedDialogsNeverShownKeepTheirPlacement) {
    // Only fmTestDlgB has a stored placement, and fmTestDlgA has none.
    WriteFile(IniPath(), "[WindPlace]\nfmTestDlgB=100;80;524;402;0;0;\n");
    auto* dialog = TzfmForm::Create<TzfmDlg>();
    dialog->move(300, 200);
    // CloseWith shows the general dialog, so its placement is saved. The merged dialogs were never
    // shown, so they write no placement and keep the one stored.
    EXPECT_TRUE(CloseWith(dialog, mrOk));
    TzfmForm::DestroyForm(dialog);
    EXPECT_NE(IniMain->ReadString("WindPlace", "zfmDlg", "<absent>"), "<absent>");
    EXPECT_EQ(IniMain->ReadString("WindPlace", "fmTestDlgA", "<absent>"), "<absent>");
    EXPECT_EQ(IniMain->ReadString("WindPlace", "fmTestDlgB", "<absent>"), "100;80;524;402;0;0;");

    // Opened alone, B takes the stored position 100,80 that survived the general dialog's close.
    auto* alone = TzfmForm::Create<TfmTestDlgB>();
    EXPECT_EQ(alone->geometry().topLeft(), QPoint(100, 80));
    alone->setSaveLayout(false);
    TzfmForm::DestroyForm(alone);
}

} // namespace
