// SPDX-License-Identifier: GPL-3.0-or-later
// Commands ▸ Find capacity: the settings of a capacity search (directions,
// the loss a rate may have, the step time, the range of rates and the time
// limit for the whole search), as ravelox-cli search takes them. Shown
// modally; the values stay for the next search of the session. The search
// itself runs in the main window (uCapacitySearch.h decides its steps).
// User-interface thread only.
#pragma once

#include <memory>

#include "uCapacitySearch.h"
#include "zForm.h"

namespace Ui {
class TfmCapacity;
}

class TfmCapacity final : public TzfmForm {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfmCapacity)

public:
    Q_INVOKABLE explicit TfmCapacity(QWidget* owner = nullptr);
    ~TfmCapacity() override;

    void Show(const TSearchSettings& settings);
    // The fields; a highest rate below the lowest is raised to it.
    TSearchSettings Settings(const TSearchSettings& base) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TfmCapacity> ui;
};

// Asks for the settings, starting from `settings`; false on Cancel.
bool AskCapacitySettings(QWidget* owner, TSearchSettings& settings);
