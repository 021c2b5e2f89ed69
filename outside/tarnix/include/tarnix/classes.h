// The classes that are created by class id or ProgID, their ProgIDs, the registry keys through
// which the device connector finds its plug-ins, and the SDK's type libraries.
#pragma once

#include <string_view>

#include "tarnix/ids.h"

// X(Name, "{...}"): a tag type TNX::Name whose vt::uuidof is the class id, and TNX::CLSID_Name.
#define TNX_CLASSES(X)                                                                \
    /* the SDK's own objects */                                                       \
    X(DeviceConnector, "{17E91F1A-2363-4FA8-BF8B-D8B12AB9FA6D}")                      \
    X(PlaybackController, "{E134C3C0-677B-40E1-B267-10F3524F697F}")                   \
    X(Time64, "{D5D33E85-E01C-424F-9C61-52170D429FE5}")                               \
    X(AudioReceiver, "{8BFA3E5A-5C8D-4867-95D0-0006945B912E}")                        \
    X(MediaFileWriter, "{D8DBD7F1-A4F8-4DF1-B05F-568830EC2AF3}")                      \
    X(VcaConfigData, "{DCDBC283-F9D3-41D4-AE44-44097E7465C5}")                        \
    X(MediaFileReader, "{B6D42429-A57A-4560-9156-140DB4B80386}")                      \
    X(ArchiveFileWriter, "{566125FA-2551-43AA-AC27-F3429189714C}")                    \
    X(Cameo, "{066E244E-A861-4A06-BF74-A5CC277522CE}")                                \
    X(Log, "{EDF88EF2-4478-4B99-B994-4960974EF6F9}")                                  \
    X(LogSettings, "{9F47AAD2-1893-4C8E-A2AD-C251D021D019}")                          \
    X(Timeline, "{B0F38452-BCE7-4E51-8E60-C8FA78FC20C6}")                             \
    X(TimelineRowInfo, "{22CB43E8-8272-4F3D-81F2-902CA5DE7566}")                      \
    X(MediaItemInfo, "{27F811F0-EDD9-41E3-9274-76EFABD4644A}")                        \
    X(OpenStreamItems, "{93B0DADF-0614-4E5C-A462-AE2576EE1312}")                      \
    X(OpenMediaItems, "{073EA305-3973-4053-83E9-6351008D2C19}")                       \
    X(VideoInputs, "{EA7499DE-4FCB-4B50-B5F2-0CD6A3D75087}")                          \
    X(AudioInputs, "{D89E2C91-505F-426A-98AC-838B7733641B}")                          \
    X(Relays, "{BCF775B2-AB9F-47B7-AB5B-2F1F54CF7AA6}")                               \
    X(AlarmInputs, "{BD785730-0D6E-4DA0-826E-0115903B3792}")                          \
    X(AudioOutputs, "{35BA097C-4828-42C2-B21B-1B87DDFC9E12}")                         \
    X(VideoOutputs, "{5A10B725-10FB-4437-AABE-1941D6B967FE}")                         \
    /* the SDK's own device proxies, chosen by ProgID */                              \
    X(HeskDeviceProxy, "{BD459C19-359F-432D-BD1A-CFC6EF940212}")                      \
    X(FenwoDeviceProxy, "{3A42F40E-5F4F-4794-A1A8-0B9AD3A97D40}")                     \
    X(TavikADeviceProxy, "{7E073F73-4B3C-435D-B2D7-284E26083D5A}")                    \
    X(TavikBDeviceProxy, "{B052024E-E421-4131-9978-85379DF90B12}")                    \
    X(TavikEDeviceProxy, "{713A5394-4B3B-4ABB-99C4-7EFC7DD96818}")                    \
    X(KeltaDeviceProxy, "{9A729E5A-B5B3-4FDD-9341-2BA4C11D88C6}")                     \
    /* plug-in classes the SDK creates: the export-archive proxy's core and proxy, */ \
    /* and the IP replay proxy's data stream; the plug-ins register these ids */      \
    X(TavikAFileProxyCore, "{2BFC6227-884E-409D-9BD7-FB91BDFEDFCB}")                  \
    X(TavikAFileDeviceProxy, "{84A5B1FA-A334-4D9C-B35D-6D01521D97EA}")                \
    X(KeltaDataStream, "{EFAB62D2-13D6-42CB-B340-44AEF3F90CD8}")

