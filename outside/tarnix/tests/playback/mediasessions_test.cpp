// The controller's media-session collection: filled through ICollectionEditor, counted and
// indexed from 1, emptied through Remove.
#include <gtest/gtest.h>

#include "platform/com/atlbase.h"
#include "platform/com/ptr.h"
#include "playback/mediasessions.h"
#include "tarnix/device.h"
#include "tarnix/media.h"
#include "testsupport/fakeplugin.h"

namespace {

// Exercises the media-session collection through its COM interfaces: two stub sessions go in
// through the editor, are counted and fetched by index, then one is removed and the other takes
// its place. The stub answers QueryInterface and leaves its session methods at E_NOTIMPL, so what
// the collection does here cannot depend on a session's contents.
class FakeSession : public connectortest::FakeUnknown<TNX::IMediaSession> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return Answer(riid, ppv, {vt::uuidof<IDispatch>(), vt::uuidof<TNX::IMediaSession>()});
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_SessionID(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetVideoStream(TNX::IDataStream**) override { return E_NOTIMPL; }
    HRESULT GetAudioStream(TNX::IDataStream**) override { return E_NOTIMPL; }
    HRESULT get_SourceURL(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_SinkURL(BSTR*) override { return E_NOTIMPL; }
};

TEST(MediaSessions, AddsCountsIndexesAndRemoves)
{
    CComPtr<TNX::IMediaSessions> sessions;
    ASSERT_EQ(TNX::CreateMediaSessions(&sessions.p), S_OK);
    CComQIPtr<TNX::ICollectionEditor> editor(sessions.p);
    ASSERT_TRUE(editor);
    CComPtr<TNX::IMediaSession> a, b;
    a.Attach(new FakeSession);
    b.Attach(new FakeSession);
    ASSERT_EQ(editor->Add(a), S_OK);
    ASSERT_EQ(editor->Add(b), S_OK);
    // Only media sessions enter.
    CComPtr<TNX::IMediaSessions> other;
    ASSERT_EQ(TNX::CreateMediaSessions(&other.p), S_OK);
    EXPECT_EQ(editor->Add(other), E_NOINTERFACE);

    LONG count = 0;
    ASSERT_EQ(sessions->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    CComPtr<TNX::IMediaSession> item;
    ASSERT_EQ(sessions->get_Item(2, &item.p), S_OK);
    EXPECT_TRUE(vt::IsSameObject(item, b));
    // Passing &item.p hands over the raw pointer, which get_Item would overwrite without releasing
    // it, so the held session is let go first.
    item.Release();
    EXPECT_EQ(sessions->get_Item(0, &item.p), E_INVALIDARG);
    EXPECT_EQ(sessions->get_Item(3, &item.p), E_INVALIDARG);

    EXPECT_EQ(sessions->Remove(a), S_OK);
    // Nothing is left to remove, but S_FALSE is still a success code: SUCCEEDED would not tell the
    // two calls apart.
    EXPECT_EQ(sessions->Remove(a), S_FALSE);
    ASSERT_EQ(sessions->get_Count(&count), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(sessions->get_Item(1, &item.p), S_OK);
    // b was item 2; removing a closed the gap and made it item 1.
    EXPECT_TRUE(vt::IsSameObject(item, b));
}

} // namespace
