/*
 * Serves the video and audio inputs of the simulated hosts as COM objects. Place and PlaceAudio
 * build the objects and store them per host in two registries; Collection and AudioCollection wrap
 * the registered list for a client, while the test functions look up the same objects through
 * Find. A video input, its controllers and their command objects share one InputState, so a call
 * made through any of them ends in the one list that ControllerCalls reads. Streams come from
 * Live: an input makes its shared stream once and keeps it until ConnectionEnded takes it away or
 * the input itself goes.
 */
#include "netdevice/inputs.h"

#include "netdevice/live.h"
#include "netdevice/simobject.h"

#include <memory>
#include <mutex>

#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "tarnix/media.h"

namespace TNX::Net {
namespace {

// The quotes keep an empty text visible in a record, as in SetController("Zolvo-Pivorn Zemtra",
// "", 1).
QString Quoted(BSTR text)
{
    return u'"' + vt::FromBstr(text) + u'"';
}

// An item number of a collection: VT_I2 as the SDK asks, VT_I4 accepted too.
bool Number(const VARIANT& index, LONG* out)
{
    // Any other type leaves *out as it was, so callers must go by the result and not by the
    // number.
    if (index.vt == VT_I2)
        *out = index.iVal;
    else if (index.vt == VT_I4)
        *out = index.lVal;
    else
        return false;
    return true;
}

// What the host keeps of one input: its spec, states and the calls its controller got. Shared
// by the input, its controller and the controller's command objects.
struct InputState {
    // The three states start as copies of the spec's and then change on their own; the spec stays
    // what the device was placed with.
    InputState(QString h, LONG n, VideoInputSpec s)
        : host(std::move(h)), number(n), spec(std::move(s)), signal(spec.signal), motion(spec.motion), alarm(spec.alarm)
    {
    }

    // Records a call and gives the result every controller call answers.
    HRESULT Record(const QString& call)
    {
        // Controllers may be called on several threads, so the lock keeps the list whole and gives
        // the calls one order. The call is listed before its result is given, so a failing
        // callResult still leaves its record.
        std::lock_guard guard(lock);
        calls.append(call);
        return spec.callResult;
    }

