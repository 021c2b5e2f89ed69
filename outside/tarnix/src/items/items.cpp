/*
 * Makes the stream items and collections that carry media, and a media item info object with a
 * saved byte form. NewCodedItem writes bytes into a new buffer and wraps it with NewStreamItem;
 * ItemsOf turns a collection back into a vector. CMediaItemInfo gathers values through its setters
 * and Save writes them out; LoadMediaItemInfo reads that form back through Reader. Save and
 * LoadMediaItemInfo must keep the same field order and widths. The collection and the info object
 * are also registered as COM classes.
 */
#include "items/items.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "core/opencore.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/comobject.h"
#include "tarnix/classes.h"
#include "tarnix/plugin.h"
#include "tarnix/results.h"

namespace TNX::Items {
namespace {

class COpenStreamItems : public ItemCollection<IOpenStreamItems, IStreamItem> {
public:
    HRESULT AddItem(IStreamItem* pItem) override { return Append(pItem); }
};

// Nothing changes after construction, so the getters need no lock. The payload buffer is shared by
// reference, not copied.
class CStreamItem final : public vt::UnknownImpl<IStreamItem> {
public:
    CStreamItem(const GUID& coding, DATE time, ULONG flags, IBuffer* payload)
        : m_coding(coding), m_time(time), m_flags(flags), m_payload(payload)
    {
    }
    HRESULT get_CodingType(GUID* p) override { return p ? (*p = m_coding, S_OK) : E_POINTER; }
    HRESULT get_DeviceTime(DATE* p) override { return p ? (*p = m_time, S_OK) : E_POINTER; }
    HRESULT get_ArrivalTime(DATE* p) override
    {
        // NaN stands for no arrival time; it compares unequal even to itself, so test it with
        // isnan.
        return p ? (*p = std::numeric_limits<double>::quiet_NaN(), S_OK) : E_POINTER;
    }
    HRESULT get_Flags(ULONG* p) override { return p ? (*p = m_flags, S_OK) : E_INVALIDARG; }
    HRESULT get_HierarchyLevel(LONG* p) override { return p ? (*p = 1, S_OK) : E_POINTER; }
    HRESULT get_Payload(IBuffer** pp) override
    {
        if (!pp)
            return E_POINTER;
        // The caller gets its own reference. An item without a payload gives S_OK and a null
        // pointer.
        if ((*pp = m_payload))
            (*pp)->AddRef();
        return S_OK;
    }
    HRESULT get_SubFormat(ULONG* p) override { return p ? (*p = 0, S_OK) : E_POINTER; }

private:
    GUID m_coding;
    DATE m_time;
    ULONG m_flags;
    CComPtr<IBuffer> m_payload;
};

// Saved form: "MII1", u32 event flags, s32 authenticity, four strings (u32 count of UTF-16
// units, then the units little-endian): name, MAC, owner, unique id; s32 offset; f32 ratio.
constexpr char kMagic[4] = {'M', 'I', 'I', '1'};

// Shifts make the byte order independent of the machine: 0x01020304 is written as 04 03 02 01.
void PutU32(std::vector<BYTE>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The count is in UTF-16 units, not bytes or characters: "AB" becomes 02 00 00 00 41 00 42 00, and
// a character outside the basic plane counts as two.
void PutText(std::vector<BYTE>& out, const QString& s)
{
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    for (QChar c : s) {
        out.push_back(static_cast<BYTE>(c.unicode()));
        out.push_back(static_cast<BYTE>(c.unicode() >> 8));
    }
}

// Takes the length from the BSTR itself, so embedded null characters survive; a null BSTR is an
// empty string.
QString TextOf(BSTR s)
{
    return s ? QString::fromUtf16(s, static_cast<qsizetype>(SysStringLen(s))) : QString();
}

// Has setters but no getters: the values come out through Save alone. Setters and Save share the
// object lock.
class CMediaItemInfo : public CComObjectRootEx<CComMultiThreadModel>, public IMediaItemInfo {
public:
    using ComInterfaces = vt::InterfaceMap<IMediaItemInfo>;

    HRESULT Save(IBufferStream* pStream) override
    {
        if (!pStream)
            return E_POINTER;
        std::vector<BYTE> out(std::begin(kMagic), std::end(kMagic));
        {
            // The lock covers the building of the block, so one Save never mixes values from
            // before and after a setter. It is released before Write, so the stream's code does
            // not run under it.
            ObjectLock lock(this);
            PutU32(out, m_v.eventFlags);
            // The cast keeps the bit pattern, so -1 is written as FF FF FF FF and the loader's
            // cast back restores it.
            PutU32(out, static_cast<std::uint32_t>(m_v.authenticity));
            PutText(out, m_v.name);
            PutText(out, m_v.macAddress);
            PutText(out, m_v.ownerName);
            PutText(out, m_v.uniqueId);
            PutU32(out, static_cast<std::uint32_t>(m_v.localTimeOffset));
            std::uint32_t bits = 0;
            // Copies the float's bits rather than converting its value: 1.0 is written as 00 00 80
            // 3F.
            std::memcpy(&bits, &m_v.compressionRatio, 4);
            PutU32(out, bits);
        }
        ULONG written = 0;
        // With four empty strings the block is 36 bytes: 4 of magic, 16 for the four numbers and
        // 16 for the four string counts.
        return pStream->Write(out.data(), static_cast<ULONG>(out.size()), &written);
    }
    HRESULT put_OwnerName(BSTR value) override { return Set(&MediaItemInfoValues::ownerName, value); }
    HRESULT put_MacAddress(BSTR value) override { return Set(&MediaItemInfoValues::macAddress, value); }
    HRESULT put_Name(BSTR value) override { return Set(&MediaItemInfoValues::name, value); }
    HRESULT put_EventFlags(ULONG value) override
    {
        ObjectLock lock(this);
        m_v.eventFlags = value;
        return S_OK;
    }
    HRESULT put_Authenticity(AuthenticityStateEnum value) override
    {
        ObjectLock lock(this);
        m_v.authenticity = static_cast<LONG>(value);
        return S_OK;
    }
    HRESULT put_CompressionRatio(float value) override
    {
        ObjectLock lock(this);
        m_v.compressionRatio = value;
        return S_OK;
    }
    HRESULT put_LocalTimeOffset(LONG value) override
    {
        ObjectLock lock(this);
        m_v.localTimeOffset = value;
        return S_OK;
    }
    HRESULT put_UniqueId(BSTR value) override { return Set(&MediaItemInfoValues::uniqueId, value); }

private:
    // The member pointer selects the text field, so all string setters share one locked path. A
    // null value clears the field.
    HRESULT Set(QString MediaItemInfoValues::*field, BSTR value)
    {
        ObjectLock lock(this);
        m_v.*field = TextOf(value);
        return S_OK;
    }
    MediaItemInfoValues m_v;
};

// A forward reader over bytes it does not own, which must outlive it. m_at never passes m_n, so
// the unsigned m_n - m_at cannot wrap.
class Reader {
public:
    Reader(const BYTE* p, ULONG n) : m_p(p), m_n(n) {}
    bool U32(std::uint32_t* v)
    {
        // With fewer than four bytes left, neither the position nor *v changes.
        if (m_n - m_at < 4)
            return false;
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= static_cast<std::uint32_t>(m_p[m_at + i]) << (8 * i);
        m_at += 4;
        return true;
    }
    bool Text(QString* s)
    {
        std::uint32_t count = 0;
        // Halving the remaining bytes avoids doubling an untrusted count: 0x80000000 times 2 would
        // wrap to 0 in 32 bits and pass. With 10 bytes left, at most 5 units are accepted. The
        // check also comes before the resize, so a bad count cannot cause a huge allocation.
        if (!U32(&count) || count > (m_n - m_at) / 2)
            return false;
        s->resize(static_cast<qsizetype>(count));
        for (std::uint32_t i = 0; i < count; ++i, m_at += 2)
            (*s)[i] = QChar(static_cast<char16_t>(m_p[m_at] | (m_p[m_at + 1] << 8)));
        return true;
    }
    bool AtEnd() const { return m_at == m_n; }

private:
    const BYTE* m_p;
    ULONG m_n;
    ULONG m_at = 0;
};

// The null argument means no outer object, and riid is passed on so that the creator chooses the
// interface.
const vt::ClassRegistration g_streamItemsClass(CLSID_OpenStreamItems,
                                               [](REFIID riid, void** ppv) {
                                                   return vt::CreateComInstance<COpenStreamItems>(nullptr, riid, ppv);
                                               },
                                               {QStringLiteral("Tnx.OpenStreamItems.1"),
                                                QStringLiteral("Tnx.OpenStreamItems")});
// No function here creates a CMediaItemInfo directly, so this registration is how callers obtain
// one.
const vt::ClassRegistration g_mediaItemInfoClass(CLSID_MediaItemInfo,
                                                 [](REFIID riid, void** ppv) {
                                                     return vt::CreateComInstance<CMediaItemInfo>(nullptr, riid, ppv);
                                                 },
                                                 {QStringLiteral("Tnx.MediaItemInfo.1"),
                                                  QStringLiteral("Tnx.MediaItemInfo")});

} // namespace

CComPtr<IStreamItem> NewStreamItem(const GUID& coding, DATE time, ULONG flags, IBuffer* payload)
{
    CComPtr<IStreamItem> item;
    // Attach takes over the reference the new object starts with; a plain assignment would add a
    // second one that is never released.
    item.Attach(new CStreamItem(coding, time, flags, payload));
    return item;
}

// Returns a null pointer when the buffer cannot be made or filled, so callers must test the
// result. The size is narrowed to ULONG and has to fit in it.
CComPtr<IStreamItem> NewCodedItem(const GUID& coding, DATE time, bool key, const void* data, std::size_t size)
{
    CComPtr<IBuffer> buffer;
    CComPtr<IBufferStream> stream;
    ULONG written = 0;
    if (FAILED(Core::CreateBuffer(&buffer.p)) || !buffer || FAILED(buffer->GetWriteStream(&stream.p)) || !stream ||
        FAILED(stream->Write(data, static_cast<ULONG>(size), &written)))
        return {};
    return NewStreamItem(coding, time, key ? StreamItemKey : StreamItemDependent, buffer);
}

HRESULT CreateStreamItems(IOpenStreamItems** ppItems)
{
    return vt::CreateComInstance<COpenStreamItems>(nullptr, vt::uuidof<IOpenStreamItems>(),
                                                   reinterpret_cast<void**>(ppItems));
}

// Fills *out only after the whole block has been accepted; on failure the caller's values stay as
// they were.
HRESULT LoadMediaItemInfo(const BYTE* data, ULONG size, MediaItemInfoValues* out)
{
    if (!out || (!data && size))
        return E_POINTER;
    // The size test comes first so that memcmp has four bytes to read. It also turns away a null
    // pointer with size 0, which the check above lets through.
    if (size < 4 || std::memcmp(data, kMagic, 4) != 0)
        return E_FAIL;
    Reader r(data + 4, size - 4);
    MediaItemInfoValues v;
    std::uint32_t auth = 0, offset = 0, ratio = 0;
    // The reads run left to right and stop at the first failure, so their order is the file
    // format. AtEnd rejects extra bytes: the 36-byte block of an info with empty strings fails if
    // one byte is appended.
    if (!r.U32(&v.eventFlags) || !r.U32(&auth) || !r.Text(&v.name) || !r.Text(&v.macAddress) || !r.Text(&v.ownerName) ||
        !r.Text(&v.uniqueId) || !r.U32(&offset) || !r.U32(&ratio) || !r.AtEnd())
        return E_FAIL;
    v.authenticity = static_cast<LONG>(auth);
    v.localTimeOffset = static_cast<LONG>(offset);
    std::memcpy(&v.compressionRatio, &ratio, 4);
    *out = std::move(v);
    return S_OK;
}

// Keeps the collection's order but leaves out items that cannot be fetched, so the result may be
// shorter than the count. A null collection or a failed count gives an empty vector.
std::vector<CComPtr<IStreamItem>> ItemsOf(IOpenStreamItems* items)
{
    std::vector<CComPtr<IStreamItem>> out;
    LONG count = 0;
    if (!items || FAILED(items->get_Count(&count)))
        return out;
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IStreamItem> item;
        if (SUCCEEDED(items->get_Item(i, &item.p)))
            out.push_back(item);
    }
    return out;
}

} // namespace TNX::Items
