// The stream's camera controls as a test gives them to a tile: a video control that is the SDK's
// own (it decodes and shows the stream) but whose view hands out a recording camera controller,
// a dewarp control and image settings. The dewarp control steers the SDK control's zoom (pan and
// tilt move the centre, zoom magnifies), so a dewarped view changes the picture on display the
// way a plain crop of the picture would. A video input of a camera records the commands a tile
// sends it.
#pragma once

#include <string>
#include <vector>

#include "cameo/cameo.h"
#include "model/videoinputsettings.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/ui/atlhost.h"
#include "sdkaccess/deviceio.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/io.h"
#include "testsupport/sdkfakes.h"

namespace ptzfakes {

// Parts are separated by one space, and none is written while the result is still empty, so the
// text has no leading space: Join({"Sharpness", "0.5"}) gives "Sharpness 0.5".
inline std::string Join(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& p : parts)
        s += (s.empty() ? "" : " ") + p;
    return s;
}
// Turns a call into one line of text that a test can compare: Call("PTZ", 10, 0, -5, 1) gives "PTZ
// 10 0 -5 1". It suits whole numbers; std::to_string writes a double with six decimals, which is
// why the image settings format their values themselves.
template <class... T> std::string Call(const char* name, T... values)
{
    return Join({name, std::to_string(values)...});
}

// Every call of the controller, its auxiliary commands and the image settings, in order.
struct Log {
    // One entry per call in order of arrival, across the objects that share the log. Fetching
    // auxiliary command 5 and switching it on leaves "Item 5" and then "Activate 5 1".
    std::vector<std::string> calls;
    void Clear() { calls.clear(); }
};

// One numbered command, made anew by AuxCommands::get_Item at each request. It refers to the log
// without owning it, so the log has to outlive each command a tile still holds.
class AuxCommand final : public vt::UnknownImpl<TNX::IAuxCommand, vt::Via<IDispatch, TNX::IAuxCommand>> {
public:
    AuxCommand(Log& log, int number) : m_log(log), m_number(number) {}
    VT_FAKE_NO_DISPATCH
    HRESULT Activate(VARIANT_BOOL on) override
    {
        // VARIANT_TRUE is -1, so the flag is reduced to 1 or 0 before it is written; any value
        // other than VARIANT_FALSE counts as on.
        m_log.calls.push_back(Call("Activate", m_number, on != VARIANT_FALSE ? 1 : 0));
        return S_OK;
    }

private:
    Log& m_log;
    int m_number;
};

// Keeps no commands of its own: each request makes a new one that writes to the same log as this
// collection.
class AuxCommands final : public vt::UnknownImpl<TNX::IAuxCommands, vt::Via<IDispatch, TNX::IAuxCommands>> {
public:
    explicit AuxCommands(Log& log) : m_log(log) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* p) override { return *p = 1000, S_OK; }
    // The number is not compared with get_Count. Another variant type, VT_I4 included, gets
    // E_INVALIDARG and a null pointer and leaves no entry in the log.
    HRESULT get_Item(VARIANT index, TNX::IAuxCommand** pp) override
    {
        // The collection is asked with a 16-bit number.
        if (index.vt != VT_I2)
            return *pp = nullptr, E_INVALIDARG;
        // The fetch is logged by itself, so a test can tell a command that was only looked up from
        // one that was also activated.
        m_log.calls.push_back(Call("Item", static_cast<int>(index.iVal)));
        *pp = new AuxCommand(m_log, index.iVal);
        return S_OK;
    }

private:
    Log& m_log;
};

// Holds a copy of the value from the moment it was fetched. A test that changes
// Controller::capabilities later reaches only the objects fetched after that.
class Capabilities final
    : public vt::UnknownImpl<TNX::ICameraCapabilities, vt::Via<IDispatch, TNX::ICameraCapabilities>> {
public:
    explicit Capabilities(SHORT value) : m_value(value) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Value(SHORT* p) override { return *p = m_value, S_OK; }

private:
    SHORT m_value;
};

