// The track search (types 4 and 8) and the track objects it hands out: one ITrack per recorded
// track that passes the identifier, name and time filters.
#pragma once

#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/ptr.h"
#include "quendar/module.h"
#include "quendar/readerwrapper.h"
#include "quendar/search/searchsession.h"
#include "tarnix/archive.h"
#include "tarnix/mediadb.h"
#include "tarnix/search.h"

namespace Quendar {

class CTrack : public CComObjectRootEx<CComMultiThreadModel>,
               public ModuleCounted,
               public vt::DispatchImpl<CTrack, TNX::ITrack> {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::ITrack, vt::Via<IDispatch, TNX::ITrack>>;
    static const vt::DispatchTable<CTrack> kDispatchTable;

    // Opens the track's own reader and takes the reader's description of the track. Without a
    // reader the track has no description (Name, SourceURL and MediaType give E_POINTER).
    HRESULT Initialize(LONG trackId, CMediaFileReaderInternal* wrapper, TNX::IMediaDatabase* database);
    void FinalRelease();

    HRESULT get_TrackID(LONG* pValue) override;
    HRESULT get_MediaType(LONG index, TNX::MediaTypeEnum* pValue) override;
    HRESULT get_Name(BSTR* pValue) override;
    HRESULT GetMediaSession(TNX::IPlaybackController* pController, TNX::IMediaSession** ppSession) override;
    // An empty text when the reader gives none.
    HRESULT get_SourceURL(BSTR* pValue) override;
    HRESULT get_SourceID(LONG* pValue) override;
    // The first sample's time, read once.
    HRESULT get_StartTime(TNX::ITime64** ppTime) override;
    // The last frame of the last GOV record, read once.
    HRESULT get_EndTime(TNX::ITime64** ppTime) override;

    HRESULT GetMediaTypeValue(LONG index, LONG* pValue);

private:
    HRESULT ReadStart(DATE* out);
    HRESULT ReadEnd(DATE* out);

    LONG m_trackId = 0;
    RefPtr<CMediaFileReaderInternal> m_wrapper;
    CComPtr<TNX::IMediaDatabase> m_database;
    CComPtr<TNX::IMediaFileReader> m_reader;
    CComPtr<TNX::IMediaFileTrack> m_info;
    std::vector<LONG> m_mediaTypes;
    DATE m_start = 0.0;
    DATE m_end = 0.0;
};

class CTrackSearchSession : public CSearchSession {
public:
    // type: 4 (steTrack) or 8 (steTrackWithRecording).
    HRESULT Initialize(CMediaFileReaderInternal* wrapper, TNX::IMediaDatabase* database, LONG type);
    void FinalRelease();

    HRESULT put_StringFilter(BSTR value) override;
    HRESULT get_StringFilter(BSTR* pValue) override;
    HRESULT get_IsComplete(VARIANT_BOOL* pValue) override;

    // Whether the name passes the string filter (the filter contained in it, ignoring case).
    static bool NameMatches(const QString& name, const QString& filter);

protected:
    const Texts& ClassTexts() const override;
    void LogStart(const QString& from, const QString& to, LONG timeoutMs) override;
    HRESULT Search() override;
    void OnDelivered(HookMessage message, IUnknown* result) override;

private:
    // S_OK with `passes`, or the failure of reading what the test needs.
    HRESULT TestTrack(TNX::IMediaFileReader* reader, ULONG trackId, bool* passes);

    CComBSTR m_stringFilter;
    CComPtr<TNX::IMediaDatabase> m_database;
};

} // namespace Quendar
