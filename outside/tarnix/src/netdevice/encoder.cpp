// The encoders on the simulated network: which connections of "Yra.Hesk.DeviceProxy" reach
// it (the ProgID is shared with the .mp4 plug-in, which keeps every path and file URL), the
// transcoder sessions of transcoding devices and the media database a device may be asked for.
#include "netdevice/encoder.h"

#include <mutex>

#include "netdevice/netdevice.h"
#include "netdevice/simobject.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/io.h"
#include "tarnix/mediadb.h"

namespace TNX::Net {

// Accepts a URL only if the ProgID matches, the text before "://" is a well-formed scheme other
// than "file", and a host can be read from it. Everything else is left to the plug-in sharing the
// ProgID.
bool IsEncoderUrl(const QString& progId, const QString& url)
{
    if (progId.compare(QStringLiteral("Yra.Hesk.DeviceProxy"), Qt::CaseInsensitive) != 0 &&
        progId.compare(QStringLiteral("Yra.Hesk.DeviceProxy.1"), Qt::CaseInsensitive) != 0)
        return false;
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    // A scheme is a letter and then letters, digits, "+", "-" or "."; "C:/x://y" is no scheme.
    if (scheme <= 0)
        return false;
    for (qsizetype i = 0; i < scheme; ++i) {
        const QChar c = url.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !(c.isDigit() || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    if (url.left(scheme).compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0)
        return false;
    return !HostOfUrl(url).isEmpty();
}

} // namespace TNX::Net

// ---- Transcoder sessions and the media database

namespace TNX::Net {
namespace {

// Answers from its own copy of the spec. Set changes the two session counts under the lock and
// then tells the connected sinks, which read the new numbers back through the getters.
class CTranscoderSessions final
    : public vt::RefCountedObject<
          vt::InterfaceMap<ITranscoderSessions, vt::Via<IDispatch, ITranscoderSessions>, IConnectionPointContainer>,
          NoDispatch<ITranscoderSessions>, vt::ConnectionPointContainerImpl> {
public:
    explicit CTranscoderSessions(const TranscoderSpec& spec) : m_spec(spec) { AddConnectionPoint(m_events); }
    ~CTranscoderSessions() override { m_events.UnadviseAll(); }

    HRESULT get_MaxSessions(LONG* p) override { return Value(&TranscoderSpec::maxSessions, m_spec.maxResult, p); }
    HRESULT get_AvailableSessions(LONG* p) override
    {
        return Value(&TranscoderSpec::availableSessions, m_spec.availableResult, p);
    }

    void Set(LONG maxSessions, LONG availableSessions)
    {
        {
            // The inner block releases the mutex before the event fires. std::mutex is not
            // recursive, so a handler calling get_AvailableSessions on this thread would otherwise
            // lock it a second time.
            std::lock_guard guard(m_lock);
            m_spec.maxSessions = maxSessions;
            m_spec.availableSessions = availableSessions;
        }
        CComPtr<IDispatch> self(static_cast<IDispatch*>(static_cast<ITranscoderSessions*>(this)));
        // Fires on each Set, even with unchanged counts. The event carries just the object, not
        // the numbers.
        vt::FireDispatchEvent(m_events, _ITranscoderSessionsEvents::Dispid::AvailabilityChanged, {CComVariant(self.p)});
    }
    int Sinks() const { return static_cast<int>(m_events.SinkCount()); }

private:
    // Any result other than S_OK, S_FALSE included, is returned as it is and nothing is written.
    // The results are read without the lock because only the counts change after construction.
    HRESULT Value(LONG TranscoderSpec::*which, HRESULT result, LONG* p)
    {
        if (!p)
            return E_POINTER;
        if (result != S_OK)
            return result;
        std::lock_guard guard(m_lock);
        *p = m_spec.*which;
        return S_OK;
    }

    std::mutex m_lock;
    TranscoderSpec m_spec;
    vt::ConnectionPoint<IDispatch> m_events{static_cast<ITranscoderSessions*>(this),
                                            vt::uuidof<_ITranscoderSessionsEvents>()};
};

// The media-database objects of each host that somebody still holds.
HostRegistry<int>& Held()
{
    static HostRegistry<int> registry;
    return registry;
}

// A database without content: sessions and track operations answer E_NOTIMPL and the capabilities
// are 0. Each object counts itself in Held for its host while it lives, so an unreleased one shows
// in HeldMediaDatabases.
class CEmptyMediaDatabase final
    : public vt::RefCountedObject<vt::InterfaceMap<IMediaDatabase, vt::Via<IDispatch, IMediaDatabase>>,
                                  NoDispatch<IMediaDatabase>> {
public:
    explicit CEmptyMediaDatabase(QString host) : m_host(std::move(host))
    {
        Held().Change(m_host, [](int& n) { ++n; });
    }
    ~CEmptyMediaDatabase() override
    {
        Held().Change(m_host, [](int& n) { --n; });
    }
    HRESULT CreateSearchSession(SearchTypeEnum, ISearchSession** pp) override { return None(pp); }
    HRESULT GetMediaSession(LONG, IPlaybackController*, IMediaSession** pp) override { return None(pp); }
    HRESULT EraseTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT ProtectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT UnprotectTrack(LONG, ITime64*, ITime64*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT get_Capabilities(LONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }
    HRESULT PerformAuthentication(ITime64*, ITime64*, LONG*) override { return E_NOTIMPL; }
    HRESULT CancelOperation(LONG) override { return E_NOTIMPL; }

private:
    template <class T> static HRESULT None(T** pp)
    {
        // Clears the out pointer so that the caller is not left with an uninitialised one to
        // release.
        if (pp)
            *pp = nullptr;
        return E_NOTIMPL;
    }

    // Constant, so the destructor lowers the same host's count that the constructor raised.
    const QString m_host;
};

HostRegistry<CComPtr<ITranscoderSessions>>& Reg()
{
    static HostRegistry<CComPtr<ITranscoderSessions>> registry;
    return registry;
}

// Returns a counted pointer, so the object outlives a Place or Remove on another thread while the
// caller uses it. Null when the host has none.
CComPtr<ITranscoderSessions> Find(const QString& host)
{
    return Reg().Get(host);
}

} // namespace

bool SetTranscoderSessions(const QString& host, LONG maxSessions, LONG availableSessions)
{
    const auto sessions = Find(host);
    if (sessions)
        static_cast<CTranscoderSessions*>(sessions.p)->Set(maxSessions, availableSessions);
    return bool(sessions);
}

// -1 means the host has no sessions object, while 0 means it has one that nobody listens to.
int TranscoderSinkCount(const QString& host)
{
    const auto sessions = Find(host);
    return sessions ? static_cast<CTranscoderSessions*>(sessions.p)->Sinks() : -1;
}

namespace Encoder {

// Attach takes over the new object's first reference without adding another. A client may go on
// holding a replaced object, but SetTranscoderSessions no longer reaches it. A spec that is not
// present removes the host's entry.
void Place(const QString& host, const TranscoderSpec& spec)
{
    CComPtr<ITranscoderSessions> sessions;
    if (spec.present)
        sessions.Attach(static_cast<ITranscoderSessions*>(new CTranscoderSessions(spec)));
    // The replaced one is released after the lock.
    if (sessions)
        Reg().Put(host, sessions);
    else
        Reg().Take(host);
}

void Remove(const QString& host)
{
    Reg().Take(host);
}

// Drops the sessions objects only. The media-database counts stay, since they follow objects that
// clients may still hold.
void Clear()
{
    Reg().TakeAll();
}

HRESULT Sessions(const QString& host, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    const auto sessions = Find(host);
    return sessions ? sessions->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

// Makes a new object per call, whose first reference goes to the caller: after two calls and one
// final release the host's count is 1.
HRESULT EmptyMediaDatabase(const QString& host, IMediaDatabase** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = new CEmptyMediaDatabase(host);
    return S_OK;
}

} // namespace Encoder

int HeldMediaDatabases(const QString& host)
{
    return Held().Get(host);
}

} // namespace TNX::Net