// The camera controller of the stream; answers the third version only when `third` is set.
using ControllerBase =
    vt::UnknownImpl<TNX::ICameraController, vt::Via<IDispatch, TNX::ICameraController>, TNX::ICameraController2>;
// StreamControls owns the one instance and each View hands out references to it. The public fields
// are read at the time of each call, so a test can change them while a tile already holds the
// controller.
class Controller final : public ControllerBase {
public:
    explicit Controller(Log& log) : m_log(log) {}
    VT_FAKE_NO_DISPATCH
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // The refusal has to come before the base is asked, because ICameraController2 is among
        // the interfaces the base was given and it would answer the query. The pointer is nulled,
        // as COM demands of a failed query.
        if (riid == vt::uuidof<TNX::ICameraController2>() && !third)
            return *ppv = nullptr, E_NOINTERFACE;
        return ControllerBase::QueryInterface(riid, ppv);
    }
    HRESULT SetController(BSTR, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT get_IsControllable(VARIANT_BOOL* p) override { return *p = VARIANT_TRUE, S_OK; }
    // The values are logged as they come, in argument order and without clamping.
    HRESULT PTZ(LONG pan, LONG tilt, LONG zoom, LONG mode) override
    {
        return Record(
            Call("PTZ", static_cast<int>(pan), static_cast<int>(tilt), static_cast<int>(zoom), static_cast<int>(mode)));
    }
    HRESULT Iris(LONG speed) override { return Record(Call("Iris", static_cast<int>(speed))); }
    HRESULT Focus(LONG speed) override { return Record(Call("Focus", static_cast<int>(speed))); }
    HRESULT SetPreset(LONG n) override { return Record(Call("SetPreset", static_cast<int>(n))); }
    HRESULT GotoPreset(LONG n) override { return Record(Call("GotoPreset", static_cast<int>(n))); }
    // Each request makes a new collection and passes its first reference to the caller. Its
    // entries land in this controller's log, in sequence with the movement commands.
    HRESULT get_AuxCommands(TNX::IAuxCommands** pp) override
    {
        *pp = new AuxCommands(m_log);
        return S_OK;
    }
    HRESULT get_Capabilities(TNX::ICameraCapabilities** pp) override
    {
        *pp = new Capabilities(capabilities);
        return S_OK;
    }
    // Does not use Record, since the test chooses the result here. The command is logged even when
    // sendResult is a failure, so a test sees the attempt as well as what the tile does after it.
    HRESULT SendCommand(LONG code, TNX::CameraFunctionCommand command) override
    {
        m_log.calls.push_back(Call("SendCommand", static_cast<int>(code), static_cast<int>(command)));
        return sendResult;
    }

    // A SHORT of -1 has all sixteen bits set, so a caller that tests single bits finds each of
    // them present until the test sets another value.
    SHORT capabilities = -1;
    // Has to be set before the tile queries for ICameraController2; a tile that was refused learns
    // of a change only when it asks again.
    bool third = false;
    HRESULT sendResult = S_OK;

private:
    // The common ending of the commands that succeed here whatever their values are.
    HRESULT Record(std::string call)
    {
        m_log.calls.push_back(std::move(call));
        return S_OK;
    }
    Log& m_log;
};

// Pan and tilt from -1 to 1 move the centre across the picture, zoom magnifies.
class DewarpControl final : public vt::UnknownImpl<TNX::IDewarpControl, vt::Via<IDispatch, TNX::IDewarpControl>> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT GetView(double* pan, double* tilt, double* zoom) override
    {
        *pan = m_pan, *tilt = m_tilt, *zoom = m_zoom;
        return S_OK;
    }
    // Stores the view and passes it on to the lens. A refused view changes nothing: GetView goes
    // on answering the last accepted one, and neither the count nor the picture moves.
    HRESULT SetView(double pan, double tilt, double zoom) override
    {
        // A zoom of 1 is the smallest accepted; 0.9 is refused in the same way as any view while
        // `refuse` is set.
        if (refuse || zoom < 1)
            return E_INVALIDARG;
        m_pan = pan, m_tilt = tilt, m_zoom = zoom;
        // Counts accepted views, before the lens is asked, so a view whose SetZoom fails is
        // counted too.
        ++sets;
        // The lens wants the centre as a fraction of the picture from 0 to 1, hence the halving
        // and the shift: pan 0.5 becomes 0.75, tilt -1 becomes 0, and 0 is the middle. Without a
        // lens the view is just stored, and the lens is filled in when View::get_DewarpControl
        // runs.
        return lens ? lens->SetZoom(0.5 + pan / 2, 0.5 + tilt / 2, zoom) : S_OK;
    }
    // The SDK control's zoom, which shows the view.
    CComPtr<TNX::IZoomControl> lens;
    // Makes SetView fail while GetView still answers, for a tile whose dewarp control rejects a
    // move.
    bool refuse = false;
    int sets = 0;

