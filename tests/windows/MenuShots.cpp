// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the main window with each of its menus open, as a user sees
// them, to check by eye that no placeholder or hidden item shows:
//   menu_shots FOLDER [-Lang=NAME]     (root; under Xvfb, e.g. DISPLAY=:5)
// writes FOLDER/menu-<menu>.png (the whole screen: the open menu is a window
// of its own) and prints each menu's items as shown. With "ToolMenu" on in
// the settings the menus are drop-down buttons, and those are opened instead.
// With MENU_SHOTS_SWITCH_TO=NAME ("<None>" for none) the language is then
// switched as the language menu does, and every menu is pictured again
// (menu-<menu>-<language>.png).
// The process moves into a private network namespace first: the main window
// starts the engine, whose broadcasts stay on loopback.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "NetNs.h"
#include "cNet0.h"
#include "tShots.h"
#include "uMain.h"
#include "zInit.h"
#include "zLang.h"
#include "zMsgStr.h"

namespace {

using windows_test::WaitFor;

QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// What the open menu shows, one line per visible item ("----" a separator).
void PrintItems(const QString& name, const QMenu* menu) {
    std::printf("%s:\n", qPrintable(name));
    for (const QAction* item : menu->actions()) {
        if (!item->isVisible())
            continue;
        std::printf("  %s\n", item->isSeparator() ? "----" : qPrintable(item->text()));
    }
}

void SaveScreen(const QString& name) {
    QTest::qWait(400);
    const QString path = shots::Where().Folder + "/menu-" + name + shots::Where().Suffix + ".png";
    if (!QGuiApplication::primaryScreen()->grabWindow(0).save(path))
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void ShotsOfMenus(TfmMain* main) {
    const std::string language = LangDef != nullptr ? LangDef->GetLanguage() : std::string();
    shots::Where().Suffix =
        language.empty() ? QString() : "-" + QString::fromStdString(language).toLower();
    if (main->MainMenu()->isVisible()) {
        for (QAction* top : main->MainMenu()->actions()) {
            QMenu* menu = top->menu();
            if (menu == nullptr || !top->isVisible())
                continue;
            main->MainMenu()->setActiveAction(top);
            WaitFor([menu] { return menu->isVisible(); });
            const QString name = Plain(menu->title()).toLower();
            PrintItems(name, menu);
            SaveScreen(name);
            menu->hide();
            QTest::qWait(100);
        }
    } else {
        // Drop-down buttons run their menu's own loop: the picture is taken
        // from inside it.
        for (auto* button : main->ToolMenu()->findChildren<QToolButton*>()) {
            QMenu* menu = button->menu();
            if (menu == nullptr || !button->isVisible())
                continue;
            const QString name = Plain(button->text()).toLower();
            QTimer::singleShot(0, menu, [menu, name] {
                WaitFor([menu] { return menu->isVisible(); });
                PrintItems(name, menu);
                SaveScreen(name);
                menu->hide();
            });
            button->showMenu();
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: menu_shots FOLDER [-Lang=NAME]\n");
        return 2;
    }
    netns::EnterPrivateWorld();
    TzApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Ravelox");
    shots::Where().Folder = QString::fromLocal8Bit(argv[1]);
    Initialize_Brenlib();
    InstallMessageBoxes();
    NetOutward.LookupText = LookupMessageText;

    auto* main = TzfmForm::Create<TfmMain>();
    main->resize(1000, 560);
    main->move(0, 0);
    main->show();
    WaitFor([main] { return main->IsStarted(); });
    QTest::qWait(500);
    ShotsOfMenus(main);
    const QByteArray other = qgetenv("MENU_SHOTS_SWITCH_TO");
    if (!other.isEmpty() && LangDef != nullptr) {
        LangDef->SetLanguage(other.toStdString());
        QTest::qWait(300);
        ShotsOfMenus(main);
    }

    main->close();
    TzfmForm::DestroyForm(main);
    NetOutward = {};
    Finalize_Brenlib();
    return 0;
}
