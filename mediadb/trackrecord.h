// One row of a media database's track table.
#pragma once

#include <utility>

#include <QString>

#include "model/uri.h"
#include "platform/base/types.h"

namespace mediadb {

struct CTrackSearchRecord {
    CTrackSearchRecord() = default;
    CTrackSearchRecord(CUri sourceUrl, int camera, ULONG track, QString name, DATE first, DATE last, int extra,
                       QString key, QString label)
        : key(std::move(key)), camera(camera), track(track), sourceUrl(std::move(sourceUrl)), name(std::move(name)),
          label(std::move(label)), extra(extra), first(first), last(last)
    {
    }

    QString key; // the device path or URL the track is filed under
    int camera = 0; // after the database's camera-number mapping
    ULONG track = 0;
    CUri sourceUrl;
    QString name;
    QString label; // "Backup" or "Track %d", from the base's track naming
    int extra = 0; // the result's query number or the camera's video-input kind
    DATE first = 0; // 0: unknown
    DATE last = 0;
};

} // namespace mediadb
