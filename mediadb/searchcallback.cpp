/*
 * Maps the SDK's search types to the program's search kinds, and keeps a set of the callbacks that
 * currently exist. Constructor and destructor maintain that set, and IsLiveSearchCallback consults
 * it.
 */
#include "mediadb/searchcallback.h"

#include <set>

namespace mediadb {
namespace {
std::set<const ISDKSearchSessionCallback*>& Registry()
{
    // Created on first use, so a callback constructed during static initialization can register
    // too.
    static std::set<const ISDKSearchSessionCallback*> registry;
    return registry;
}
} // namespace

std::optional<int> SearchKindOfType(LONG type)
{
    switch (type) {
    case kTypeTimeline:
        return kKindTimeline;
    case kTypeContinuousTimeline:
        return kKindContinuousTimeline;
    case kTypeEvent:
        return kKindEvent;
    case kTypeProtectedClip:
        return kKindProtectedClip;
    case kTypeTrack:
        return kKindTrack;
    case kTypeVca:
        return kKindVca;
    // Two types share this kind, as do the two text types, so a kind doesn't lead back to one
    // type.
    case kTypeVcaConfig:
    case kType9:
        return kKindVcaConfig;
    case kTypeDataSize:
        return kKindDataSize;
    case kTypeTrackWithRecording:
        return kKindTrackWithRecording;
    case kTypeTextCaseSensitive:
    case kTypeText:
        return kKindText;
    default:
        return std::nullopt;
    }
}

ISDKSearchSessionCallback::ISDKSearchSessionCallback()
{
    Registry().insert(this);
}

ISDKSearchSessionCallback::~ISDKSearchSessionCallback()
{
    Registry().erase(this);
}

bool IsLiveSearchCallback(const ISDKSearchSessionCallback* callback)
{
    // Only the address is looked up, never dereferenced, so the callback may already be gone.
    return callback && Registry().count(callback) != 0;
}

} // namespace mediadb