private:
    // The starting view is the centre at zoom 1, which SetView would accept as well.
    double m_pan = 0, m_tilt = 0, m_zoom = 1;
};

// Only records: nothing here reaches the SDK, so a changed setting shows in the log and not in the
// picture.
class ImageSettings final : public vt::UnknownImpl<TNX::IImageSettings, vt::Via<IDispatch, TNX::IImageSettings>> {
public:
    explicit ImageSettings(Log& log) : m_log(log) {}
    VT_FAKE_NO_DISPATCH
    HRESULT SetBrightness(double a, double b, double c) override { return Record("Brightness", a, b, c); }
    HRESULT SetContrast(double a, double b, double c) override { return Record("Contrast", a, b, c); }
    HRESULT SetGamma(double a, double b, double c) override { return Record("Gamma", a, b, c); }
    // Sharpness has a single value, so it is written directly and not through Record, which takes
    // three.
    HRESULT SetSharpness(double v) override
    {
        m_log.calls.push_back(Join({"Sharpness", Text(v)}));
        return S_OK;
    }

private:
    // QString::number keeps up to six significant digits and drops trailing zeros: 0.5 is logged
    // as "0.5", where std::to_string would give "0.500000".
    static std::string Text(double v) { return QString::number(v).toStdString(); }
    // The values keep their order: SetGamma(1, 0.5, 2) is logged as "Gamma 1 0.5 2".
    HRESULT Record(const char* name, double a, double b, double c)
    {
        m_log.calls.push_back(Join({name, Text(a), Text(b), Text(c)}));
        return S_OK;
    }
    Log& m_log;
};

// What the stream offers; the test's, alive while its tiles are.
struct StreamControls {
    // Camera commands go to `controls` and image settings to `image`, so the two can be checked
    // apart. Both are declared before the objects that refer to them: members are destroyed in
    // reverse order, so the logs still exist while those objects are released.
    Log controls, image;
    CComPtr<Controller> controller;
    CComPtr<DewarpControl> dewarp;
    CComPtr<ImageSettings> settings;
    // A fisheye stream offers its dewarp control and no digital zoom.
    bool fisheye = false;
    // When false, the view answers S_OK with a null controller, so the tile has to check the
    // pointer and not just the result.
    bool withController = true;
    // The objects made here keep references to this struct's logs. A copy of the struct would
    // share them and its own logs would stay empty, so pass it by reference.
    StreamControls()
    {
        // Attach takes over the reference the new object is born with. Plain assignment would add
        // a second one that nobody releases.
        controller.Attach(new Controller(controls));
        dewarp.Attach(new DewarpControl);
        settings.Attach(new ImageSettings(image));
    }
};

