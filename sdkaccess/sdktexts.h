// The device layer's texts for the commentator, from the language module when it has them,
// else from the program's string table, else in English.
#pragma once

#include <QString>

#include "platform/text/format.h"
#include "ui/toolkit/language.h"

inline constexpr UINT IDS_CONNECTING_TO = 1124; // "Connecting to %s %s"
inline constexpr UINT IDS_DISCONNECTING = 1130; // "Disconnecting %s %s"
inline constexpr UINT IDS_STOPPING_DEVICE_FINDER = 1149; // "Stopping device finder"

inline QString SdkText(UINT id, const char16_t* fallback)
{
    QString text;
    if (!LoadKivString(id, &text) || text.isEmpty())
        text = QString::fromUtf16(fallback);
    return text;
}

template <class... Args> QString SdkTextFormat(UINT id, const char16_t* fallback, const Args&... args)
{
    const QString format = SdkText(id, fallback);
    return vt::FormatW(reinterpret_cast<const char16_t*>(format.utf16()), args...);
}
