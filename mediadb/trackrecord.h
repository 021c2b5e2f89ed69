// One row of a media database's track table.
#pragma once

#include <QString>

#include "model/uri.h"
#include "platform/base/types.h"

namespace mediadb {

struct CTrackSearchRecord {
    QString key; // the device path or URL the track is filed under
    int camera = 0;
    ULONG track = 0;
    CUri sourceUrl;
    QString name;
    QString label;
    int extra = 0;
    DATE first = 0; // 0: unknown
    DATE last = 0;
};

} // namespace mediadb
