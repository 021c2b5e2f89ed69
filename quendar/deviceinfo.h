// The description of the "device" behind a connected archive, as the SDK reads it.
#pragma once

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "quendar/module.h"
#include "tarnix/device.h"

namespace Quendar {

class CDeviceInfo : public CComObjectRootEx<CComMultiThreadModel>,
                    public ModuleCounted,
                    public vt::DispatchImpl<CDeviceInfo, TNX::IDeviceInfo> {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IDeviceInfo, vt::Via<IDispatch, TNX::IDeviceInfo>>;
    static const vt::DispatchTable<CDeviceInfo> kDispatchTable;

    // A string property not set is a null string; Audio is true from the start.
    HRESULT get_Name(BSTR* pValue) override;
    HRESULT get_IPAddress(BSTR* pValue) override;
    HRESULT get_MacAddress(BSTR* pValue) override;
    HRESULT get_URL(BSTR* pValue) override;
    HRESULT get_ProgID(BSTR* pValue) override;
    HRESULT get_Type(LONG* pValue) override;
    HRESULT get_SubType(LONG* pValue) override;
    HRESULT get_Description(BSTR* pValue) override;
    HRESULT get_Audio(VARIANT_BOOL* pValue) override;

    // The owner's setters; each stores a copy.
    HRESULT SetName(BSTR value);
    HRESULT SetIPAddress(BSTR value);
    HRESULT SetMacAddress(BSTR value);
    HRESULT SetURL(BSTR value);
    HRESULT SetProgID(BSTR value);
    HRESULT SetType(LONG value);
    HRESULT SetSubType(LONG value);
    HRESULT SetDescription(BSTR value);
    HRESULT SetAudio(VARIANT_BOOL value);

private:
    HRESULT GetText(const CComBSTR& field, BSTR* pValue);
    HRESULT SetText(CComBSTR& field, BSTR value);

    CComBSTR m_name;
    CComBSTR m_ipAddress;
    CComBSTR m_macAddress;
    CComBSTR m_url;
    CComBSTR m_progId;
    LONG m_type = 0;
    LONG m_subType = 0;
    CComBSTR m_description;
    VARIANT_BOOL m_audio = VARIANT_TRUE;
};

} // namespace Quendar
