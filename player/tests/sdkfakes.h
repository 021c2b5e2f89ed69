// Scripted SDK objects for the player's tests: a playback controller that records its calls,
// media sessions whose events a test fires, and data streams that record what was put on them.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/com/variant.h"
#include "tarnix/classes.h"
#include "tarnix/io.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"
#include "testsupport/sdkfakes.h"

namespace playerfakes {

using sdkfake::Time;

// Records encoder, coding and key-frame mode; answers ILiveDataStream only when asked to.
using StreamBase = vt::UnknownImpl<TNX::ILiveDataStream, vt::Via<TNX::IDataStream, TNX::ILiveDataStream>,
                                   vt::Via<IDispatch, TNX::ILiveDataStream>>;
class Stream final : public StreamBase {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // liveQuery is both switch and answer. With S_OK the base handles the query; any other
        // code is returned as it is with a null pointer. The default refuses, so a test that wants
        // a live stream sets S_OK first. Queries for IDataStream are not affected.
        if (riid == vt::uuidof<TNX::ILiveDataStream>() && liveQuery != S_OK)
            return *ppv = nullptr, liveQuery;
        return StreamBase::QueryInterface(riid, ppv);
    }
    HRESULT get_Multicast(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_Multicast(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Encoder(LONG*) override { return E_NOTIMPL; }
    // The assignment binds tighter than the comma: the value is stored, then S_OK is returned.
    // Other one-line methods in these fakes work the same way.
    HRESULT put_Encoder(LONG v) override { return encoder = v, S_OK; }
    HRESULT get_Coding(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Coding(LONG v) override { return coding = v, S_OK; }
    HRESULT get_Filter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_Filter(IUnknown*) override { return E_NOTIMPL; }
    // The volume is the one setting here that can be read back after it was put.
    HRESULT get_Volume(LONG* p) override { return *p = volume, S_OK; }
    HRESULT put_Volume(LONG v) override { return volume = v, S_OK; }
    HRESULT get_MetaDataFilter(IUnknown**) override { return E_NOTIMPL; }
    HRESULT put_MetaDataFilter(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_EnableLipSync(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT put_EnableLipSync(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT get_Protocol(LONG*) override { return E_NOTIMPL; }
    HRESULT put_Protocol(LONG v) override
    {
        // Recorded before the result is given, so refused attempts count. With the default
        // E_NOTIMPL, a caller that tries two protocols in turn leaves both in the list.
        protocols.push_back(v);
        return protocolResult;
    }
    HRESULT get_KeyFrameMode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_KeyFrameMode(LONG v) override
    {
        // The same order as for protocols: a mode answered with a failing keyFrameResult is still
        // in the list.
        keyFrameModes.push_back(v);
        return keyFrameResult;
    }
    HRESULT Stop(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_MediaType(TNX::MediaTypeEnum*) override { return E_NOTIMPL; }
    // The pointer is null whatever timingResult says, so a test that sets S_OK gives the caller
    // success without a receiver.
    HRESULT get_TimingReceiver(IUnknown** pp) override { return *pp = nullptr, timingResult; }

    // They start at -1 so that a 0 put by the player can be told from nothing put at all.
    LONG encoder = -1, coding = -1, volume = -1;
    std::vector<LONG> keyFrameModes;
    HRESULT keyFrameResult = S_OK;
    std::vector<LONG> protocols;
    HRESULT protocolResult = E_NOTIMPL;
    HRESULT liveQuery = E_NOINTERFACE;
    HRESULT timingResult = E_FAIL;
};

// Offers its streams to the player through the interface and to the test as public members, so a
// test can read what was put on a stream the player was given.
class Session final
    : public vt::RefCountedObject<
          vt::InterfaceMap<TNX::IMediaSession, vt::Via<IDispatch, TNX::IMediaSession>, IConnectionPointContainer>,
          TNX::IMediaSession, vt::ConnectionPointContainerImpl> {
public:
    // Without audio the member stays null and GetAudioStream fails with E_FAIL, as for a recording
    // that has only video.
    explicit Session(bool withAudio = true)
    {
        // Enters the point in the container's list, where a sink looks it up before it can advise.
        AddConnectionPoint(events);
        video.Attach(new Stream);
        if (withAudio)
            audio.Attach(new Stream);
    }
    VT_FAKE_NO_DISPATCH
    HRESULT get_SessionID(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetVideoStream(TNX::IDataStream** pp) override
    {
        *pp = video;
        if (video)
            video.p->AddRef();
        // The member decides and not the constructor, so a test can clear `video` to make a
        // session without a picture stream.
        return video ? S_OK : E_FAIL;
    }
    HRESULT GetAudioStream(TNX::IDataStream** pp) override
    {
        *pp = audio;
        if (audio)
            audio.p->AddRef();
        return audio ? S_OK : E_FAIL;
    }
    HRESULT get_SourceURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SinkURL(BSTR*) override { return E_NOTIMPL; }

    // Hands the time to the advised sinks as a time object, since the event carries an object and
    // not a bare DATE.
    void FireTime(DATE t)
    {
        CComPtr<TNX::ITime64> time = Time(t);
        vt::FireDispatchEvent(events, TNX::_IPlaybackControllerEvents::Dispid::PlaybackTime,
                              {CComVariant(static_cast<IUnknown*>(time.p))});
    }
    // Shows whether the player has advised, and whether it has unadvised again when it lets the
    // session go.
    std::size_t SinkCount() const { return events.SinkCount(); }

    CComPtr<Stream> video, audio;
    // The point carries the id of the playback controller's events, so a sink has to ask for that
    // id. The cast picks one of the session's several interface bases as the owner.
    vt::ConnectionPoint<IDispatch> events{static_cast<TNX::IMediaSession*>(this),
                                          vt::uuidof<TNX::_IPlaybackControllerEvents>()};
};

class Sessions final : public vt::UnknownImpl<TNX::IMediaSessions, vt::Via<IDispatch, TNX::IMediaSessions>> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* n) override { return *n = static_cast<LONG>(list.size()), S_OK; }
    HRESULT get_Item(LONG index, TNX::IMediaSession** pp) override
    {
        // Numbers start at 1: with two sessions, 1 and 2 are valid while 0 and 3 fail.
        if (index < 1 || index > static_cast<LONG>(list.size()))
            return *pp = nullptr, E_INVALIDARG;
        *pp = list[static_cast<std::size_t>(index - 1)];
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT Remove(TNX::IMediaSession* s) override
    {
        // Looks for the same interface pointer, not for an equal session.
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.p == s; });
        if (it == list.end())
            return E_INVALIDARG;
        // Drops the list's reference and moves later sessions down by one number; a removed
        // session lives on only while someone else holds it.
        list.erase(it);
        return S_OK;
    }
    std::vector<CComPtr<TNX::IMediaSession>> list;
};

// Records every Play rate, Step and Seek.
class Controller final
    : public vt::UnknownImpl<TNX::IPlaybackController, vt::Via<IDispatch, TNX::IPlaybackController>> {
public:
    Controller() { sessions.Attach(new Sessions); }
    VT_FAKE_NO_DISPATCH
    HRESULT Play(LONG rate) override { return plays.push_back(rate), S_OK; }
    HRESULT Seek(TNX::ITime64* t) override
    {
        // Keeps the date and not the object, so the record does not depend on the object's later
        // life. The 0 stays if get_UTC writes nothing.
        DATE v = 0;
        t->get_UTC(&v);
        return seeks.push_back(v), S_OK;
    }
    HRESULT Step(TNX::IDataStream* s, LONG frames) override { return steps.push_back({s, frames}), S_OK; }
    HRESULT GetCurrentDisplayTime(TNX::ITime64** pp) override
    {
        // Three answers are possible: a failing displayResult with null, S_OK with null while
        // displayTime is 0, and otherwise a new time object that the caller owns.
        if (FAILED(displayResult))
            return *pp = nullptr, displayResult;
        *pp = displayTime ? Time(displayTime).Detach() : nullptr;
        return S_OK;
    }
    HRESULT get_MediaSessions(TNX::IMediaSessions** pp) override
    {
        *pp = sessions;
        sessions.p->AddRef();
        return S_OK;
    }

    std::vector<LONG> plays;
    std::vector<DATE> seeks;
    // The streams are plain pointers without a reference, meant for comparing with a stream the
    // test still holds.
    std::vector<std::pair<TNX::IDataStream*, LONG>> steps;
    DATE displayTime = 0;
    HRESULT displayResult = S_OK;
    CComPtr<Sessions> sessions;
};

// Shadows the SDK's playback controller class while it lives; the last controller made stays
// reachable.
class ControllerClass {
public:
    ControllerClass()
        : registration_(vt::uuidof<TNX::PlaybackController>(), [this](REFIID riid, void** ppv) {
              // Fails before `last` is touched, so the previous controller stays reachable.
              if (fail)
                  return *ppv = nullptr, E_OUTOFMEMORY;
              // Lets go of the previous controller. If the player still holds it, it lives on but
              // can no longer be reached from here.
              last.Release();
              last.Attach(new Controller);
              return last->QueryInterface(riid, ppv);
          })
    {
    }
    bool fail = false;
    CComPtr<Controller> last;

private:
    // Declared after `fail` and `last`, so it is destroyed first and the factory is gone before
    // the members it uses.
    vt::ClassRegistration registration_;
};

} // namespace playerfakes
