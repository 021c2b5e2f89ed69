/*
 * Implements value identifiers that can be copied, compared and used as sorted keys. Equality and
 * ordering look at the same four fields, device, number, type and stream, so two identifiers of
 * which neither is less are equal. A field added to one comparison must be added to the other.
 */
#include "common/cameraid.h"

#include <string_view>

namespace {

// Views the string's own units without copying, so the string must outlive the view unchanged.
std::u16string_view Units(const QString& s)
{
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

} // namespace

CDeviceItem::CDeviceItem(QStringView device, ULONG number, LONG data)
    : m_device(device.toString()), m_number(number), m_data(data)
{
}

CDeviceItem& CDeviceItem::operator=(const CDeviceItem& other)
{
    if (this != &other) {
        m_device = other.m_device;
        m_number = other.m_number;
    }
    return *this;
}

LPCWSTR CDeviceItem::GetDevice() const
{
    return reinterpret_cast<LPCWSTR>(m_device.utf16());
}

void CDeviceItem::SetDevice(LPCWSTR)
{
}

CameraId::CameraId() : CDeviceItem(QStringView(), 0, 0)
{
}

// Construction carries the data word over, unlike assignment: a copy of an item with data 7 has 7,
// while an item with data 3 assigned from it keeps 3.
CameraId::CameraId(const CameraId& other)
    : CDeviceItem(other.m_device, other.m_number, other.m_data), m_type(other.m_type), m_stream(other.m_stream)
{
}

CameraId::CameraId(QStringView device, ULONG number, LONG type, LONG stream)
    : CDeviceItem(device, number, 0), m_type(type), m_stream(stream)
{
}

CameraId::CameraId(QStringView device) : CDeviceItem(device, 0, 0), m_type(typeDevice)
{
}

// Copies everything first, the data word included, then replaces the one field.
CameraId::CameraId(const CameraId& other, LONG stream) : CameraId(other)
{
    m_stream = stream;
}

CameraId::CameraId(const CameraId& other, QStringView device) : CameraId(other)
{
    m_device = device.toString();
}

CameraId& CameraId::operator=(const CameraId& other)
{
    if (this != &other) {
        CDeviceItem::operator=(other);
        m_type = other.m_type;
        m_stream = other.m_stream;
    }
    return *this;
}

bool CameraId::operator==(const CameraId& other) const
{
    if (this == &other)
        return true;
    return Units(m_device) == Units(other.m_device) && m_number == other.m_number && m_type == other.m_type &&
           m_stream == other.m_stream;
}

bool CameraId::operator<(const CameraId& other) const
{
    if (this == &other)
        return false;
    // char_traits<char16_t> compares code units as unsigned values, a proper prefix first.
    const int c = Units(m_device).compare(Units(other.m_device));
    if (c != 0)
        return c < 0;
    // Later fields count only when the earlier ones tie: on one device, number 2 with type 3 sorts
    // before number 10 with type 1.
    if (m_number != other.m_number)
        return m_number < other.m_number;
    if (m_type != other.m_type)
        return m_type < other.m_type;
    return m_stream < other.m_stream;
}

bool CameraId::IsValid() const
{
    if (m_device.isEmpty())
        return false;
    // Only the video type needs a non-zero number; a device identifier with number 0 is valid.
    return m_type != typeVideo || m_number != 0;
}
