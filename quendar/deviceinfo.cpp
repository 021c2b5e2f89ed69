/*
 * Holds the description of a device as strings, two numbers and an audio flag, and serves it to
 * COM clients one property at a time. The string getters go through GetText and the string setters
 * through SetText, so copying and locking sit in one place; the numbers and the flag are read and
 * written directly under the same object lock. Each call locks for itself, so two properties read
 * in turn may come from different moments. The dispatch table offers the getters alone; the
 * setters are for C++ code that holds the class itself.
 */
#include "quendar/deviceinfo.h"

namespace Quendar {

// CopyTo allocates a new string, which the caller frees, so no pointer into the field leaves the
// lock.
HRESULT CDeviceInfo::GetText(const CComBSTR& field, BSTR* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    return field.CopyTo(pValue);
}

// The copy is made before the lock is taken, so the lock covers just the move, and a failed
// allocation returns with the old text still in place. A null value skips the copy and resets the
// field to null.
HRESULT CDeviceInfo::SetText(CComBSTR& field, BSTR value)
{
    CComBSTR copy;
    if (value) {
        // Taking the length from SysStringLen keeps embedded null characters, which a
        // zero-terminated copy would cut off.
        copy.Attach(SysAllocStringLen(value, SysStringLen(value)));
        if (!copy)
            return E_OUTOFMEMORY;
    }
    ObjectLock lock(this);
    field = std::move(copy);
    return S_OK;
}

HRESULT CDeviceInfo::get_Name(BSTR* pValue)
{
    return GetText(m_name, pValue);
}
HRESULT CDeviceInfo::get_IPAddress(BSTR* pValue)
{
    return GetText(m_ipAddress, pValue);
}
HRESULT CDeviceInfo::get_MacAddress(BSTR* pValue)
{
    return GetText(m_macAddress, pValue);
}
HRESULT CDeviceInfo::get_URL(BSTR* pValue)
{
    return GetText(m_url, pValue);
}
HRESULT CDeviceInfo::get_ProgID(BSTR* pValue)
{
    return GetText(m_progId, pValue);
}
HRESULT CDeviceInfo::get_Description(BSTR* pValue)
{
    return GetText(m_description, pValue);
}

HRESULT CDeviceInfo::get_Type(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_type;
    return S_OK;
}

HRESULT CDeviceInfo::get_SubType(LONG* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_subType;
    return S_OK;
}

HRESULT CDeviceInfo::get_Audio(VARIANT_BOOL* pValue)
{
    if (!pValue)
        return E_INVALIDARG;
    ObjectLock lock(this);
    *pValue = m_audio;
    return S_OK;
}

HRESULT CDeviceInfo::SetName(BSTR value)
{
    return SetText(m_name, value);
}
HRESULT CDeviceInfo::SetIPAddress(BSTR value)
{
    return SetText(m_ipAddress, value);
}
HRESULT CDeviceInfo::SetMacAddress(BSTR value)
{
    return SetText(m_macAddress, value);
}
HRESULT CDeviceInfo::SetURL(BSTR value)
{
    return SetText(m_url, value);
}
HRESULT CDeviceInfo::SetProgID(BSTR value)
{
    return SetText(m_progId, value);
}
HRESULT CDeviceInfo::SetDescription(BSTR value)
{
    return SetText(m_description, value);
}

HRESULT CDeviceInfo::SetType(LONG value)
{
    ObjectLock lock(this);
    m_type = value;
    return S_OK;
}

HRESULT CDeviceInfo::SetSubType(LONG value)
{
    ObjectLock lock(this);
    m_subType = value;
    return S_OK;
}

HRESULT CDeviceInfo::SetAudio(VARIANT_BOOL value)
{
    ObjectLock lock(this);
    m_audio = value;
    return S_OK;
}

namespace {
using I = TNX::IDeviceInfo;
// Audio names VT_BOOL explicitly because VARIANT_BOOL is a short in C++ and cannot be told from a
// 16-bit integer by its type.
const vt::DispMember<CDeviceInfo> kDeviceInfoMembers[] = {
    {I::Dispid::Name, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Name>},
    {I::Dispid::IPAddress, u"IPAddress", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_IPAddress>},
    {I::Dispid::MacAddress, u"MacAddress", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_MacAddress>},
    {I::Dispid::URL, u"URL", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_URL>},
    {I::Dispid::ProgID, u"ProgID", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_ProgID>},
    {I::Dispid::Type, u"Type", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Type>},
    {I::Dispid::SubType, u"SubType", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_SubType>},
    {I::Dispid::Description, u"Description", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Description>},
    {I::Dispid::Audio, u"Audio", DISPATCH_PROPERTYGET, vt::DispFn<&I::get_Audio, VT_BOOL>},
};
// pValue maps to the position of the getters' one parameter; the get_ names lead to the same ids
// as the plain names.
const vt::DispName kDeviceInfoNames[] = {
    {u"pValue", 0},
    {u"get_Name", I::Dispid::Name},
    {u"get_IPAddress", I::Dispid::IPAddress},
    {u"get_MacAddress", I::Dispid::MacAddress},
    {u"get_URL", I::Dispid::URL},
    {u"get_ProgID", I::Dispid::ProgID},
    {u"get_Type", I::Dispid::Type},
    {u"get_SubType", I::Dispid::SubType},
    {u"get_Description", I::Dispid::Description},
    {u"get_Audio", I::Dispid::Audio},
};
} // namespace

const vt::DispatchTable<CDeviceInfo> CDeviceInfo::kDispatchTable{kDeviceInfoMembers, kDeviceInfoNames,
                                                                 u"Quendar.CDeviceInfo"};

} // namespace Quendar
