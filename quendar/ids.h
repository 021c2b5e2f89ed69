// The library's own ids: its type library (also its application id) and the class ids of its
// classes. Only the core and the proxy are creatable; the others are listed so that they are
// known by id, and register nothing.
#pragma once

#include "platform/base/guid.h"
#include "tarnix/classes.h"

namespace Quendar {

inline constexpr GUID LIBID_Quendar = vt::GuidLiteral("{B7D535E8-D36C-4B06-8917-0DFC0742E5F3}");
inline constexpr CLSID CLSID_CQuendarCore = TNX::CLSID_TavikAFileProxyCore;
inline constexpr CLSID CLSID_CReaderDeviceProxy = TNX::CLSID_TavikAFileDeviceProxy;
inline constexpr CLSID CLSID_CArchiveWriter = vt::GuidLiteral("{3DEC539E-A486-45BB-9846-849A691E86BE}");
inline constexpr CLSID CLSID_CDeviceInfo = vt::GuidLiteral("{D054C7BF-7B06-489A-989F-F239FB673407}");
inline constexpr CLSID CLSID_CMediaDatabase = vt::GuidLiteral("{8290EA3F-E0C7-4134-A620-72740CC0F014}");
inline constexpr CLSID CLSID_CEventSearchSession = vt::GuidLiteral("{C8F21F72-239B-4144-BD95-A9035D73611B}");
inline constexpr CLSID CLSID_CTrackSearchSession = vt::GuidLiteral("{02D8B333-B568-4682-AE05-A131E3F4B915}");
inline constexpr CLSID CLSID_CTimelineSearchSession = vt::GuidLiteral("{5CFF95C9-6987-4C21-9A27-D4681A9C5A8A}");
inline constexpr CLSID CLSID_CSearchResult = vt::GuidLiteral("{7830F932-7EFB-40BA-B38B-1E1FB6064269}");
inline constexpr CLSID CLSID_CTrack = vt::GuidLiteral("{1BDB1395-81EF-4CBA-A08D-4C0C2366B7DC}");

} // namespace Quendar
