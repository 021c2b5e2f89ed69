// What the timeline's window tests share: the ruler's labelled-tick columns as a picture shows
// them, and the program's services as far as they make a timeline.
#pragma once

#include <set>

#include <QImage>

#include "sdkaccess/facade.h"
#include "testsupport/guidriver.h"
#include "timeline/ruler.h"
#include "timeline/timelinewnd.h"

namespace timeline::testing {

// Columns whose ticks reach down through the ruler's label area.
inline std::set<int> LabelColumns(const QImage& image)
{
    std::set<int> out;
    for (int x = 0; x < image.width(); ++x) {
        bool tick = true;
        for (int y : {1, 2, 3, 4, 6, 8, 10, 12})
            tick = tick && guitest::ColourAt(image, x, y) == kRulerTicks;
        if (tick)
            out.insert(x);
    }
    return out;
}

// The services make timelines through the timeline's maker, over the given system.
struct TimelineServices : IFacadeServices {
    ITimelineSystem* system = nullptr;
    ::IMediaDatabaseManager* CreateMediaDatabaseManager(int) override { return nullptr; }
    IFileManager* CreateFileManager() override { return nullptr; }
    ICommentator* CreateCommentator() override { return nullptr; }
    ISDKTimeline* CreateTimeline(const WindowPlacement& where, int kind, ISDKPlayer* player) override
    {
        return CreateTimelineWindow(where, kind, player, system);
    }
};

} // namespace timeline::testing