// Made anew for each Cameo::get_View and without lasting state of its own: flags and objects live
// in StreamControls, so a flag changed by the test also holds for views already handed out.
class View final : public vt::UnknownImpl<TNX::ICameoView, vt::Via<IDispatch, TNX::ICameoView>> {
public:
    View(StreamControls& controls, TNX::ICameoView* sdk) : m_controls(controls), m_sdk(sdk) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_CameraController(TNX::ICameraController** pp) override
    {
        *pp = m_controls.withController ? m_controls.controller.p : nullptr;
        // The caller gets a reference of its own to release, beside the one StreamControls keeps.
        if (*pp)
            (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_ZoomControl(TNX::IZoomControl** pp) override
    {
        // Null with S_OK tells the tile that there is no digital zoom, which is not an error. The
        // SDK's zoom still exists behind m_sdk, and the dewarp control works through it.
        if (m_controls.fisheye)
            return *pp = nullptr, S_OK;
        return m_sdk->get_ZoomControl(pp);
    }
    HRESULT get_DewarpControl(TNX::IDewarpControl** pp) override
    {
        *pp = nullptr;
        // The opposite of get_ZoomControl: a stream offers either the zoom or the dewarp control,
        // depending on `fisheye`.
        if (!m_controls.fisheye)
            return S_OK;
        m_sdk->get_ZoomControl(&m_controls.dewarp->lens.p);
        *pp = m_controls.dewarp;
        (*pp)->AddRef();
        return S_OK;
    }

private:
    StreamControls& m_controls;
    // Keeps the SDK's view alive for as long as the tile holds this one.
    CComPtr<TNX::ICameoView> m_sdk;
};

// The SDK's control with the test's stream controls.
using CameoBase =
    vt::UnknownImpl<TNX::ICameo, vt::Via<IDispatch, TNX::ICameo>, IConnectionPointContainer, vt::IHostedControl>;
// Three calls are treated specially: put_TrackMode is recorded, get_View is wrapped and
// get_ImageSettings is answered from the test's controls. The others go to the SDK's control
// unchanged. Init has to succeed first, since it fills the pointers they are forwarded through.
class Cameo final : public CameoBase {
public:
    explicit Cameo(StreamControls& controls) : m_controls(controls) {}
    HRESULT Init()
    {
        // Asks the SDK's function for the control and does not activate the class, because
        // CameoClass has taken over the class id and activation would lead back to this fake.
        HRESULT hr = TNX::Video::CreateCameo(vt::uuidof<TNX::ICameo>(), reinterpret_cast<void**>(&m_sdk.p));
        if (SUCCEEDED(hr))
            hr = m_sdk->QueryInterface(&m_points.p);
        if (SUCCEEDED(hr))
            hr = m_sdk->QueryInterface(&m_host.p);
        return hr;
    }
    VT_FAKE_NO_DISPATCH
    // The control fires its events to whoever advises here.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** pp) override { return m_points->EnumConnectionPoints(pp); }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override
    {
        return m_points->FindConnectionPoint(riid, pp);
    }
    HRESULT SetSite(HWND site) override { return m_host->SetSite(site); }

    HRESULT get_Active(VARIANT_BOOL* p) override { return m_sdk->get_Active(p); }
    HRESULT put_Active(VARIANT_BOOL v) override { return m_sdk->put_Active(v); }
    HRESULT put_EnableContextMenu(VARIANT_BOOL v) override { return m_sdk->put_EnableContextMenu(v); }
    HRESULT put_OverlayMode(TNX::OverlayModeEnum m) override { return m_sdk->put_OverlayMode(m); }
    HRESULT put_MouseEventsEnabled(VARIANT_BOOL v) override { return m_sdk->put_MouseEventsEnabled(v); }
    HRESULT put_SnapVideoToWindow(VARIANT_BOOL v) override { return m_sdk->put_SnapVideoToWindow(v); }
    HRESULT put_KeepAspectRatio(VARIANT_BOOL v) override { return m_sdk->put_KeepAspectRatio(v); }
    HRESULT put_BorderWidth(LONG v) override { return m_sdk->put_BorderWidth(v); }
    HRESULT put_ActiveBorderColor(TNX::OLE_COLOR c) override { return m_sdk->put_ActiveBorderColor(c); }
    HRESULT put_InactiveBorderColor(TNX::OLE_COLOR c) override { return m_sdk->put_InactiveBorderColor(c); }
    HRESULT put_InfoBackColor(TNX::OLE_COLOR c) override { return m_sdk->put_InfoBackColor(c); }
    HRESULT put_InfoForeColor(TNX::OLE_COLOR c) override { return m_sdk->put_InfoForeColor(c); }
    HRESULT put_TextBackColor(TNX::OLE_COLOR c) override { return m_sdk->put_TextBackColor(c); }
    HRESULT put_FillColor(TNX::OLE_COLOR c) override { return m_sdk->put_FillColor(c); }
    HRESULT put_ForeColor(TNX::OLE_COLOR c) override { return m_sdk->put_ForeColor(c); }
    HRESULT put_BorderColor(TNX::OLE_COLOR c) override { return m_sdk->put_BorderColor(c); }
    HRESULT put_BackColor(TNX::OLE_COLOR c) override { return m_sdk->put_BackColor(c); }
    HRESULT get_ObjectTracker(TNX::IObjectTracker** pp) override { return m_sdk->get_ObjectTracker(pp); }
    HRESULT SetVideoStream(IUnknown* stream) override { return m_sdk->SetVideoStream(stream); }
    HRESULT get_TrackMode(LONG* p) override { return m_sdk->get_TrackMode(p); }
    HRESULT put_TrackMode(LONG v) override
    {
        // Noted before the SDK's control is asked, so a mode it refuses is in the list too.
        trackModes.push_back(v);
        return m_sdk->put_TrackMode(v);
    }
    // Two calls give two different View objects, yet both lead to the same StreamControls, so the
    // controller and the dewarp control behind them are the same.
    HRESULT get_View(IUnknown** pp) override
    {
        CComPtr<IUnknown> unk;
        CComPtr<TNX::ICameoView> sdk;
        HRESULT hr = m_sdk->get_View(&unk.p);
        if (SUCCEEDED(hr))
            hr = unk->QueryInterface(&sdk.p);
        // Nothing has been made yet at this point, so a failure of the SDK's view is passed on
        // with a null pointer.
        if (FAILED(hr))
            return *pp = nullptr, hr;
        auto* view = new View(m_controls, sdk); // born with its one reference
        // The query takes the caller's reference and the Release drops the one from birth. On
        // success the caller is the sole owner; if the query fails, the Release destroys the view.
        hr = view->QueryInterface(pp);
        view->Release();
        return hr;
    }
    HRESULT get_CurrentPicture(IPictureDisp** pp) override { return m_sdk->get_CurrentPicture(pp); }
    HRESULT get_CurrentDisplayTime(TNX::ICameoDisplayTime** pp) override { return m_sdk->get_CurrentDisplayTime(pp); }
    // Each control made with these StreamControls hands out the same settings object, so their
    // changes end up in one log.
    HRESULT get_ImageSettings(TNX::IImageSettings** pp) override
    {
        *pp = m_controls.settings;
        (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_TimeZone(TNX::ITimeZoneInfo** pp) override { return m_sdk->get_TimeZone(pp); }
    HRESULT get_VcaConfig(IUnknown** pp) override { return m_sdk->get_VcaConfig(pp); }
    HRESULT PrepareImage(LONG flags) override { return m_sdk->PrepareImage(flags); }
    HRESULT get_Image(TNX::ICameoImage** pp) override { return m_sdk->get_Image(pp); }

    // Every track mode the tile put.
    std::vector<LONG> trackModes;

private:
    StreamControls& m_controls;
    CComPtr<TNX::ICameo> m_sdk;
    // This and m_host are further interfaces of the object in m_sdk, queried once in Init so that
    // the forwarding calls need no query of their own.
    CComPtr<IConnectionPointContainer> m_points;
    CComPtr<vt::IHostedControl> m_host;
};

// Shadows the SDK's control class while it lives; the controls go to every control made.
class CameoClass {
public:
    // The factory keeps a reference to the controls and a pointer to this object, so the controls
    // must outlive it and it must stay where it was built.
    explicit CameoClass(StreamControls& controls)
        : m_registration(vt::uuidof<TNX::Cameo>(), [&controls, this](REFIID riid, void** ppv) {
              CComPtr<Cameo> cameo;
              cameo.Attach(new Cameo(controls));
              const HRESULT hr = cameo->Init();
              // A control that could not be set up is freed by its smart pointer on return, and
              // `last` still names the one made before.
              if (FAILED(hr))
                  return *ppv = nullptr, hr;
              last = cameo;
              return cameo->QueryInterface(riid, ppv);
          })
    {
    }
    // Holds a reference of its own, so a test can still read the newest control's trackModes after
    // the tile has let go of it.
    CComPtr<Cameo> last;

private:
    // Declared after `last` and therefore destroyed before it, so the factory is unregistered
    // while the member it writes to still exists.
    vt::ClassRegistration m_registration;
};

// The system's video input of the camera: records what the tile asks of it.
class Input final : public ISDKVideoInput {
public:
    // Observers are not kept, so nothing announces a change of the fields below; the tile learns
    // of it when it next asks.
    void AttachObserver(ISDKVideoInputEvents*) override {}
    void DetachObserver(ISDKVideoInputEvents*) override {}
    ISDKDeviceProxy* GetDevice() override { return nullptr; }
    void SetMotion(bool) override {}
    void SetAlarm(bool) override {}
    void SetVideoLoss(bool) override {}
    void SetExtraStateA(bool) override {}
    void SetExtraStateB(bool) override {}
    void SetExtendedState(bool) override {}
    bool GetIsControllable(int) override { return controllable; }
    bool GetIsPtzControlAllowed(int) override { return true; }
    bool GetIsPositionAllowed(int) override { return true; }
    bool GetIsControlAllowed(int) override { return true; }
    bool GetIsConnected() const override { return true; }
    int GetPhysicalNumber() const override { return 1; }
    int GetIndex() const override { return 1; }
    const QString& GetName() const override { return m_name; }
    bool GetMotion() const override { return false; }
    bool GetVideoLoss() const override { return false; }
    bool GetExtraStateA() const override { return false; }
    bool GetExtraStateB() const override { return false; }
    bool GetAlarm() const override { return false; }
    bool GetExtendedState() const override { return extended; }
    IUnknown* GetIUnknown() override { return nullptr; }
    int GetInputValue() const override { return 0; }
    void Aux(std::int16_t command, bool activate) override { calls.push_back(Call("Aux", command, activate ? 1 : 0)); }
    void SetPreposition(std::int32_t n) override { calls.push_back(Call("SetPreposition", n)); }
    void ActivatePreset(std::int32_t n) override { calls.push_back(Call("ActivatePreset", n)); }
    void MovePtz(int pan, int tilt, int zoom) override { calls.push_back(Call("MovePtz", pan, tilt, zoom)); }
    void ExecutePtzCommand(int command, std::int16_t speed) override
    {
        calls.push_back(Call("ExecutePtzCommand", command, speed));
    }
    // Has no values, so the bare name is the whole entry.
    void StopPtz() override { calls.push_back("StopPtz"); }
    int GetLiveStream() const override { return 0; }
    int GetDefaultPort() const override { return 1; }
    int GetPortCount() const override { return 1; }
    IVideoInputSettings* GetSettings() override { return settings; }
    // Creates nothing: it answers the same pointer as GetSettings, null included.
    IVideoInputSettings* GetOrCreateSettings() override { return settings; }
    bool IsZemtraPort(int) const override { return false; }
    bool HasZemtraPort() const override { return false; }
    int GetDeviceType() const override { return 0x300; }

    // One mode at a time counts as handled. With the default of 0 that is mode 0.
    bool HandlesStreamMode(int mode) override { return handledMode == mode; }
    QChar GetProtocolLetter() override { return protocol; }
    int GetImageSettingsGroups(bool) override { return groups; }

    // Apart from the logs of StreamControls, so a test can tell whether a command went through the
    // input or through the stream's camera controller.
    std::vector<std::string> calls;
    bool controllable = true;
    bool extended = false;
    int handledMode = 0;
    QChar protocol;
    int groups = kImageGroupAdjustments | kImageGroupSharpness;
    // Not owned: the test sets it and keeps the object alive while the tile may ask for it.
    IVideoInputSettings* settings = nullptr;

private:
    // A member because GetName returns a reference, which needs a string that lives as long as the
    // input.
    QString m_name = QStringLiteral("Gate");
};

} // namespace ptzfakes
