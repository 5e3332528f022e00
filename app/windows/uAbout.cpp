// SPDX-License-Identifier: GPL-3.0-or-later
#include "uAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "ui_uAbout.h"
#include "xVersion.h"
#include "zAbout.h"

TfmAboutBox::TfmAboutBox(QWidget* owner)
    : TzfmForm(owner), ui(std::make_unique<Ui::TfmAboutBox>()) {
    ui->setupUi(this);
    // CustomizeWindowHint keeps only the listed decorations: a title and a close button, with no
    // minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The style's standard computer icon, drawn at 48 by 48 pixels.
    ui->ProgramIcon->setPixmap(
        QApplication::style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    // The OK button ends the box with mrOk.
    connect(ui->OKButton, &QPushButton::clicked, this, Guarded([this] { SetModalResult(mrOk); }));
}

TfmAboutBox::~TfmAboutBox() = default;

void TfmAboutBox::FormCreate() {
    TzfmForm::FormCreate();
    TestSingleForm(Instance);
    // Figures only: the words around them are the form's, translated.
    const TVersionRecord& version = VersionRecord();
    ui->ProductName->setText(QString::fromStdString(version.ProductName));
    ui->Version->setText(QString::fromStdString(VersionText(version)));
    ui->FileDate->setText(ProgramFileDate());
    ui->stQtVersion->setText(QString::fromLatin1(qVersion()));
    ui->Copyright->setText(QString::fromStdString(version.LegalCopyright));
    // The size is fitted to the filled texts first, so the centring uses the final size; without a
    // primary screen the box stays where it was placed.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

QLabel* TfmAboutBox::Label(const char* name) const {
    // Looks up a child by object name; null when no QLabel has that name.
    return findChild<QLabel*>(QLatin1String(name));
}

QPushButton* TfmAboutBox::OKButton() const {
    return ui->OKButton;
}
