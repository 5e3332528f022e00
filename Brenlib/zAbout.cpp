// SPDX-License-Identifier: GPL-3.0-or-later
#include "zAbout.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "ui_zAbout.h"
#include "xVersion.h"

namespace {

// A text the record lacks hides its label: the designed text is only the
// label's name, never something to show.
void SetLabel(QWidget* root, const char* name, const std::string& text) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    if (label == nullptr)
        return;
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    // An empty text hides the label and a non-empty one shows it again, because each call sets the
    // visibility anew.
    label->setVisible(!text.empty());
}

} // namespace

std::string VersionText(const TVersionRecord& version) {
    return Format("%s.%d.%d", Format("%d.%d", version.Major, version.Minor), version.Release,
                  version.Build);
}

QString ProgramFileDate() {
    const QFileInfo info(QStringLiteral("/proc/self/exe"));
    // /proc/self/exe is a symbolic link to the running program, so its target's time is used and
    // not the link's; when no target can be read, the path itself is used.
    const QFileInfo target(info.symLinkTarget().isEmpty() ? info.filePath() : info.symLinkTarget());
    return QLocale().toString(target.lastModified(), QLocale::ShortFormat);
}

void FillVersionLabels(QWidget* root, const TVersionRecord& version) {
    SetLabel(root, "ProductName", version.ProductName);
    SetLabel(root, "Version", "Version " + VersionText(version));
    SetLabel(root, "FileDate", ProgramFileDate().toStdString());
    SetLabel(root, "Description", version.FileDescription);
    SetLabel(root, "Comments", version.Comments);
    SetLabel(root, "Copyright", version.LegalCopyright);
    // The text is always empty, so the Trademarks label is always hidden.
    SetLabel(root, "Trademarks", {});
}

TzfmAboutBox::TzfmAboutBox(QWidget* owner) : TzfmForm(owner), m_ui(new Ui::TzfmAboutBox) {
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_ui->ProgramIcon->setPixmap(
        QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    connect(m_ui->OKButton, &QPushButton::clicked, this, Guarded([this] { SetModalResult(mrOk); }));
}

TzfmAboutBox::~TzfmAboutBox() {
    delete m_ui;
}

void TzfmAboutBox::FormCreate() {
    TzfmForm::FormCreate();
    // When Instance holds another about box, that one is destroyed and this call raises, so
    // nothing below runs for this form.
    TestSingleForm(Instance);
    const auto& version = VersionRecord();
    if (!version.ProductName.empty())
        setWindowTitle(QString::fromStdString("About " + version.ProductName));
    FillVersionLabels(this, version);
    // The window is sized to its filled labels first, so the centring uses the final size.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        // The window is centred on the primary screen's available area; without a primary screen
        // the position stays as it is.
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
