// SPDX-License-Identifier: GPL-3.0-or-later
// Library start-up, the splash window and its cursor, the multiple-document
// main window, the data-module base.
#include <filesystem>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

#include "forms/tTestForm.h"
#include "tWindowFixture.h"
#include "zAbout.h"
#include "zDModule.h"
#include "zDlgDbg.h"
#include "zMainMDI.h"
#include "zInit.h"
#include "zMsgStr.h"
#include "zLang.h"
#include "zIniReg.h"
#include "zParams.h"
#include "zSplash.h"

namespace {

class TStartUpTest : public TFrameworkTest {};

// The real start steps, each watched as it runs: the language definition
// before the store, the message strings after it, and what each one made.
TEST_F(TStartUpTest, InitializeRunsTheRealStepsOnceInOrder) {
    DoneSettingsStore();
    std::filesystem::create_directories(Path("Default"));
    WriteFile(Path("Default/MsgStr.hnt"), "[Quests]\nL2=Read from the message file\n");
    const RzStartHooks real = StartHooks;
    ASSERT_TRUE(real.CreateLangDef && real.CreateMsgStr);
    std::vector<std::string> order;
    StartHooks.CreateLangDef = [&] {
        order.push_back(IniMain == nullptr ? "lang" : "lang late");
        real.CreateLangDef();
    };
    StartHooks.CreateMsgStr = [&] {
        order.push_back(IniMain != nullptr && LangDef != nullptr ? "msg" : "msg early");
        real.CreateMsgStr();
    };
    EXPECT_TRUE(Initialize_Brenlib());
    EXPECT_FALSE(Initialize_Brenlib());
    StartHooks = real;
    EXPECT_EQ(order, (std::vector<std::string>{"lang", "msg"}));

    // The language definition, with forms translated through it.
    ASSERT_NE(LangDef, nullptr);
    EXPECT_TRUE(LangDef->TranslateHook != nullptr);
    EXPECT_TRUE(LangHooks.DoTranslate != nullptr);
    // The store on the program's settings file and the developer file.
    ASSERT_NE(IniMain, nullptr);
    EXPECT_TRUE(IniMain->FileName().ends_with(".INI")) << IniMain->FileName();
    EXPECT_NE(IniDebug, nullptr);
    // The message strings from the shipped file, not the built-in lines.
    ASSERT_NE(MsgStr, nullptr);
    EXPECT_FALSE(MsgStr->FileName().empty());
    EXPECT_EQ(MsgStr->GetLine("Quests", 2), "Read from the message file");
    // The developer hooks and the framework's settings page.
    EXPECT_TRUE(zDbg.SplashOpen != nullptr);
    EXPECT_TRUE(zDbg.WatchShow != nullptr);
    EXPECT_TRUE(zDbg.ShowLangEdit != nullptr);
    EXPECT_EQ(TzfmDlg::ConfigDlgForms(),
              std::vector<const QMetaObject*>{&TzfmDlgDebug::staticMetaObject});

    Finalize_Brenlib();
    EXPECT_EQ(IniMain, nullptr);
    EXPECT_EQ(MsgStr, nullptr);
    EXPECT_EQ(LangDef, nullptr);
    EXPECT_FALSE(zDbg.ShowLangEdit != nullptr);
    InitSettingsStore(); // for the fixture's tear-down
}

TEST_F(TStartUpTest, SplashStaysItsMinimumTimeAndSetsTheCursorOnce) {
    QElapsedTimer clock;
    clock.start();
    SplashOpen(nullptr);
    SplashOpen(nullptr); // reused, the cursor not stacked twice
    ASSERT_NE(SplashWindow(), nullptr);
    EXPECT_NE(SplashWindow()->findChild<QLabel*>("ProductName")->text(), "ProductName");
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    SplashClose(-1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_NE(SplashWindow(), nullptr);
    ASSERT_TRUE(WaitFor([] { return SplashWindow() == nullptr; }, 5000));
    EXPECT_GE(clock.elapsed(), SplashCloseTime - 50);
    SplashClose(0); // nothing open: harmless
}

// The splash and the framework's about box show the version record's texts;
// a label whose text the record lacks (it has no trademarks) is not shown
// with its designed placeholder, its own name.
TEST_F(TStartUpTest, VersionLabelsShowNoPlaceholder) {
    const auto placeholders = [](QWidget* root) {
        std::vector<std::string> shown;
        for (const QLabel* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root) && label->text() == label->objectName())
                shown.push_back(label->objectName().toStdString());
        return shown;
    };
    SplashOpen(nullptr);
    ASSERT_NE(SplashWindow(), nullptr);
    EXPECT_EQ(placeholders(SplashWindow()), std::vector<std::string>{});
    EXPECT_FALSE(SplashWindow()->findChild<QLabel*>("Trademarks")->isVisibleTo(SplashWindow()));
    EXPECT_TRUE(SplashWindow()->findChild<QLabel*>("Copyright")->isVisibleTo(SplashWindow()));
    SplashClose(0);
    ASSERT_TRUE(WaitFor([] { return SplashWindow() == nullptr; }, 5000));

    TzfmForm* about = TzfmForm::Create<TzfmAboutBox>();
    EXPECT_EQ(placeholders(about), std::vector<std::string>{});
    EXPECT_FALSE(about->findChild<QLabel*>("Trademarks")->isVisibleTo(about));
    TzfmForm::DestroyForm(about);
}

TEST_F(TStartUpTest, NoSplashWithSwitchNsBeforeTheMainWindow) {
    TbParam::SetArguments({"-ns"});
    SplashOpen(nullptr);
    EXPECT_EQ(SplashWindow(), nullptr);
    SplashClose(0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    TbParam::SetArguments({});
}

TEST_F(TStartUpTest, MdiChildrenAreSavedWithTheFrame) {
    TfmTestForm::Log.clear();
    WriteFile(IniPath(), "[TfmTestChild]\nCounter=0\n");
    auto* frame = TzfmForm::Create<TzfmMainMDI>();
    frame->setSaveLayout(false);
    const auto menus = frame->MainMenu()->actions();
    ASSERT_GE(menus.size(), 2);
    EXPECT_EQ(menus[menus.size() - 2]->text(), "&Window");
    auto* child = TzfmForm::Create<TfmTestChild>(frame);
    child->SetCounter(3);
    frame->AddChild(child);
    frame->show();
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 1);
    frame->mmTileClick();
    TzfmForm::DestroyForm(frame);
    EXPECT_NE(ReadFile(IniPath()).find("Counter=3"), std::string::npos);
}

class TdmTest : public TzDataModule {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TdmTest(QObject* owner = nullptr) : TzDataModule(owner) {
        setObjectName("dmTest");
    }
};

TEST_F(TStartUpTest, DataModuleCaptionAndTranslation) {
    std::vector<std::string> seen;
    LangHooks.DoTranslate = [&](QObject* component, bool saving) {
        seen.push_back(std::string(component->metaObject()->className()) + (saving ? "+" : "-"));
        return true;
    };
    auto* module = TzDataModule::Create<TdmTest>();
    EXPECT_EQ(module->Caption(), "dmTest");
    EXPECT_EQ(seen, std::vector<std::string>{"TdmTest+"});
    delete module;
}

} // namespace

#include "tStartUp.moc"
