// SPDX-License-Identifier: GPL-3.0-or-later
#include "vCapacity.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPushButton>

#include "uAppStr.h"
#include "ui_vCapacity.h"

// A dialog window with title, system menu and close button. OK and Cancel only set the modal
// result that ShowModal returns.
TfmCapacity::TfmCapacity(QWidget* owner)
    : TzfmForm(owner), ui(std::make_unique<Ui::TfmCapacity>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connect(ui->bbOk, &QPushButton::clicked, this, [this] { SetModalResult(mrOk); });
    connect(ui->bbCancel, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
}

TfmCapacity::~TfmCapacity() = default;

// Combo index 0 means both directions, 1 local only (labelled "to remote"), 2 remote only.
// Settings with neither direction also select 2. Millisecond values are shown in whole seconds, so
// 2500 ms appears as 2.
void TfmCapacity::Show(const TSearchSettings& s) {
    // From the message lines: the form's translation does not reach a
    // combo box's items.
    ui->cbDirection->clear();
    ui->cbDirection->addItems({AppText(kLineCapacityBoth), AppText(kLineCapacityToRemote),
                               AppText(kLineCapacityToLocal)});
    ui->cbDirection->setCurrentIndex(s.Local && s.Remote ? 0 : s.Local ? 1 : 2);
    ui->edMaxLoss->setValue(s.MaxLossPct);
    ui->edStepTime->setValue(static_cast<int>(s.StepMs / 1000));
    ui->edMinRate->setValue(s.MinKbps);
    ui->edMaxRate->setValue(s.MaxKbps);
    ui->edTimeLimit->setValue(static_cast<int>(s.TimeLimitMs / 1000));
}

// Reverses the mapping used by Show: index 1 clears Remote, index 2 clears Local, index 0 keeps
// both. Fields the dialog does not show come unchanged from base. Example: lowest 500 and highest
// 100 yield MaxKbps 500.
TSearchSettings TfmCapacity::Settings(const TSearchSettings& base) const {
    TSearchSettings s = base;
    const int direction = ui->cbDirection->currentIndex();
    s.Local = direction != 2;
    s.Remote = direction != 1;
    s.MaxLossPct = ui->edMaxLoss->value();
    s.StepMs = static_cast<std::uint32_t>(ui->edStepTime->value()) * 1000U;
    s.MinKbps = ui->edMinRate->value();
    s.MaxKbps = std::max(ui->edMaxRate->value(), s.MinKbps);
    s.TimeLimitMs = static_cast<std::uint32_t>(ui->edTimeLimit->value()) * 1000U;
    return s;
}

// Escape and Return/Enter click Cancel and OK, so the keyboard follows the same path as the mouse.
// All other keys go to the base form.
void TfmCapacity::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        ui->bbCancel->click();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ui->bbOk->click();
        event->accept();
        return;
    default:
        TzfmForm::keyPressEvent(event);
    }
}

// The dialog is destroyed on every path, including when an exception is rethrown. settings is
// written only when OK was chosen.
bool AskCapacitySettings(QWidget* owner, TSearchSettings& settings) {
    TfmCapacity* dialog = TzfmForm::Create<TfmCapacity>(owner);
    bool ok = false;
    try {
        dialog->Show(settings);
        if (dialog->ShowModal() == mrOk) {
            settings = dialog->Settings(settings);
            ok = true;
        }
    } catch (...) {
        TzfmForm::DestroyForm(dialog);
        throw;
    }
    TzfmForm::DestroyForm(dialog);
    return ok;
}
