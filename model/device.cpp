/*
 * Classifies devices by numeric type code or URL scheme, implements the model's fallback device
 * record, and holds the process-wide device layer pointer. The type tests overlap, so one code can
 * pass several: 248 is both a recording manager and an IP device. The record's counts and
 * preferred streams live in memory only.
 */
#include "model/device.h"

#include <atomic>

namespace {
// Not owned: installing another layer replaces the pointer without deleting the former one.
std::atomic<IDeviceLayer*> g_pDeviceLayer{nullptr};
}

bool IsRecorderFamilyType(int typeCode)
{
    return typeCode >= 1536 && typeCode <= 1541;
}

bool IsRecordingServerType(int typeCode)
{
    return typeCode == 768 || typeCode == 769;
}

bool IsRecordingManagerType(int typeCode)
{
    return typeCode == 248 || typeCode == 249 || typeCode == 252;
}

bool IsPrimaryRecorderType(int typeCode)
{
    // 0x600 is 1536 and 0x601 is 1537, so both also pass IsRecorderFamilyType.
    return typeCode == 0x600 || typeCode == 0x601;
}

bool IsIpDeviceType(int typeCode)
{
    return (typeCode >= 1 && typeCode <= 254) || (typeCode >= 258 && typeCode <= 527) || typeCode == 784;
}

bool IsDewarpingType(int typeCode)
{
    return typeCode == 0x85 || typeCode == 0x86;
}

bool IsHttpDevice(const IDevice& device)
{
    const QString scheme = device.GetAddressRecord().m_strScheme.toLower();
    return scheme == u"http" || scheme == u"https";
}

CModelDevice::CModelDevice(IAttributeStore* store, const CUri& url, const QString& identifier, const QString& name,
                           const QString& mac, int typeCode)
    : CSystemObject(store, url.GetBaseUrl(), name), m_url(url), m_strIdentifier(identifier), m_strMac(mac),
      m_nTypeCode(typeCode)
{
}

int CModelDevice::GetItemCount(int kind) const
{
    // The bounds match m_nCounts; an unknown kind counts as 0.
    return kind >= 0 && kind < 3 ? m_nCounts[kind] : 0;
}

void CModelDevice::SetItemCount(int kind, int count)
{
    if (kind >= 0 && kind < 3)
        m_nCounts[kind] = count;
}

void CModelDevice::SetPreferredStream(int input, int stream)
{
    m_preferredStreams[input] = stream;
}

int CModelDevice::GetPreferredStream(int input) const
{
    // find, unlike operator[], adds no entry for an unset input, which reads as stream 0.
    const auto it = m_preferredStreams.find(input);
    return it == m_preferredStreams.end() ? 0 : it->second;
}

bool CModelDevice::IsRecorderOrWithoutInputs() const
{
    // Counts start at 0, so this is true until SetItemCount gives a video input count.
    return IsRecorderFamilyType(m_nTypeCode) || m_nCounts[kItemVideoInput] == 0;
}

void SetDeviceLayer(IDeviceLayer* layer)
{
    g_pDeviceLayer.store(layer);
}

IDeviceLayer* GetDeviceLayer()
{
    return g_pDeviceLayer.load();
}
