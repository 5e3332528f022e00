// SPDX-License-Identifier: GPL-3.0-or-later
#include "uAppStr.h"

#include <cstring>
#include <string>

#include "zMsgStr.h"

QString AppTextList(const TAppLine& line, std::span<const TFmtArg> args) {
    // E.g. kLineStoringTo looks up key "L4" in section "Status", with the English text passed as
    // the value to use otherwise.
    const std::string key = "L" + std::to_string(line.N);
    const std::string text =
        MsgApp != nullptr ? MsgApp->GetValue(line.Section, key, line.English) : line.English;
    return QString::fromStdString(FormatStr(text, args));
}

QString SystemErrorText(int error) {
    const std::string own = std::strerror(error);
    // The errno number itself is the key, with strerror's text in its place otherwise.
    return QString::fromStdString(
        MsgApp != nullptr ? MsgApp->GetValue("FileErrors", std::to_string(error), own) : own);
}
