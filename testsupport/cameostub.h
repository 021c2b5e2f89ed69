// A tile's video control that serves nothing: every member answers E_NOTIMPL. A test's fake
// derives from it and overrides only what the code under test calls.
#pragma once

#include "platform/com/comobject.h"
#include "tarnix/cameo.h"
#include "testsupport/sdkfakes.h"

namespace vt::testing {

// Gives test fakes a concrete base, so that they need not spell out the whole of TNX::ICameo. The
// methods keep no state and touch no argument: a setter drops its value and a getter leaves the
// caller's variable as it was. E_NOTIMPL is a failure code, so code under test that checks with
// FAILED takes its error path wherever a fake has not overridden the call.
class CameoStub : public vt::UnknownImpl<TNX::ICameo> {
public:
    using OLE_COLOR = TNX::OLE_COLOR;
    VT_FAKE_NO_DISPATCH
    HRESULT get_Active(VARIANT_BOOL*) override { return E_NOTIMPL; }
    // The value is not kept, so a fake that must read back what was set has to override get_Active
    // as well.
    HRESULT put_Active(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT put_EnableContextMenu(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT put_OverlayMode(TNX::OverlayModeEnum) override { return E_NOTIMPL; }
    HRESULT put_MouseEventsEnabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT put_SnapVideoToWindow(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT put_KeepAspectRatio(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT put_BorderWidth(LONG) override { return E_NOTIMPL; }
    // OLE_COLOR is the alias declared in this class; it must name the interface's own parameter
    // type, or override fails to compile.
    HRESULT put_ActiveBorderColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_InactiveBorderColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_InfoBackColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_InfoForeColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_TextBackColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_FillColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_ForeColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_BorderColor(OLE_COLOR) override { return E_NOTIMPL; }
    HRESULT put_BackColor(OLE_COLOR) override { return E_NOTIMPL; }
    // The pointer is not even set to null, so a caller may rely on it after the failure only if it
    // initialised it. An override that returns S_OK must hand out a reference the caller can
    // release.
    HRESULT get_ObjectTracker(TNX::IObjectTracker**) override { return E_NOTIMPL; }
    // Takes no reference on the stream, so its lifetime stays with the caller.
    HRESULT SetVideoStream(IUnknown*) override { return E_NOTIMPL; }
    HRESULT get_TrackMode(LONG*) override { return E_NOTIMPL; }
    HRESULT put_TrackMode(LONG) override { return E_NOTIMPL; }
    HRESULT get_View(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_CurrentPicture(IPictureDisp**) override { return E_NOTIMPL; }
    HRESULT get_CurrentDisplayTime(TNX::ICameoDisplayTime**) override { return E_NOTIMPL; }
    HRESULT get_ImageSettings(TNX::IImageSettings**) override { return E_NOTIMPL; }
    HRESULT get_TimeZone(TNX::ITimeZoneInfo**) override { return E_NOTIMPL; }
    HRESULT get_VcaConfig(IUnknown**) override { return E_NOTIMPL; }
    // Overriding this alone yields no image, since get_Image still fails.
    HRESULT PrepareImage(LONG) override { return E_NOTIMPL; }
    HRESULT get_Image(TNX::ICameoImage**) override { return E_NOTIMPL; }
};

} // namespace vt::testing
