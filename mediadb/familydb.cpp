/*
 * Builds the media databases for encoders, their export files, transcoders and recording servers
 * on top of CTNXDeviceMediaDB. The constructors pass the base class a family number and, for
 * encoders, adjust one capability afterwards. The recording server database swaps two searches for
 * its own variants and translates the end of one of them back, so callers still see the usual
 * kinds. The factories at the end hand out raw pointers to the finished databases.
 */
#include "mediadb/familydb.h"

#include <memory>

#include "common/trace.h"
#include "model/device.h"
#include "platform/com/comerror.h"
#include "sdkaccess/systemdevice.h"

using namespace mediadb;

namespace {
constexpr int kFamilyEncoder = 5;
constexpr int kFamilyEncoderFile = 9;
constexpr int kFamilyRecordingServer = 6;
constexpr LONG kEventVideoRecorded = 6;

} // namespace

// ---- encoders ----

Hesk::CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
    : CTNXDeviceMediaDB(device, proxy, kFamilyEncoder)
{
    AdjustCapabilities();
}

Hesk::CMediaDatabase::CMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy)
    : CTNXDeviceMediaDB(url, proxy, kFamilyEncoderFile)
{
    AdjustCapabilities();
}

// Does not call AdjustCapabilities, so a wrapping database keeps whatever capabilities the base
// constructor gave it, even over HTTP.
Hesk::CMediaDatabase::CMediaDatabase(IUnknown* database) : CTNXDeviceMediaDB(database)
{
}

void Hesk::CMediaDatabase::AdjustCapabilities()
{
    // Over HTTP only the recording managers and type 784 estimate data sizes.
    const IDevice* device = GetModelDevice();
    // Without a model device, or for a device not reached over HTTP, the capability stays as the
    // base class set it.
    if (!device || !IsHttpDevice(*device))
        return;
    const int type = device->GetTypeCode();
    // Sets the flag both ways: an HTTP device of another type loses the capability. The manager
    // then leaves this database out of its data size searches.
    SetCanSearchDataSize(devicefamily::IsSorv(type) || devicefamily::IsType784(type));
}

// ---- transcoders ----

Transcoder::CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
    : Hesk::CMediaDatabase(device, proxy)
{
}

// ---- recording servers ----

Fenwo::CMediaDatabase::CMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
    : CTNXDeviceMediaDB(device, proxy, kFamilyRecordingServer)
{
}

// Runs as a track-with-recording command, so its end arrives under that kind; OnSearchFinished
// below turns it back into a track end.
void Fenwo::CMediaDatabase::QueueTrackSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end)
{
    // The server lists its tracks with their recordings in one search.
    Queue(std::make_unique<CTNXSearchCommand>(kTypeTrackWithRecording, callback, start, end, 0, TrackSet{},
                                              EventTypeSet{}, 0, false));
}

void Fenwo::CMediaDatabase::StartContinuousTimelineSearch(ISDKSearchSessionCallback* callback, DATE start, DATE end,
                                                          const CameraList& cameras, const EventTypeSet&,
                                                          LONG granularity)
{
    // The caller's event types are ignored: the set passed on holds just kEventVideoRecorded,
    // whatever was asked for.
    CTNXDeviceMediaDB::StartContinuousTimelineSearch(callback, start, end, cameras, EventTypeSet{kEventVideoRecorded},
                                                     granularity);
}

void Fenwo::CMediaDatabase::OnSearchFinished(ISDKMediaDatabase* source, int kind, bool completed)
{
    // Its track search is a track-with-recording search: its end is the end of a track search.
    CTNXDeviceMediaDB::OnSearchFinished(source, kind == kKindTrackWithRecording ? kKindTrack : kind, completed);
}

// ---- factories ----

namespace mediadb {

::ISDKMediaDatabase* CreateHeskMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return MakeQueuedDatabase(u"CreateHeskMediaDatabase",
                              [&] { return std::make_unique<Hesk::CMediaDatabase>(device, proxy); });
}

::ISDKMediaDatabase* CreateTranscoderMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return MakeQueuedDatabase(u"CreateTranscoderMediaDatabase",
                              [&] { return std::make_unique<Transcoder::CMediaDatabase>(device, proxy); });
}

::ISDKMediaDatabase* CreateFenwoMediaDatabase(IDevice* device, TNX::IDeviceProxy* proxy)
{
    return MakeQueuedDatabase(u"CreateFenwoMediaDatabase",
                              [&] { return std::make_unique<Fenwo::CMediaDatabase>(device, proxy); });
}

::ISDKMediaDatabase* CreateHeskFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy)
{
    return MakeQueuedDatabase(u"CreateHeskFileMediaDatabase",
                              [&] { return std::make_unique<Hesk::CMediaDatabase>(url, proxy); });
}

::ISDKMediaDatabase* CreateHeskWrappingDatabase(IUnknown* source)
{
    // A _com_error thrown while wrapping becomes a traced null; other exceptions still reach the
    // caller.
    try {
        return new Hesk::CMediaDatabase(source);
    } catch (const _com_error& e) {
        TraceHResult(u"CreateHeskWrappingDatabase", e.Error());
        return nullptr;
    }
}

} // namespace mediadb
