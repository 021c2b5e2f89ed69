// The cameo control: the SDK's video control hosted in a tile. It decodes and shows the stream it
// is given, owns the mouse over the video, and hands out what it knows of the frame on display.
#pragma once

#include "tarnix/ids.h"

// OLE picture of the frame on display; the platform's OLE layer defines it.
struct IPictureDisp;

namespace TNX {

struct ICameraController;

// A COLORREF value, 0x00BBGGRR.
using OLE_COLOR = ULONG;

// The device's time zone, reached from the control and from its information object.
struct ITimeZoneInfo : IDispatch {
    struct Dispid {
        static constexpr DISPID Bias = 1;
    };
    // Seconds east of UTC.
    virtual HRESULT get_Bias(LONG* pSeconds) = 0;

protected:
    ~ITimeZoneInfo() = default;
};

// _ICameoEvents::InformationChanged: what the stream says about itself.
struct ICameoInformation : IDispatch {
    struct Dispid {
        static constexpr DISPID CameraName = 1;
        static constexpr DISPID Flags = 2;
        static constexpr DISPID TimeZone = 3;
    };
    virtual HRESULT get_CameraName(BSTR* pValue) = 0;
    // MediaEventFlagsEnum bits of the stream's current state.
    virtual HRESULT get_Flags(ULONG* pValue) = 0;
    virtual HRESULT get_TimeZone(ITimeZoneInfo** ppTimeZone) = 0;

protected:
    ~ICameoInformation() = default;
};

// The time of the frame on display.
struct ICameoDisplayTime : IDispatch {
    struct Dispid {
        static constexpr DISPID GmtTime = 1;
        static constexpr DISPID UtcOffset = 2;
    };
    // UTC DATE; 0 or less while unknown.
    virtual HRESULT get_GmtTime(DATE* pValue) = 0;
    // The device's offset from UTC in seconds, east positive.
    virtual HRESULT get_UtcOffset(LONG* pSeconds) = 0;

protected:
    ~ICameoDisplayTime() = default;
};

// The recorded facts of the frame on display.
struct IFrameInformation : IDispatch {
    struct Dispid {
        static constexpr DISPID TimeZoneOffset = 1;
        static constexpr DISPID AuthenticationStatus = 2;
        static constexpr DISPID DeviceName = 3;
        static constexpr DISPID MacAddress = 4;
        static constexpr DISPID CameraName = 5;
        static constexpr DISPID Time = 6;
        static constexpr DISPID UniqueID = 7;
        static constexpr DISPID CompressionRatio = 8;
        static constexpr DISPID Coding = 9;
        static constexpr DISPID Flags = 10;
    };
    // Seconds east of UTC.
    virtual HRESULT get_TimeZoneOffset(LONG* pValue) = 0;
    // AuthenticityStateEnum.
    virtual HRESULT get_AuthenticationStatus(LONG* pValue) = 0;
    virtual HRESULT get_DeviceName(BSTR* pValue) = 0;
    virtual HRESULT get_MacAddress(BSTR* pValue) = 0;
    virtual HRESULT get_CameraName(BSTR* pValue) = 0;
    // UTC; 0.0 when unknown.
    virtual HRESULT get_Time(DATE* pValue) = 0;
    virtual HRESULT get_UniqueID(BSTR* pValue) = 0;
    // Compressed size over raw size.
    virtual HRESULT get_CompressionRatio(double* pValue) = 0;
    // CodingEnum.
    virtual HRESULT get_Coding(LONG* pValue) = 0;
    // MediaEventFlagsEnum bits.
    virtual HRESULT get_Flags(ULONG* pValue) = 0;

protected:
    ~IFrameInformation() = default;
};

// A still of the frame on display with its information.
struct ICameoImage : IDispatch {
    struct Dispid {
        static constexpr DISPID Picture = 1;
        static constexpr DISPID FrameInformation = 2;
        static constexpr DISPID VideoResolutionHeight = 3;
        static constexpr DISPID VideoResolutionWidth = 4;
    };
    virtual HRESULT get_Picture(IPictureDisp** ppPicture) = 0;
    virtual HRESULT get_FrameInformation(IFrameInformation** ppInformation) = 0;
    virtual HRESULT get_VideoResolutionHeight(LONG* pPixels) = 0;
    virtual HRESULT get_VideoResolutionWidth(LONG* pPixels) = 0;

protected:
    ~ICameoImage() = default;
};

// Image adjustments of the control; each of brightness, contrast and gamma has three values.
struct IImageSettings : IDispatch {
    struct Dispid {
        static constexpr DISPID SetBrightness = 1;
        static constexpr DISPID SetContrast = 2;
        static constexpr DISPID SetGamma = 3;
        static constexpr DISPID SetSharpness = 4;
    };
    virtual HRESULT SetBrightness(double v1, double v2, double v3) = 0;
    virtual HRESULT SetContrast(double v1, double v2, double v3) = 0;
    virtual HRESULT SetGamma(double v1, double v2, double v3) = 0;
    virtual HRESULT SetSharpness(double value) = 0;

protected:
    ~IImageSettings() = default;
};

// Digital zoom of a stream: centre as fractions 0..1 of the picture, factor >= 1.
struct IZoomControl : IDispatch {
    struct Dispid {
        static constexpr DISPID SetZoom = 1;
    };
    virtual HRESULT SetZoom(double centreX, double centreY, double factor) = 0;

protected:
    ~IZoomControl() = default;
};

// The view of a dewarped (fisheye) stream.
struct IDewarpControl : IDispatch {
    struct Dispid {
        static constexpr DISPID GetView = 1;
        static constexpr DISPID SetView = 2;
    };
    virtual HRESULT GetView(double* pPan, double* pTilt, double* pZoom) = 0;
    virtual HRESULT SetView(double pan, double tilt, double zoom) = 0;

protected:
    ~IDewarpControl() = default;
};

// A live stream of a camera that can be steered tells its input's camera controller through
// this; streams of recorded video do not answer it. The control's view hands the controller out.
struct ICameraStream : IUnknown {
    // S_OK and null when the camera cannot be steered.
    virtual HRESULT get_CameraController(ICameraController** ppController) = 0;

protected:
    ~ICameraStream() = default;
};

// The controls of the current stream; each is null when the stream has none.
struct ICameoView : IDispatch {
    struct Dispid {
        static constexpr DISPID CameraController = 1;
        static constexpr DISPID ZoomControl = 2;
        static constexpr DISPID DewarpControl = 3;
    };
    virtual HRESULT get_CameraController(ICameraController** ppController) = 0;
    virtual HRESULT get_ZoomControl(IZoomControl** ppZoom) = 0;
    virtual HRESULT get_DewarpControl(IDewarpControl** ppDewarp) = 0;

protected:
    ~ICameoView() = default;
};

// Tracks a moving object in the picture; reports through _IObjectTrackerEvents.
struct IObjectTracker : IDispatch {
protected:
    ~IObjectTracker() = default;
};

// ObjectLost(IDispatch*), ObjectTracked(IDispatch*), ObjectUntracked(IDispatch*),
// TrackModeChanged(LONG mode)
struct _IObjectTrackerEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID ObjectLost = 1;
        static constexpr DISPID ObjectTracked = 2;
        static constexpr DISPID ObjectUntracked = 3;
        static constexpr DISPID TrackModeChanged = 4;
    };

