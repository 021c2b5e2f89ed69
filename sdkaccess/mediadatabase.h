// The program's media database of a connected device or an opened export file, as far as the
// media-file manager and the facade use it, and the notifications it gives its observers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QString>

struct ISDKMediaDatabase;
struct IUnknown;

struct ISDKMediaDatabaseEvents {
    // A track was added or its recorded range changed.
    virtual void OnTrackRangeChanged(ISDKMediaDatabase* database, int track) = 0;
    // The database's track search has ended (whatever it found).
    virtual void OnTracksKnown(ISDKMediaDatabase*) {}

protected:
    ~ISDKMediaDatabaseEvents() = default;
};

struct ISDKMediaDatabase {
    virtual ~ISDKMediaDatabase() = default;
    // The path or block-format URL the database was made for.
    virtual const QString& GetUrl() const = 0;
    // The file set of that path.
    virtual QString GetFileSetName() const = 0;
    virtual int GetFamilyKind() const = 0;
    virtual int GetTrackCount() const = 0;
    // The numbers the database knows its tracks by, ascending: an archive's own track ids, which
    // need not run 1..N (a re-export of some cameras keeps theirs). This default is for databases
    // that number their tracks 1..N in the order the SDK reported them.
    virtual std::vector<int> GetTrackNumbers() const
    {
        std::vector<int> numbers;
        for (int track = 1; track <= GetTrackCount(); ++track)
            numbers.push_back(track);
        return numbers;
    }
    virtual QString GetTrackName(int track) const = 0;
    // First and last recording time (DATE, UTC); 0 when unknown.
    virtual double GetTrackStart(int track) const = 0;
    virtual double GetTrackEnd(int track) const = 0;
    // Unknown track, or first and last recording time equal.
    virtual bool IsTrackWithoutRecording(int track) const = 0;
    virtual bool AllTracksHaveRecording() const = 0;
    // True once the database's track search has ended.
    virtual bool AreTracksKnown() const = 0;
    // Observers are not owned; each is kept once.
    virtual void AttachObserver(ISDKMediaDatabaseEvents* observer) = 0;
    virtual void DetachObserver(ISDKMediaDatabaseEvents* observer) = 0;
    // An entry of the recorder's archive log for the span and stream; false where the family
    // keeps no such log (export files among them).
    virtual bool LogArchive(double& /*start*/, double& /*end*/, int /*stream*/) { return false; }
    // Ends the running search and drops the queued ones (a device whose connection ended).
    virtual void CancelAllSearches() {}
    // The camera that recorded the track, as its input number on the device; 0 when unknown.
    virtual int GetTrackCameraNumber(int /*track*/) const { return 0; }
    // The aspect code recorded with the track (12 for 4:3, 16 for 16:9; other values tell none);
    // 12 when the track is unknown.
    virtual int GetTrackAspect(int /*track*/) { return 12; }
    // The model path of the device that recorded the track; empty when the model knows none.
    virtual QString GetTrackDeviceKey(int /*track*/) { return {}; }

    // The SDK device proxy through which the database reaches its recorder's (or file's) video,
    // with a reference for the caller; null when it has none.
    virtual IUnknown* GetVideoDeviceProxy() { return nullptr; }
};

// Family kinds of media databases.
inline constexpr int kFamilyTavikDFile = 7;
inline constexpr int kFamilyHeskFile = 9;

// How a parent's media database enters and drops the database of a device reached through it
// under a track key. The media-database layer installs it; unset, nothing is registered.
struct TrackDatabaseRegistry {
    std::function<void(ISDKMediaDatabase* parent, std::uint32_t key, ISDKMediaDatabase* database)> set;
    std::function<void(ISDKMediaDatabase* parent, std::uint32_t key)> remove;
};
void SetTrackDatabaseRegistry(TrackDatabaseRegistry registry);
const TrackDatabaseRegistry& GetTrackDatabaseRegistry();