    // The const members are read without the lock; the states and the calls below it need it. The
    // constructor reads signal, motion and alarm from the member spec, not from its moved-from
    // parameter, so spec must stay declared above them.
    const QString host;
    const LONG number;
    const VideoInputSpec spec;
    std::mutex lock;
    bool signal;
    bool motion;
    bool alarm;
    QStringList calls;
};
using State = std::shared_ptr<InputState>;

// Holds the shared state rather than the controller, so a command still records after its
// controller, its collection or the input has gone.
class CAuxCommand final : public vt::RefCountedObject<vt::InterfaceMap<IAuxCommand, vt::Via<IDispatch, IAuxCommand>>,
                                                      NoDispatch<IAuxCommand>> {
public:
    CAuxCommand(State state, LONG number) : m_state(std::move(state)), m_number(number) {}
    HRESULT Activate(VARIANT_BOOL on) override
    {
        // Any nonzero value counts as on, not just VARIANT_TRUE. Command 4 switched on is recorded
        // as AuxCommand(4).Activate(true).
        return m_state->Record(QStringLiteral("AuxCommand(%1).Activate(%2)")
                                   .arg(m_number)
                                   .arg(on ? QStringLiteral("true") : QStringLiteral("false")));
    }

private:
    State m_state;
    LONG m_number;
};

class CAuxCommands final : public vt::RefCountedObject<vt::InterfaceMap<IAuxCommands, vt::Via<IDispatch, IAuxCommands>>,
                                                       NoDispatch<IAuxCommands>> {
public:
    explicit CAuxCommands(State state) : m_state(std::move(state)) {}
    // Reading the count leaves no record, unlike get_Item, and it succeeds whatever callResult
    // says.
    HRESULT get_Count(LONG* p) override { return p ? (*p = m_state->spec.auxCommands, S_OK) : E_POINTER; }
    HRESULT get_Item(VARIANT index, IAuxCommand** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        LONG n = 0;
        if (!Number(index, &n))
            return E_INVALIDARG;
        // Recorded before the range check, so a request for a number that does not exist shows up
        // too; an index of the wrong type was turned away above and does not. A failing callResult
        // takes precedence over the range error.
        const HRESULT hr = m_state->Record(QStringLiteral("AuxCommands.get_Item(%1)").arg(n));
        if (FAILED(hr))
            return hr;
        // With the default of 8 commands, 1 to 8 pass while 0 and 9 give E_INVALIDARG.
        if (n < 1 || n > m_state->spec.auxCommands)
            return E_INVALIDARG;
        *pp = new CAuxCommand(m_state, n);
        return S_OK;
    }

private:
    State m_state;
};

// Carries just the number, copied when get_Capabilities was answered, and so needs no link to the
// input. Reading the value is not recorded.
class CCapabilities final
    : public vt::RefCountedObject<vt::InterfaceMap<ICameraCapabilities, vt::Via<IDispatch, ICameraCapabilities>>,
                                  NoDispatch<ICameraCapabilities>> {
public:
    explicit CCapabilities(SHORT value) : m_value(value) {}
    HRESULT get_Value(SHORT* p) override { return p ? (*p = m_value, S_OK) : E_POINTER; }

private:
    SHORT m_value;
};

class CController;
using ControllerMap = vt::InterfaceMap<ICameraController, vt::Via<IDispatch, ICameraController>, ICameraController2>;
using ControllerFirstOnly = vt::InterfaceMap<ICameraController, vt::Via<IDispatch, ICameraController>>;

// Records every call and answers the input's `callResult`. Without the second interface it
// answers only the first.
class CController final
    : public vt::RefCountedObject<ControllerMap, NoDispatch<ICameraController>, NoDispatch<ICameraController2>> {
public:
    explicit CController(State state) : m_state(std::move(state)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // COM expects an object to answer the same interface the same way for its whole life. That
        // holds here because spec is const and the choice can't change between two queries.
        if (!m_state->spec.secondInterface)
            return ControllerFirstOnly::Query(this, riid, ppv);
        return ControllerMap::Query(this, riid, ppv);
    }

    HRESULT SetController(BSTR model, BSTR config, LONG port) override
    {
        return m_state->Record(
            QStringLiteral("SetController(%1, %2, %3)").arg(Quoted(model), Quoted(config)).arg(port));
    }
    HRESULT get_IsControllable(VARIANT_BOOL* p) override
    {
        // The record comes first, so a call with a null pointer is listed as well, though it
        // answers E_POINTER.
        const HRESULT hr = m_state->Record(QStringLiteral("get_IsControllable()"));
        if (!p)
            return E_POINTER;
        *p = m_state->spec.controllable ? VARIANT_TRUE : VARIANT_FALSE;
        // The value has been written even when callResult is a failure, so a caller can get both
        // an error and an answer.
        return hr;
    }
    HRESULT PTZ(LONG pan, LONG tilt, LONG zoom, LONG mode) override
    {
        return m_state->Record(QStringLiteral("PTZ(%1, %2, %3, %4)").arg(pan).arg(tilt).arg(zoom).arg(mode));
    }
    HRESULT Iris(LONG speed) override { return m_state->Record(QStringLiteral("Iris(%1)").arg(speed)); }
    HRESULT Focus(LONG speed) override { return m_state->Record(QStringLiteral("Focus(%1)").arg(speed)); }
    HRESULT SetPreset(LONG preset) override { return m_state->Record(QStringLiteral("SetPreset(%1)").arg(preset)); }
    HRESULT GotoPreset(LONG preset) override { return m_state->Record(QStringLiteral("GotoPreset(%1)").arg(preset)); }
    HRESULT get_AuxCommands(IAuxCommands** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // A failing callResult leaves the caller with null and no collection, but the attempt is
        // in the record.
        const HRESULT hr = m_state->Record(QStringLiteral("get_AuxCommands()"));
        if (FAILED(hr))
            return hr;
        *pp = new CAuxCommands(m_state);
        return S_OK;
    }
    HRESULT get_Capabilities(ICameraCapabilities** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        const HRESULT hr = m_state->Record(QStringLiteral("get_Capabilities()"));
        if (FAILED(hr))
            return hr;
        *pp = new CCapabilities(m_state->spec.capabilities);
        return S_OK;
    }

    HRESULT SendCommand(LONG code, CameraFunctionCommand command) override
    {
        // The enum is turned into a LONG so that it is recorded as a number, for instance
        // SendCommand(4, 1).
        return m_state->Record(QStringLiteral("SendCommand(%1, %2)").arg(code).arg(LONG{command}));
    }

private:
    State m_state;
};

// Makes a new controller for each request, all on the same state, so calls from several holders
// mix in one list in the order they came. The request itself is not recorded. Both
// get_CameraController and the input's live streams come through here.
HRESULT MakeController(const State& state, ICameraController** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = nullptr;
    if (FAILED(state->spec.controller))
        return state->spec.controller;
    *pp = new CController(state);
    return S_OK;
}

class CVideoInput final : public vt::RefCountedObject<
                              vt::InterfaceMap<IVideoInput, vt::Via<IDispatch, IVideoInput>, IConnectionPointContainer>,
                              NoDispatch<IVideoInput>, vt::ConnectionPointContainerImpl> {
public:
    explicit CVideoInput(State state) : m_state(std::move(state))
    {
        // The container must know both points before a client can find them by their event
        // interface and advise a sink.
        AddConnectionPoint(m_signalEvents);
        AddConnectionPoint(m_stateEvents);
    }
    ~CVideoInput() override
    {
        m_signalEvents.UnadviseAll();
        m_stateEvents.UnadviseAll();
    }

    HRESULT get_Name(BSTR* p) override { return Text(m_state->spec.name, p); }
    // The shared stream is made on first demand and kept with the input, which the host keeps.
    HRESULT get_Stream(IDataStream** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        // Held while the stream is being made, so two first callers can't each make one and end up
        // with different shared streams.
        std::lock_guard guard(m_streamLock);
        if (!m_shared) {
            // A failure leaves m_shared null, so the next call tries again.
            const HRESULT hr = Live(&m_shared.p);
            if (FAILED(hr))
                return hr;
        }
        *pp = m_shared;
        (*pp)->AddRef();
        return S_OK;
    }
    // Gives a new stream on each call, which the input does not keep; it lives only as long as its
    // holders want it.
    HRESULT CreateStream(IDataStream** pp) override { return Live(pp); }
    HRESULT get_CameraController(ICameraController** pp) override { return MakeController(m_state, pp); }
    HRESULT GetSignalState(VARIANT_BOOL* p) override { return Flag(&InputState::signal, p); }
    HRESULT GetMotionState(VARIANT_BOOL* p) override { return Flag(&InputState::motion, p); }
    HRESULT GetAlarmState(VARIANT_BOOL* p) override { return Flag(&InputState::alarm, p); }

    // Stores the states first, so a sink that asks the input during the event reads the new
    // values. The inner block frees the lock before the event: a sink calling GetSignalState on
    // this thread would otherwise wait for a mutex its own thread holds. The event is fired even
    // if no state changed.
    void FireSignal(bool signal, bool motion, bool alarm)
    {
        {
            std::lock_guard guard(m_state->lock);
            m_state->signal = signal;
            m_state->motion = motion;
            m_state->alarm = alarm;
        }
        vt::FireDispatchEvent(m_signalEvents, _IVideoInputEvents::Dispid::SignalStateChanged,
                              {CComVariant(Self()), CComVariant(signal), CComVariant(motion), CComVariant(alarm)});
    }
    void FireState(LONG state)
    {
        vt::FireDispatchEvent(m_stateEvents, _IVideoInputStateEvents::Dispid::VideoInputStateChanged,
                              {CComVariant(Self()), CComVariant(state)});
    }

    // Moves the input's reference out and leaves null behind. The caller drops it after
    // m_streamLock is free, so the tearing down of a stream, if this was its last reference,
    // doesn't run under that lock.
    CComPtr<IDataStream> TakeShared()
    {
        CComPtr<IDataStream> out;
        std::lock_guard guard(m_streamLock);
        out.Attach(m_shared.Detach());
        return out;
    }

    int SignalSinks() const { return static_cast<int>(m_signalEvents.SinkCount()); }
    int StateSinks() const { return static_cast<int>(m_stateEvents.SinkCount()); }
    const State& StateOf() const { return m_state; }

private:
    // Goes by way of IVideoInput, the same route the interface map names for IDispatch.
    IDispatch* Self() { return static_cast<IDispatch*>(static_cast<IVideoInput*>(this)); }

    HRESULT Flag(bool InputState::*which, VARIANT_BOOL* p)
    {
        if (!p)
            return E_POINTER;
        std::lock_guard guard(m_state->lock);
        *p = (*m_state).*which ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    // Makes a stream for both get_Stream and CreateStream. Inside, Live:: still means the
    // namespace despite this method's name, because a lookup before :: passes over functions. The
    // lambda holds its own copy of the state pointer, so a stream that outlives the input can
    // still hand out controllers.
    HRESULT Live(IDataStream** pp)
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (m_state->spec.archive.isEmpty())
            return E_FAIL;
        // The stream steers the input's own camera: its calls are the input's.
        return Live::CreateStream(
            m_state->host, m_state->number, m_state->spec.archive,
            [state = m_state](ICameraController** controller) { return MakeController(state, controller); }, pp);
    }

    State m_state;
    // Guards m_shared only; the states have their own lock in InputState.
    std::mutex m_streamLock;
    CComPtr<IDataStream> m_shared;
    vt::ConnectionPoint<IDispatch> m_signalEvents{static_cast<IVideoInput*>(this), vt::uuidof<_IVideoInputEvents>()};
    vt::ConnectionPoint<IDispatch> m_stateEvents{static_cast<IVideoInput*>(this),
                                                 vt::uuidof<_IVideoInputStateEvents>()};
};

using InputList = std::vector<CComPtr<IVideoInput>>;

// A device's inputs of one kind, numbered from 1 as the SDK's collections are.
template <class Collection, class Item>
class CInputCollection final : public vt::RefCountedObject<vt::InterfaceMap<Collection, vt::Via<IDispatch, Collection>>,
                                                           NoDispatch<Collection>> {
public:
    // Keeps the list as it was when the collection was made. After the host is placed anew or
    // removed, an older collection still gives the old inputs.
    explicit CInputCollection(std::vector<CComPtr<Item>> inputs) : m_inputs(std::move(inputs)) {}
    HRESULT get_Count(LONG* p) override { return p ? (*p = static_cast<LONG>(m_inputs.size()), S_OK) : E_POINTER; }
    HRESULT get_Item(VARIANT index, Item** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        LONG n = 0;
        // The range is checked while the number is still signed; below, n - 1 becomes unsigned.
        // With 3 inputs, 1 to 3 map to places 0 to 2, and an empty collection refuses every
        // number.
        if (!Number(index, &n) || n < 1 || n > static_cast<LONG>(m_inputs.size()))
            return E_INVALIDARG;
        *pp = m_inputs[static_cast<std::size_t>(n - 1)];
        (*pp)->AddRef();
        return S_OK;
    }

private:
    std::vector<CComPtr<Item>> m_inputs;
};
using CVideoInputs = CInputCollection<IVideoInputs, IVideoInput>;

HostRegistry<InputList>& Reg()
{
    static HostRegistry<InputList> registry;
    return registry;
}

// ---- Audio inputs

class CAudioInput final : public vt::RefCountedObject<vt::InterfaceMap<IAudioInput, vt::Via<IDispatch, IAudioInput>>,
                                                      NoDispatch<IAudioInput>> {
public:
    CAudioInput(QString host, LONG number, AudioInputSpec spec)
        : m_host(std::move(host)), m_number(number), m_spec(std::move(spec))
    {
    }
    HRESULT get_Name(BSTR* p) override { return Text(m_spec.name, p); }
    // Made on first demand and kept with the input, like a video input's shared stream.
    HRESULT get_Stream(IDataStream** pp) override
    {
        if (!pp)
            return E_POINTER;
        *pp = nullptr;
        if (m_spec.archive.isEmpty())
            return E_FAIL;
        // Serves the same purpose as in the video input: one shared stream even when two first
        // callers meet.
        std::lock_guard guard(m_streamLock);
        if (!m_shared) {
            const HRESULT hr = Live::CreateAudioStream(m_host, m_number, m_spec.archive, &m_shared.p);
            if (FAILED(hr))
                return hr;
        }
        *pp = m_shared;
        (*pp)->AddRef();
        return S_OK;
    }
    CComPtr<IDataStream> TakeShared()
    {
        CComPtr<IDataStream> out;
        std::lock_guard guard(m_streamLock);
        out.Attach(m_shared.Detach());
        return out;
    }

private:
    const QString m_host;
    const LONG m_number;
    const AudioInputSpec m_spec;
    std::mutex m_streamLock;
    CComPtr<IDataStream> m_shared;
};

using AudioList = std::vector<CComPtr<IAudioInput>>;

using CAudioInputs = CInputCollection<IAudioInputs, IAudioInput>;

// Kept apart from the video inputs because both kinds are numbered from 1 under the same host
// name.
HostRegistry<AudioList>& AudioReg()
{
    static HostRegistry<AudioList> registry;
    return registry;
}

// The host's input with a reference for the caller, or null.
CComPtr<IVideoInput> Find(const QString& host, LONG input)
{
    const InputList inputs = Reg().Get(host);
    if (input < 1 || input > static_cast<LONG>(inputs.size()))
        return {};
    return inputs[static_cast<std::size_t>(input - 1)];
}

// The cast is unchecked. It holds because Place, the one writer of the video registry, stores
// nothing but CVideoInput objects.
CVideoInput* Of(const CComPtr<IVideoInput>& p)
{
    return static_cast<CVideoInput*>(p.p);
}

} // namespace

QStringList ControllerCalls(const QString& host, LONG input)
{
    const auto p = Find(host, input);
    if (!p)
        return {};
    // A reference into the input, valid as long as p holds it. The list is copied for the caller
    // before the guard lets go.
    const State& state = Of(p)->StateOf();
    std::lock_guard guard(state->lock);
    return state->calls;
}

void ClearControllerCalls(const QString& host, LONG input)
{
    if (const auto p = Find(host, input)) {
        const State& state = Of(p)->StateOf();
        std::lock_guard guard(state->lock);
        // Empties the record only; the signal, motion and alarm states stay as they are.
        state->calls.clear();
    }
}

bool SetSignalState(const QString& host, LONG input, bool signal, bool motion, bool alarm)
{
    // p keeps the input alive through the event, even if a sink removes the host meanwhile. The
    // result says that the input exists, not that a sink was there to hear it.
    const auto p = Find(host, input);
    if (p)
        Of(p)->FireSignal(signal, motion, alarm);
    return bool(p);
}

bool FireVideoInputState(const QString& host, LONG input, LONG state)
{
    const auto p = Find(host, input);
    if (p)
        Of(p)->FireState(state);
    return bool(p);
}

int SignalSinkCount(const QString& host, LONG input)
{
    const auto p = Find(host, input);
    // 0 means a known input without sinks, -1 no such input.
    return p ? Of(p)->SignalSinks() : -1;
}

int StateSinkCount(const QString& host, LONG input)
{
    const auto p = Find(host, input);
    return p ? Of(p)->StateSinks() : -1;
}

int OpenLiveStreams(const QString& host, LONG input)
{
    // Counted from the open streams and not from the input list, so streams still held after the
    // host is removed count too. The input's own hold on its shared stream also counts: once
    // get_Stream has succeeded, the number stays at 1 or more until ConnectionEnded, even if the
    // viewer has let go.
    return Live::OpenStreams(host, input);
}

int OpenLiveAudioStreams(const QString& host, LONG input)
{
    return Live::OpenAudioStreams(host, input);
}

namespace Inputs {

// count decides how many inputs there are. With 4 inputs and 2 specs, inputs 3 and 4 get the
// defaults; with 1 input and 2 specs, the second spec goes unused. Placing a host again makes new
// inputs with fresh states and empty call records.
void Place(const QString& host, LONG count, const std::vector<VideoInputSpec>& specs)
{
    InputList inputs;
    for (LONG n = 1; n <= count; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        auto state = std::make_shared<InputState>(host, n, i < specs.size() ? specs[i] : VideoInputSpec{});
        CComPtr<IVideoInput> input;
        // Attach takes over the reference the new object starts with; a plain assignment would add
        // a second one that nobody releases.
        input.Attach(static_cast<IVideoInput*>(new CVideoInput(std::move(state))));
        inputs.push_back(input);
    }
    // The replaced inputs go here, outside the lock.
    Reg().Put(host, std::move(inputs));
}

// Unlike Place it takes no count: there are as many inputs as specs, and ++n gives the first one
// number 1.
void PlaceAudio(const QString& host, const std::vector<AudioInputSpec>& specs)
{
    AudioList inputs;
    LONG n = 0;
    for (const AudioInputSpec& spec : specs) {
        CComPtr<IAudioInput> input;
        input.Attach(static_cast<IAudioInput*>(new CAudioInput(host, ++n, spec)));
        inputs.push_back(input);
    }
    AudioReg().Put(host, std::move(inputs));
}

void Remove(const QString& host)
{
    // Inputs that a client or a collection still holds live on by their own references, but the
    // functions taking a host and number no longer find them.
    Reg().Take(host);
    AudioReg().Take(host);
}

void Clear()
{
    Reg().TakeAll();
    AudioReg().TakeAll();
}

// Only the inputs' own references are dropped. If a viewer still holds the old shared stream and
// get_Stream is called again, a second stream is made and OpenLiveStreams counts 2.
void ConnectionEnded(const QString& host)
{
    for (const auto& input : Reg().Get(host))
        Of(input)->TakeShared(); // released here, outside every lock
    for (const auto& input : AudioReg().Get(host))
        static_cast<CAudioInput*>(input.p)->TakeShared();
}

// Each call makes a new collection, but the items in it are the registered inputs themselves, so
// all clients meet the same objects.
HRESULT Collection(const QString& host, IVideoInputs** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = new CVideoInputs(Reg().Get(host));
    return S_OK;
}

HRESULT AudioCollection(const QString& host, IAudioInputs** pp)
{
    if (!pp)
        return E_POINTER;
    *pp = new CAudioInputs(AudioReg().Get(host));
    return S_OK;
}

} // namespace Inputs
} // namespace TNX::Net
