// SPDX-License-Identifier: GPL-3.0-or-later
#include "uExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QFileDialog>
#include <QImageWriter>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include "uLogCsv.h"

// Empty unless a test sets it, so AskSavePath normally opens the save dialog.
TSavePathAsk SavePathHook;

QString AskSavePath(QWidget* owner, const QString& caption, const QString& suggested,
                    const QString& filter) {
    if (SavePathHook)
        return SavePathHook(owner, caption, suggested, filter);
    return QFileDialog::getSaveFileName(owner, caption, suggested, filter);
}

// QSaveFile writes beside the target and renames it on commit(). cancelWriting() throws away a
// failed PNG encode, so the target file is left untouched. An empty string means success.
QString SaveWidgetPicture(QWidget* widget, const QString& path) {
    const QPixmap picture = widget->grab();
    if (picture.isNull())
        return QStringLiteral("the window could not be drawn");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(picture.toImage())) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

// Writes to "<path>.part", for example "log.csv.part", and renames it to `path` only after flush
// and close succeed. The unique_ptr closes the file on the early return. release() hands the file
// to the explicit fclose so it is not closed twice.
TLogResult ExportLogCsvFile(const std::string& logPath, const std::string& path) {
    const std::string temporary = path + ".part";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(temporary.c_str(), "w"),
                                                        &std::fclose);
    TLogResult result;
    if (!out) {
        result.Status = lsOpenFailed;
        result.Message = "cannot create '" + path + "': " + std::strerror(errno);
        return result;
    }
    result = WriteLogCsv(logPath, out.get());
    // A truncated log still gave its whole records: kept, and said.
    const bool written = result.Ok() || result.Status == lsTruncated;
    // The flush is checked before fclose so that `errno` still describes the write error.
    const bool flushed = std::fflush(out.get()) == 0 && !std::ferror(out.get());
    const int closed = std::fclose(out.release());
    if (written && (!flushed || closed != 0)) {
        result.Status = lsWriteFailed;
        result.Message = "writing '" + path + "' failed: " + std::strerror(errno);
    } else if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        result.Status = lsWriteFailed;
        result.Message = "cannot write '" + path + "': " + std::strerror(errno);
    }
    // Any failure, including a failed rename, removes the partial file. An Ok or truncated result
    // has already renamed it.
    if (!(result.Ok() || result.Status == lsTruncated))
        std::remove(temporary.c_str());
    return result;
}