// X(progId, ClassName): what CLSIDFromProgID must answer.
#define TNX_PROGIDS(X)                                        \
    X(u"Yra.DeviceConnector", DeviceConnector)                \
    X(u"Yra.Hesk.DeviceProxy", HeskDeviceProxy)               \
    X(u"Yra.Fenwo.DeviceProxy", FenwoDeviceProxy)             \
    X(u"Yra.TavikA.DeviceProxy", TavikADeviceProxy)           \
    X(u"Yra.TavikB.DeviceProxy", TavikBDeviceProxy)           \
    X(u"Yra.TavikE.DeviceProxy", TavikEDeviceProxy)           \
    X(u"Yra.Kelta.DeviceProxy", KeltaDeviceProxy)             \
    X(u"Yra.TavikAFile.DeviceProxy", TavikAFileDeviceProxy)   \
    X(u"Yra.TavikAFile.DeviceProxy.1", TavikAFileDeviceProxy) \
    X(u"Kelta_QRN.KeltaDataStream", KeltaDataStream)          \
    X(u"Kelta_QRN.KeltaDataStream.1", KeltaDataStream)

// X(progId, CoreClassName): the values under HKEY_CLASSES_ROOT\Yra.DeviceConnector\DeviceProxies
// of the plug-ins this system builds; the connector starts a plug-in's core (IOpenQRNCore) before
// it creates the plug-in's first proxy by the ProgID.
#define TNX_DEVICE_PROXY_PLUGINS(X) X(u"Yra.TavikAFile.DeviceProxy", TavikAFileProxyCore)

// X(Name, "{...}"): type libraries named by registrations; TNX::LIBID_Name.
#define TNX_LIBRARIES(X)                                       \
    X(TarnixLibrary, "{69FF0FD3-FF5F-4D7E-BF13-9737EB4D1A54}") \
    X(DataStreamLibrary, "{157E83C8-70E4-4797-847C-5ADCA62A8797}")

namespace TNX {
TNX_CLASSES(TNX_DECLARE_CLASS_ENTRY)
} // namespace TNX

TNX_CLASSES(TNX_DEFINE_CLASS_ID_ENTRY)

namespace TNX {

TNX_CLASSES(TNX_DEFINE_CLSID_CONSTANT_ENTRY)

#define TNX_DEFINE_LIBID_ENTRY(Name, text) inline constexpr GUID LIBID_##Name = vt::GuidLiteral(text);
TNX_LIBRARIES(TNX_DEFINE_LIBID_ENTRY)
#undef TNX_DEFINE_LIBID_ENTRY

// The version-independent ProgID of each class that has one.
inline constexpr std::u16string_view PROGID_DeviceConnector = u"Yra.DeviceConnector";
inline constexpr std::u16string_view PROGID_HeskDeviceProxy = u"Yra.Hesk.DeviceProxy";
inline constexpr std::u16string_view PROGID_FenwoDeviceProxy = u"Yra.Fenwo.DeviceProxy";
inline constexpr std::u16string_view PROGID_TavikADeviceProxy = u"Yra.TavikA.DeviceProxy";
inline constexpr std::u16string_view PROGID_TavikBDeviceProxy = u"Yra.TavikB.DeviceProxy";
inline constexpr std::u16string_view PROGID_TavikEDeviceProxy = u"Yra.TavikE.DeviceProxy";
inline constexpr std::u16string_view PROGID_KeltaDeviceProxy = u"Yra.Kelta.DeviceProxy";
inline constexpr std::u16string_view PROGID_TavikAFileDeviceProxy = u"Yra.TavikAFile.DeviceProxy";
inline constexpr std::u16string_view PROGID_KeltaDataStream = u"Kelta_QRN.KeltaDataStream";

// Registry layout under HKEY_CLASSES_ROOT.
inline constexpr std::u16string_view REGKEY_DeviceConnector = u"Yra.DeviceConnector";
inline constexpr std::u16string_view REGKEY_DeviceProxies = u"DeviceProxies";
// DWORD value in a plug-in's ProgID key (the export-archive proxy registers 2).
inline constexpr std::u16string_view REGVAL_Priority = u"Priority";

struct ProgIdEntry {
    std::u16string_view progId;
    CLSID clsid;
};

#define TNX_PROGID_ENTRY(progId, Name) ProgIdEntry{progId, CLSID_##Name},
inline constexpr ProgIdEntry kProgIds[] = {TNX_PROGIDS(TNX_PROGID_ENTRY)};
inline constexpr ProgIdEntry kDeviceProxyPlugins[] = {TNX_DEVICE_PROXY_PLUGINS(TNX_PROGID_ENTRY)};
#undef TNX_PROGID_ENTRY

} // namespace TNX