protected:
    ~_IObjectTrackerEvents() = default;
};

struct ICameo : IDispatch {
    struct Dispid {
        static constexpr DISPID Active = 1;
        static constexpr DISPID EnableContextMenu = 2;
        static constexpr DISPID OverlayMode = 3;
        static constexpr DISPID MouseEventsEnabled = 4;
        static constexpr DISPID SnapVideoToWindow = 5;
        static constexpr DISPID KeepAspectRatio = 6;
        static constexpr DISPID BorderWidth = 7;
        static constexpr DISPID ActiveBorderColor = 8;
        static constexpr DISPID InactiveBorderColor = 9;
        static constexpr DISPID InfoBackColor = 10;
        static constexpr DISPID InfoForeColor = 11;
        static constexpr DISPID TextBackColor = 12;
        static constexpr DISPID FillColor = 13;
        static constexpr DISPID ForeColor = 14;
        static constexpr DISPID BorderColor = 15;
        static constexpr DISPID BackColor = 16;
        static constexpr DISPID ObjectTracker = 17;
        static constexpr DISPID SetVideoStream = 18;
        static constexpr DISPID TrackMode = 19;
        static constexpr DISPID View = 20;
        static constexpr DISPID CurrentPicture = 21;
        static constexpr DISPID CurrentDisplayTime = 22;
        static constexpr DISPID ImageSettings = 23;
        static constexpr DISPID TimeZone = 24;
        static constexpr DISPID VcaConfig = 25;
        static constexpr DISPID PrepareImage = 26;
        static constexpr DISPID Image = 27;
    };
    virtual HRESULT get_Active(VARIANT_BOOL* pValue) = 0;
    virtual HRESULT put_Active(VARIANT_BOOL value) = 0;
    virtual HRESULT put_EnableContextMenu(VARIANT_BOOL value) = 0;
    virtual HRESULT put_OverlayMode(OverlayModeEnum mode) = 0;
    virtual HRESULT put_MouseEventsEnabled(VARIANT_BOOL value) = 0;
    virtual HRESULT put_SnapVideoToWindow(VARIANT_BOOL value) = 0;
    virtual HRESULT put_KeepAspectRatio(VARIANT_BOOL value) = 0;
    virtual HRESULT put_BorderWidth(LONG pixels) = 0;
    virtual HRESULT put_ActiveBorderColor(OLE_COLOR color) = 0;
    virtual HRESULT put_InactiveBorderColor(OLE_COLOR color) = 0;
    virtual HRESULT put_InfoBackColor(OLE_COLOR color) = 0;
    virtual HRESULT put_InfoForeColor(OLE_COLOR color) = 0;
    virtual HRESULT put_TextBackColor(OLE_COLOR color) = 0;
    virtual HRESULT put_FillColor(OLE_COLOR color) = 0;
    virtual HRESULT put_ForeColor(OLE_COLOR color) = 0;
    virtual HRESULT put_BorderColor(OLE_COLOR color) = 0;
    virtual HRESULT put_BackColor(OLE_COLOR color) = 0;
    virtual HRESULT get_ObjectTracker(IObjectTracker** ppTracker) = 0;
    // The stream to show, or null to blank the control.
    virtual HRESULT SetVideoStream(IUnknown* pStream) = 0;
    // 0 off; 1 the mouse steers the camera of a stream that has a controller: a press held on
    // the picture of the active control pans and tilts towards the pointer, faster the further
    // it is from the picture's centre, until the release, and the wheel zooms; 2 object
    // tracking (no tracker here: the mouse steers nothing). In mode 0, and without a
    // controller, the mouse only goes out as MouseAction.
    virtual HRESULT get_TrackMode(LONG* pValue) = 0;
    virtual HRESULT put_TrackMode(LONG value) = 0;
    // Answers ICameoView.
    virtual HRESULT get_View(IUnknown** ppView) = 0;
    // The frame on display, for freezing it.
    virtual HRESULT get_CurrentPicture(IPictureDisp** ppPicture) = 0;
    virtual HRESULT get_CurrentDisplayTime(ICameoDisplayTime** ppTime) = 0;
    virtual HRESULT get_ImageSettings(IImageSettings** ppSettings) = 0;
    virtual HRESULT get_TimeZone(ITimeZoneInfo** ppTimeZone) = 0;
    // Answers IVcaConfig (vca.h).
    virtual HRESULT get_VcaConfig(IUnknown** ppVcaConfig) = 0;
    // Takes the still that get_Image then hands out; the program passes 0.
    virtual HRESULT PrepareImage(LONG flags) = 0;
    // Null when no frame is on display.
    virtual HRESULT get_Image(ICameoImage** ppImage) = 0;

protected:
    ~ICameo() = default;
};

