// A generated export of four tracks with gaps, opened through the SDK's device connector and the
// archive plug-in (registered once a suite, for the programs that have it), what the generator
// left recorded on each track, and what a timeline cache tells of its search over it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QTemporaryDir>

#include "mediadb/devicemediadb.h"
#include "platform/com/activation.h"
#include "qztgen.h"
#include "tarnix/classes.h"
#include "tarnix/connector.h"
#include "tarnix/device.h"
#include "testsupport/player/archive.h"
#include "testsupport/pluginarchives.h"
#include "testsupport/plugins.h"
#include "testsupport/pump.h"
#include "timeline/cache.h"

namespace timeline::testing {

inline constexpr std::int64_t kFourStart = 756'864'000'000'000; // the first GOV, 100 ns since 2000
using vt::testing::FourTracks;
using vt::testing::kFourSeconds;
using vt::testing::kFourTracks;

// The time s seconds after the export's first GOV.
inline DATE At(double seconds)
{
    return 36526.0 + static_cast<double>(kFourStart) / 864'000'000'000.0 + seconds * kSecond;
}

using Span = std::pair<double, double>; // seconds
// A common gap at 20 to 25 s, track 2 from 10 s, track 3 until 50 s, track 4 from 5 s until 40 s.
inline const std::vector<Span> kRecorded[kFourTracks] = {
    {{0, 20}, {25, 60}},
    {{10, 20}, {25, 60}},
    {{0, 20}, {25, 50}},
    {{5, 20}, {25, 40}},
};

// Writes the export as four.qzt in the folder; false when the generator fails.
inline bool GenerateFourTracks(const QTemporaryDir& dir)
{
    qztgen::Options o;
    o.output = dir.filePath(QStringLiteral("four.qzt")).toStdString();
    return qztgen::Generate(FourTracks(o)) == 0;
}

// A suite whose cases read the export, generated once as four.qzt in the suite's folder.
class OverFourTracks : public vt::testing::PluginArchiveSuite<> {
protected:
    static void SetUpTestSuite()
    {
        PluginArchiveSuite::SetUpTestSuite();
        Archives().Generate(FourTracks(Archives().Options(QStringLiteral("four.qzt"))));
        s_registered = vt::testing::RegisterServer(QStringLiteral(QUENDAR_LIBRARY));
    }
};

// How many of a cache's searches ended, and the last progress it told (percent).
struct CacheProgress : ITNXTimelineCacheEvents {
    int completed = 0;
    int last = -1;
    void OnSearchCompleted() override { ++completed; }
    void OnProgressChanged(int percent) override { last = percent; }
};

// The opened export is the manager and the database of every one of its tracks.
class ExportSystem : public ITimelineSystem {
public:
    mediadb::ISDKMediaDatabase* db = nullptr;
    mediadb::ISDKMediaDatabase* GetManager(int) override { return db; }
    mediadb::ISDKMediaDatabase* GetCameraDatabase(const CameraId& camera) override
    {
        return db && camera.DeviceText() == db->GetUrl() ? db : nullptr;
    }
    QString GetCameraName(const CameraId&) override { return {}; }
};

// The export opened with its media database, once that knows every track's range.
struct OpenedExport : playertest::OpenedArchive {
    void Open(const QTemporaryDir& dir) { OpenedArchive::Open(dir.filePath(QStringLiteral("four.qzt")), kFourTracks); }
};

} // namespace timeline::testing
