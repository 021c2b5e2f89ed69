// The media database of an opened export file: the tracks and recorded ranges that the file's
// SDK media database reports to a track search, run once when the database is made.
#pragma once

#include <vector>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/dispatchsink.h"
#include "sdkaccess/mediadatabase.h"

namespace TNX {
struct IDeviceProxy;
struct IMediaDatabase;
struct ISearchSession;
} // namespace TNX

class CFileMediaDatabase : public CObjectTracker, public ISDKMediaDatabase, private IDispatchEventHandler {
public:
    // Throws std::runtime_error when the proxy has no media database.
    CFileMediaDatabase(int familyKind, const QString& url, TNX::IDeviceProxy* proxy);
    ~CFileMediaDatabase() override;

    // Starts the track search; its tracks arrive on this thread. False when the SDK refuses it
    // (the tracks are then known to be none).
    bool QueueDefaultTrackSearch();

    const QString& GetUrl() const override { return m_url; }
    QString GetFileSetName() const override;
    int GetFamilyKind() const override { return m_familyKind; }
    int GetTrackCount() const override { return static_cast<int>(m_tracks.size()); }
    QString GetTrackName(int track) const override;
    double GetTrackStart(int track) const override;
    double GetTrackEnd(int track) const override;
    bool IsTrackWithoutRecording(int track) const override;
    bool AllTracksHaveRecording() const override;
    bool AreTracksKnown() const override { return m_tracksKnown; }
    void AttachObserver(ISDKMediaDatabaseEvents* observer) override;
    void DetachObserver(ISDKMediaDatabaseEvents* observer) override;
    // The file's proxy.
    IUnknown* GetVideoDeviceProxy() override;

    // The SDK track id of a track number; 0 when none.
    LONG GetTrackId(int track) const;

private:
    struct Track {
        LONG id = 0;
        QString name;
        double start = 0;
        double end = 0;
    };
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;
    const Track* At(int track) const;
    void Finish();

    int m_familyKind;
    QString m_url;
    CComPtr<TNX::IDeviceProxy> m_proxy;
    CComPtr<TNX::IMediaDatabase> m_database;
    CComPtr<TNX::ISearchSession> m_search;
    CDispatchSink m_searchSink;
    std::vector<Track> m_tracks;
    bool m_tracksKnown = false;
    std::vector<ISDKMediaDatabaseEvents*> m_observers;
};

// The file factories: ".qzt" archives and every other export file. Null when the proxy has no
// media database.
ISDKMediaDatabase* CreateTavikDFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);
ISDKMediaDatabase* CreateHeskFileMediaDatabase(const QString& url, TNX::IDeviceProxy* proxy);
