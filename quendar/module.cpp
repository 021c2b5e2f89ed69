#include "quendar/module.h"

#include "platform/com/comobject.h"
#include "quendar/core.h"
#include "quendar/ids.h"
#include "quendar/proxy.h"

namespace Quendar {

namespace {
// The device connector finds the plug-in by the value below DeviceProxies (ProgID -> the core's
// class id); the keys shared with other plug-ins and the application ids are never removed.
constexpr char kModuleScript[] = R"(
HKCR
{
    Yra.TavikAFile.DeviceProxy = s 'Quendar Proxy Class'
    {
        val Priority = d 2
        CLSID = s '{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}'
        CurVer = s 'Yra.TavikAFile.DeviceProxy.1'
    }
    NoRemove AppID
    {
        '%APPID%' = s 'Quendar'
        'Quendar.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
    NoRemove Yra.DeviceConnector
    {
        NoRemove DeviceProxies
        {
            val Yra.TavikAFile.DeviceProxy = s '{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}'
        }
    }
}
)";

// Both creatable classes claim the ProgID; the proxy registers last, so the ProgID ends up
// naming the proxy while DeviceProxies names the core.
#define QUENDAR_CLASS_SCRIPT(name, clsid)                                     \
    "HKCR\n"                                                                  \
    "{\n"                                                                     \
    "    Yra.TavikAFile.DeviceProxy.1 = s '" name "'\n"                       \
    "    {\n"                                                                 \
    "        CLSID = s '" clsid "'\n"                                         \
    "    }\n"                                                                 \
    "    Yra.TavikAFile.DeviceProxy = s '" name "'\n"                         \
    "    {\n"                                                                 \
    "        CLSID = s '" clsid "'\n"                                         \
    "        CurVer = s 'Yra.TavikAFile.DeviceProxy.1'\n"                     \
    "    }\n"                                                                 \
    "    NoRemove CLSID\n"                                                    \
    "    {\n"                                                                 \
    "        ForceRemove " clsid " = s '" name "'\n"                          \
    "        {\n"                                                             \
    "            ProgID = s 'Yra.TavikAFile.DeviceProxy.1'\n"                 \
    "            VersionIndependentProgID = s 'Yra.TavikAFile.DeviceProxy'\n" \
    "            Programmable\n"                                              \
    "            InprocServer32 = s '%MODULE%'\n"                             \
    "            {\n"                                                         \
    "                val ThreadingModel = s 'both'\n"                         \
    "            }\n"                                                         \
    "            val AppID = s '%APPID%'\n"                                   \
    "            TypeLib = s '{B7D535E8-D36C-4B06-8917-0DFC0742E5F3}'\n"      \
    "        }\n"                                                             \
    "    }\n"                                                                 \
    "}\n"

constexpr char kCoreScript[] = QUENDAR_CLASS_SCRIPT("CQuendarCore Object", "{2BFC6227-884E-409d-9BD7-FB91BDFEDFCB}");
constexpr char kProxyScript[] =
    QUENDAR_CLASS_SCRIPT("CReaderDeviceProxy Object", "{84A5B1FA-A334-4d9c-B35D-6D01521D97EA}");
#undef QUENDAR_CLASS_SCRIPT
} // namespace

// The core before the proxy; the other classes are listed but not creatable. Classes of the
// media database, sessions, results and streams join the list as they are built.
vt::ComModule g_module(
    {
        {CLSID_CQuendarCore, &vt::CreateComInstance<CQuendarCore>, kCoreScript},
        {CLSID_CReaderDeviceProxy, &vt::CreateComInstance<CReaderDeviceProxy>, kProxyScript},
        {CLSID_CArchiveWriter, nullptr, nullptr},
        {CLSID_CDeviceInfo, nullptr, nullptr},
        {CLSID_CMediaDatabase, nullptr, nullptr},
        {CLSID_CEventSearchSession, nullptr, nullptr},
        {CLSID_CTrackSearchSession, nullptr, nullptr},
        {CLSID_CTimelineSearchSession, nullptr, nullptr},
        {CLSID_CSearchResult, nullptr, nullptr},
        {CLSID_CTrack, nullptr, nullptr},
    },
    kModuleScript, {{QStringLiteral("APPID"), QStringLiteral("{B7D535E8-D36C-4b06-8917-0DFC0742E5F3}")}});

} // namespace Quendar
