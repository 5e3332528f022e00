// SPDX-License-Identifier: GPL-3.0-or-later
// The program's about box TfmAboutBox (Help ▸ About): what the program is
// and does, its version, the date of the program file, the Qt libraries it
// runs on, its copyright and licence. The describing texts are designed in
// the form, so that they follow the language; the figures come from the
// version record and the running system. It does not save its layout and
// exists at most once (a second one destroys the first and raises EzForm
// IDS_zfSingleForm, as the framework's about box does).
//
// User-interface thread only.
#pragma once

#include <memory>

#include <QPointer>

#include "zForm.h"

namespace Ui {
class TfmAboutBox;
}
class QLabel;
class QPushButton;

class TfmAboutBox final : public TzfmForm {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfmAboutBox)

public:
    Q_INVOKABLE explicit TfmAboutBox(QWidget* owner = nullptr);
    ~TfmAboutBox() override;

    static inline QPointer<TzfmForm> Instance;

    QLabel* Label(const char* name) const;
    QPushButton* OKButton() const;

protected:
    void FormCreate() override;

private:
    std::unique_ptr<Ui::TfmAboutBox> ui;
};
