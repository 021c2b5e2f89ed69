// The media database of a connected device or export file: searches, playback sessions,
// the authenticity check and the retention operations.
#pragma once

#include "tarnix/ids.h"

namespace TNX {

struct ISearchSession;
struct IPlaybackController;
struct IMediaSession;
struct ITime64;

// Dual. Operations that take a transaction id report through _IMediaDatabaseEvents::Progress.
struct IMediaDatabase : IDispatch {
    struct Dispid {
        static constexpr DISPID CreateSearchSession = 1;
        static constexpr DISPID GetMediaSession = 2;
        static constexpr DISPID EraseTrack = 3;
        static constexpr DISPID ProtectTrack = 4;
        static constexpr DISPID UnprotectTrack = 5;
        static constexpr DISPID Capabilities = 6;
        static constexpr DISPID PerformAuthentication = 7;
        static constexpr DISPID CancelOperation = 8;
    };
    // E_NOTIMPL for a type the database does not search.
    virtual HRESULT CreateSearchSession(SearchTypeEnum searchType, ISearchSession** ppSession) = 0;
    // The session through which pController plays the track; it enters the controller's sessions.
    virtual HRESULT GetMediaSession(LONG trackId, IPlaybackController* pController, IMediaSession** ppSession) = 0;
    virtual HRESULT EraseTrack(LONG trackId, ITime64* pStartTime, ITime64* pEndTime, LONG occurrence,
                               LONG* pTransactionId) = 0;
    virtual HRESULT ProtectTrack(LONG trackId, ITime64* pStartTime, ITime64* pEndTime, LONG occurrence,
                                 LONG* pTransactionId) = 0;
    virtual HRESULT UnprotectTrack(LONG trackId, ITime64* pStartTime, ITime64* pEndTime, LONG occurrence,
                                   LONG* pTransactionId) = 0;
    // MediaDatabaseCapabilitiesEnum bits.
    virtual HRESULT get_Capabilities(LONG* pValue) = 0;
    virtual HRESULT PerformAuthentication(ITime64* pStartTime, ITime64* pEndTime, LONG* pTransactionId) = 0;
    virtual HRESULT CancelOperation(LONG transactionId) = 0;

protected:
    ~IMediaDatabase() = default;
};

// Progress(LONG TransactionID, LONG ProgressPercent, LONG Status)
//   fired on the database's owner thread; Status is an HRESULT, 0 while running. The last event
//   of an authenticity check has 100 and S_OK, hrAuthenticationNotSupported,
//   hrAuthenticationFailed or hrUnexpectedEndOfFile.
// Info(BSTR InfoText)
struct _IMediaDatabaseEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID Progress = 1;
        static constexpr DISPID Info = 2;
    };

protected:
    ~_IMediaDatabaseEvents() = default;
};

// Unpublished: restricting access to recordings (capability bits mdRestrict, mdUnrestrict),
// with the arguments of ProtectTrack.
struct IMediaDatabaseRestriction : IUnknown {
    virtual HRESULT Restrict(LONG trackId, ITime64* pStartTime, ITime64* pEndTime, LONG occurrence,
                             LONG* pTransactionId) = 0;
    virtual HRESULT Unrestrict(LONG trackId, ITime64* pStartTime, ITime64* pEndTime, LONG occurrence,
                               LONG* pTransactionId) = 0;

protected:
    ~IMediaDatabaseRestriction() = default;
};

} // namespace TNX

#define TNX_MEDIADB_INTERFACES(X)                                           \
    X(TNX::IMediaDatabase, "{526C3656-FADA-4C63-A3D0-E8FEB0007BF7}")        \
    X(TNX::_IMediaDatabaseEvents, "{1246F4BC-788D-4637-A6E2-AA6249E0389C}") \
    X(TNX::IMediaDatabaseRestriction, "{F3AE5F99-BE39-4F4A-BB04-69BA28C2A652}")
TNX_DEFINE_IDS(TNX_MEDIADB_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kMediaDatabaseEventTypes{
    vt::uuidof<_IMediaDatabaseEvents>(),
    {
        {_IMediaDatabaseEvents::Dispid::Progress, {VT_I4, VT_I4, VT_I4}},
        {_IMediaDatabaseEvents::Dispid::Info, {VT_BSTR}},
    }};
} // namespace TNX