// MouseAction(LONG action, LONG keys, LONG point)   (CameoMouseActionEnum; point: x low word,
//                                                   y high word, client coordinates)
// VideoStatus(LONG code, LONG p1, LONG p2)          (CameoVideoStatusEnum)
// InformationChanged(IUnknown* pInformation)        (answers ICameoInformation)
// VcaStateChanged(LONG state)                       (2: the stream shown carries recorded VCA
//                                                   metadata; 0: no more)
struct _ICameoEvents : IDispatch {
    struct Dispid {
        static constexpr DISPID MouseAction = 1;
        static constexpr DISPID VideoStatus = 2;
        static constexpr DISPID InformationChanged = 3;
        static constexpr DISPID VcaStateChanged = 4;
    };

protected:
    ~_ICameoEvents() = default;
};

} // namespace TNX

#define TNX_CAMEO_INTERFACES(X)                                             \
    X(TNX::ITimeZoneInfo, "{9C6D548C-E2DA-4E60-9C61-C284EA16C56B}")         \
    X(TNX::ICameoInformation, "{C588331A-E2A1-4AAE-BE7B-F677B26C5035}")     \
    X(TNX::ICameoDisplayTime, "{01D9D3D3-9195-421F-A405-E6392ACE5920}")     \
    X(TNX::IFrameInformation, "{D2366C0A-D98A-4F6D-AE19-FB278EC7ECC4}")     \
    X(TNX::ICameoImage, "{3C57B5A3-9722-4814-8F90-2B54180AA4AF}")           \
    X(TNX::IImageSettings, "{D61F67B3-C759-4195-BEF8-D37C2AD2EA60}")        \
    X(TNX::IZoomControl, "{7B8327B6-FD26-4C65-BFD5-CD03387D8966}")          \
    X(TNX::IDewarpControl, "{78CCC41C-24BB-4096-99F7-0CE1B8A0E766}")        \
    X(TNX::ICameraStream, "{5B0E3C1D-7A44-4C2E-9F61-2D8B7E0A4C93}")         \
    X(TNX::ICameoView, "{EE25B4DB-FF4C-429D-B3A8-03EAFA49625E}")            \
    X(TNX::IObjectTracker, "{36D1DAA0-5A68-4F5D-8BFC-B2E1F3FFC1D8}")        \
    X(TNX::_IObjectTrackerEvents, "{82CDC1D9-CA59-419B-BE7E-A584A1ED7CEF}") \
    X(TNX::ICameo, "{8EE2F95E-5024-4CC2-90E5-88F61DF3E0A3}")                \
    X(TNX::_ICameoEvents, "{A161650C-5A98-47E0-B14A-93C9275A1F39}")
TNX_DEFINE_IDS(TNX_CAMEO_INTERFACES)

// The parameter types of the events above, as fired (checked in debug builds).
namespace TNX {
inline const vt::EventDeclaration kCameoEventTypes{vt::uuidof<_ICameoEvents>(),
                                                   {
                                                       {_ICameoEvents::Dispid::MouseAction, {VT_I4, VT_I4, VT_I4}},
                                                       {_ICameoEvents::Dispid::VideoStatus, {VT_I4, VT_I4, VT_I4}},
                                                       {_ICameoEvents::Dispid::InformationChanged, {VT_UNKNOWN}},
                                                       {_ICameoEvents::Dispid::VcaStateChanged, {VT_I4}},
                                                   }};
} // namespace TNX
