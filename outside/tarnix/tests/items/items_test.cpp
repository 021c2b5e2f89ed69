// The stream-item batch and the media-item information object with its saved form.
#include <gtest/gtest.h>

#include <limits>

#include "core/opencore.h"
#include "items/items.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "tarnix/classes.h"
#include "tarnix/plugin.h"

namespace {

using TNX::Items::MediaItemInfoValues;

// A minimal stream item whose device time is its only varying value, so a test can tell items
// apart by it. Each getter writes its out value and then yields S_OK through the comma operator.
class Item : public vt::UnknownImpl<TNX::IStreamItem> {
public:
    explicit Item(DATE t) : m_time(t) {}
    HRESULT get_CodingType(GUID* p) override { return *p = GUID{}, S_OK; }
    HRESULT get_DeviceTime(DATE* p) override { return *p = m_time, S_OK; }
    // NaN equals nothing, not even itself, so no comparison can mistake it for a real arrival
    // time.
    HRESULT get_ArrivalTime(DATE* p) override { return *p = std::numeric_limits<double>::quiet_NaN(), S_OK; }
    HRESULT get_Flags(ULONG* p) override { return *p = 0, S_OK; }
    HRESULT get_HierarchyLevel(LONG* p) override { return *p = 1, S_OK; }
    HRESULT get_Payload(TNX::IBuffer** pp) override { return *pp = nullptr, S_OK; }
    HRESULT get_SubFormat(ULONG* p) override { return *p = 0, S_OK; }

private:
    DATE m_time;
};

TEST(StreamItems, KeepsItsItemsInOrder)
{
    CComPtr<TNX::IOpenStreamItems> batch;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_OpenStreamItems, nullptr, CLSCTX_INPROC_SERVER,
                               vt::uuidof<TNX::IOpenStreamItems>(), reinterpret_cast<void**>(&batch.p)),
              S_OK);
    // The refused null must not take a place in the batch: the count below is 3, not 4.
    EXPECT_EQ(batch->AddItem(nullptr), E_POINTER);
    for (int i = 0; i < 3; ++i) {
        auto* item = new Item(i);
        EXPECT_EQ(batch->AddItem(item), S_OK);
        // Gives up the creator's reference, so from here the batch's own reference must keep the
        // item alive for the reads below.
        item->Release();
    }
    LONG n = 0;
    ASSERT_EQ(batch->get_Count(&n), S_OK);
    EXPECT_EQ(n, 3);
    const auto items = TNX::Items::ItemsOf(batch);
    ASSERT_EQ(items.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        DATE t = -1;
        items[static_cast<std::size_t>(i)]->get_DeviceTime(&t);
        EXPECT_EQ(t, i);
    }
    CComPtr<TNX::IStreamItem> none;
    // Indexes start at 0, so with three items 3 is the first one past the end. Both refusals must
    // leave the pointer null.
    EXPECT_EQ(batch->get_Item(3, &none.p), E_INVALIDARG);
    EXPECT_EQ(batch->get_Item(-1, &none.p), E_INVALIDARG);
    EXPECT_FALSE(none);
}

// Sets the values on a media-item object through its interface, saves it into a memory buffer and
// returns a copy of the bytes, because the data pointer belongs to the buffer, which is released
// on return. The checks are EXPECT since ASSERT can't be used in a function that returns a value.
std::vector<BYTE> Saved(const MediaItemInfoValues& v)
{
    CComPtr<IUnknown> unk;
    EXPECT_EQ(CoCreateInstance(TNX::CLSID_MediaItemInfo, nullptr, 0x17, vt::uuidof<IUnknown>(),
                               reinterpret_cast<void**>(&unk.p)),
              S_OK);
    CComPtr<TNX::IMediaItemInfo> info;
    EXPECT_EQ(unk->QueryInterface(&info), S_OK);
    CComBSTR name(v.name), mac(v.macAddress), owner(v.ownerName), id(v.uniqueId);
    info->put_EventFlags(v.eventFlags);
    info->put_Authenticity(static_cast<TNX::AuthenticityStateEnum>(v.authenticity));
    info->put_Name(name);
    info->put_MacAddress(mac);
    info->put_OwnerName(owner);
    info->put_UniqueId(id);
    info->put_LocalTimeOffset(v.localTimeOffset);
    info->put_CompressionRatio(v.compressionRatio);
    CComPtr<TNX::IBuffer> buffer;
    EXPECT_EQ(TNX::Core::CreateBuffer(&buffer.p), S_OK);
    CComPtr<TNX::IBufferStream> stream;
    buffer->GetWriteStream(&stream.p);
    EXPECT_EQ(info->Save(stream), S_OK);
    ULONG size = 0;
    const BYTE* data = nullptr;
    buffer->get_Size(&size);
    buffer->GetData(&data);
    return std::vector<BYTE>(data, data + size);
}

TEST(MediaItemInfo, SavedFormReadsBack)
{
    // Values that a careless save would spoil: a non-ASCII letter, a negative offset, and a ratio
    // of 0.125, which a float holds exactly and so can be compared for equality.
    MediaItemInfoValues v;
    v.eventFlags = 0x800002;
    v.authenticity = TNX::aseFailed;
    v.name = QStringLiteral("Gate \u00e9");
    v.macAddress = QStringLiteral("00:1b:7a:51:00:01");
    v.ownerName = QStringLiteral("owner");
    v.uniqueId = QStringLiteral("0x0123456789ABCDEF");
    v.localTimeOffset = -3600;
    v.compressionRatio = 0.125f;
    const auto bytes = Saved(v);
    MediaItemInfoValues back;
    ASSERT_EQ(TNX::Items::LoadMediaItemInfo(bytes.data(), static_cast<ULONG>(bytes.size()), &back), S_OK);
    EXPECT_EQ(back, v);
    // Every shorter prefix and any trailing byte are refused.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(TNX::Items::LoadMediaItemInfo(bytes.data(), static_cast<ULONG>(n), &back), E_FAIL) << n;
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(TNX::Items::LoadMediaItemInfo(longer.data(), static_cast<ULONG>(longer.size()), &back), E_FAIL);
    // A string count beyond the bytes present.
    auto lying = bytes;
    // The array keeps its true length, so the refusal has to come from checking the count against
    // the bytes that remain.
    lying[12] = 0xFF;
    EXPECT_EQ(TNX::Items::LoadMediaItemInfo(lying.data(), static_cast<ULONG>(lying.size()), &back), E_FAIL);
}

} // namespace
