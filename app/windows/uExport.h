// SPDX-License-Identifier: GPL-3.0-or-later
// File ▸ Save picture and File ▸ Export CSV: the main window as a PNG, and
// the result log (the one being stored, or the one shown in view mode: both
// are the store's file) as CSV rows (uLogCsv.h). Both write to a temporary
// file beside the target and rename it when whole, so that a failed write
// never leaves half a file under the chosen name. User-interface thread only.
#pragma once

#include <functional>
#include <string>

#include <QString>

#include "uResultLog.h"

class QWidget;

// Asks where to save: a save dialog, unless a test set the hook. Empty when
// the user cancelled.
using TSavePathAsk = std::function<QString(QWidget* owner, const QString& caption,
                                           const QString& suggested, const QString& filter)>;
extern TSavePathAsk SavePathHook;
QString AskSavePath(QWidget* owner, const QString& caption, const QString& suggested,
                    const QString& filter);

// The widget as it is drawn now, children included. An empty text when it
// was written, else why not.
QString SaveWidgetPicture(QWidget* widget, const QString& path);

// The log at `logPath` as CSV in `path`; the result says why not.
TLogResult ExportLogCsvFile(const std::string& logPath, const std::string& path);
