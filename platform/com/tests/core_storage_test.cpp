#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/com/ptr.h"
#include "platform/com/storage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A stream reads what was written, short at its end, and refuses a seek before its start
// without moving.
TEST(MemoryStream, ReadsWritesAndSeeks)
{
    CComPtr<IStream> s;
    ASSERT_EQ(vt::CreateMemoryStream({1, 2, 3}, &s.p), S_OK);
    ULONGLONG at = 0;
    ASSERT_EQ(s->Seek(1, STREAM_SEEK_SET, &at), S_OK);
    const std::uint8_t more[] = {7, 8, 9};
    ULONG n = 0;
    ASSERT_EQ(s->Write(more, 3, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(s->Seek(-10, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(s->Seek(-2, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at, 2u);
    std::uint8_t got[8]{};
    ASSERT_EQ(s->Read(got, sizeof got, &n), S_OK);
    EXPECT_EQ(n, 2u) << "short at the end";
    EXPECT_EQ(got[0], 8);
    EXPECT_EQ(got[1], 9);
    EXPECT_EQ(vt::ReadWholeStream(s), (Bytes{1, 7, 8, 9}));
    EXPECT_EQ(vt::CreateMemoryStream({}, nullptr), E_POINTER);
}

// Streams of a storage go by name: opening one sees what was written through another handle,
// creating one that exists needs STGM_CREATE and empties it.
TEST(MemoryStorage, StreamsByName)
{
    CComPtr<IStorage> st;
    ASSERT_EQ(vt::CreateMemoryStorage(&st.p), S_OK);
    CComPtr<IStream> missing;
    EXPECT_EQ(st->OpenStream(u"Contents", nullptr, STGM_READ, 0, &missing.p), STG_E_FILENOTFOUND);
    EXPECT_FALSE(missing);
    CComPtr<IStream> written;
    ASSERT_EQ(st->CreateStream(u"Contents", STGM_READWRITE, 0, 0, &written.p), S_OK);
    const std::uint8_t bytes[] = {4, 5};
    ASSERT_EQ(written->Write(bytes, 2, nullptr), S_OK);
    CComPtr<IStream> read;
    ASSERT_EQ(st->OpenStream(u"Contents", nullptr, STGM_READ, 0, &read.p), S_OK);
    EXPECT_EQ(vt::ReadWholeStream(read), (Bytes{4, 5}));
    CComPtr<IStream> again;
    EXPECT_EQ(st->CreateStream(u"Contents", STGM_READWRITE, 0, 0, &again.p), STG_E_FILEALREADYEXISTS);
    ASSERT_EQ(st->CreateStream(u"Contents", STGM_CREATE | STGM_READWRITE, 0, 0, &again.p), S_OK);
    CComPtr<IStream> emptied;
    ASSERT_EQ(st->OpenStream(u"Contents", nullptr, STGM_READ, 0, &emptied.p), S_OK);
    EXPECT_TRUE(vt::ReadWholeStream(emptied).empty());
}

} // namespace
