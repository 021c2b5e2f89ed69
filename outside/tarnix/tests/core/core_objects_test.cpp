// The SDK's small objects: the core services and buffers of its plug-ins, Time64, the empty
// device collections, and work handed to an owner thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include <QDateTime>

#include "core/opencore.h"
#include "core/ownerthread.h"
#include "platform/base/bstr.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/dispatch.h"
#include "platform/thread/thread.h"
#include "platform/time/oledate.h"
#include "platform/win32/message.h"
#include "tarnix/classes.h"
#include "tarnix/device.h"
#include "tarnix/io.h"
#include "tarnix/time64.h"
#include "testsupport/pump.h"

namespace {

using vt::testing::PumpPending;

// Writes go through a stream obtained from the buffer and are read back from the buffer itself: 3
// bytes and then 2 give a size of 5.
TEST(CoreBuffer, WritesAppendAndReadBack)
{
    CComPtr<TNX::IBuffer> buffer;
    ASSERT_EQ(TNX::Core::CreateBuffer(&buffer.p), S_OK);
    CComPtr<TNX::IBufferStream> stream;
    ASSERT_EQ(buffer->GetWriteStream(&stream.p), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 3u);
    // The count of bytes written is optional, so null is accepted for it.
    ASSERT_EQ(stream->Write("de", 2, nullptr), S_OK);
    // A null source is valid as long as the length is 0; with a length of 1 it is refused.
    ASSERT_EQ(stream->Write(nullptr, 0, &written), S_OK);
    EXPECT_EQ(stream->Write(nullptr, 1, &written), E_POINTER);
    // The count stood at 3 after the first write, so 0 shows the later calls reported nothing
    // written.
    EXPECT_EQ(written, 0u);

    ULONG size = 0;
    ASSERT_EQ(buffer->get_Size(&size), S_OK);
    ASSERT_EQ(size, 5u);
    const BYTE* data = nullptr;
    ASSERT_EQ(buffer->GetData(&data), S_OK);
    // GetData gives a bare pointer without a length, so the string is built with the size read
    // before and not up to a terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "abcde");
    EXPECT_EQ(buffer->get_Size(nullptr), E_POINTER);
    EXPECT_EQ(buffer->GetWriteStream(nullptr), E_POINTER);
}

TEST(CoreServices, GiveNewBuffersTheTimeAndTheirFolder)
{
    CComPtr<TNX::IOpenCore> core, again;
    ASSERT_EQ(TNX::Core::GetOpenCore(&core.p), S_OK);
    ASSERT_EQ(TNX::Core::GetOpenCore(&again.p), S_OK);
    EXPECT_EQ(core.p, again.p); // one per process

    CComPtr<TNX::IBuffer> a, b;
    ASSERT_EQ(core->CreateBuffer(&a.p), S_OK);
    ASSERT_EQ(core->CreateBuffer(&b.p), S_OK);
    EXPECT_NE(a.p, b.p);
    CComPtr<TNX::IBufferStream> stream;
    ASSERT_EQ(a->GetWriteStream(&stream.p), S_OK);
    // Only the first buffer is written to. The second staying at size 0 shows that they share no
    // storage, beyond being different objects.
    ASSERT_EQ(stream->Write("x", 1, nullptr), S_OK);
    ULONG size = 7;
    ASSERT_EQ(b->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);

    DATE now = 0;
    ASSERT_EQ(core->GetCurrentSystemTime(&now), S_OK);
    SYSTEMTIME st{};
    // The DATE is broken into calendar fields and compared as UTC in whole seconds. Five seconds
    // either way allow for the dropped milliseconds and a slow run.
    ASSERT_TRUE(VariantTimeToSystemTime(now, &st));
    const QDateTime reported(QDate(st.wYear, st.wMonth, st.wDay), QTime(st.wHour, st.wMinute, st.wSecond), Qt::UTC);
    EXPECT_LE(std::abs(reported.secsTo(QDateTime::currentDateTimeUtc())), 5);

    CComBSTR folder;
    ASSERT_EQ(core->get_MainDirectory(&folder), S_OK);
    const std::filesystem::path dir = folder.ToQString().toStdString();
    EXPECT_EQ(dir.filename(), "Zolvo.Tarnix5.Core");
    // The reported folder must be the one that really holds the library, not just a path with the
    // right name.
    EXPECT_TRUE(std::filesystem::exists(dir / "libtarnix.so"));

    // A non-null marker, so the check below shows that the unimplemented call still clears its
    // output.
    IUnknown* live = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(core->CreateLiveDataStream(&live), E_NOTIMPL);
    EXPECT_EQ(live, nullptr);
}

// Copying the smart pointer copies a reference, not the time. Whatever is set through one holder
// is therefore seen by the others, whether set directly or through dispatch.
TEST(CoreTime64, HoldersShareOneValue)
{
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&time.p)),
              S_OK);
    CComPtr<TNX::ITime64> holder = time;
    // 45292.25 is 06:00 on 1 January 2024: whole days since 30 December 1899 plus a quarter of a
    // day. The fraction is exact in binary, so plain equality holds.
    ASSERT_EQ(time->put_UTC(45292.25), S_OK);
    DATE value = 0;
    ASSERT_EQ(holder->get_UTC(&value), S_OK);
    EXPECT_EQ(value, 45292.25);

    // Through its dispatch side, as a date.
    CComVariant result;
    vt::InvokeOptions get;
    get.flags = DISPATCH_PROPERTYGET;
    get.result = &result;
    // Asked for in lower case here and in upper case below: member names are matched without
    // regard to case.
    ASSERT_EQ(vt::InvokeByName(time, u"utc", {}, get), S_OK);
    EXPECT_EQ(result.vt, VT_DATE);
    EXPECT_EQ(result.date, 45292.25);
    vt::InvokeOptions put;
    put.flags = DISPATCH_PROPERTYPUT;
    CComVariant date;
    date.vt = VT_DATE;
    date.date = 36526.0;
    ASSERT_EQ(vt::InvokeByName(time, u"UTC", {date}, put), S_OK);
    ASSERT_EQ(holder->get_UTC(&value), S_OK);
    EXPECT_EQ(value, 36526.0);
    EXPECT_EQ(time->get_UTC(nullptr), E_POINTER);
}

// Checks one kind of collection through both its faces: ICollectionEditor, which adds items, and
// the typed interface, which reads them. An ASSERT in here leaves only this helper, so the
// remaining kinds are still checked.
template <class Collection, class Item> void ExpectEmptyCollection(REFCLSID clsid, const char* what)
{
    // All kinds fail on the same lines, so the trace says which one it was.
    SCOPED_TRACE(what);
    CComPtr<TNX::ICollectionEditor> editor;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ICollectionEditor>(),
                               reinterpret_cast<void**>(&editor.p)),
              S_OK);
    CComPtr<Collection> collection;
    ASSERT_EQ(editor->QueryInterface(&collection), S_OK);
    LONG count = -1;
    ASSERT_EQ(collection->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Item* item = nullptr;
    // 1 would be the first item, so even the lowest valid index is refused while the collection is
    // empty.
    EXPECT_EQ(collection->get_Item(CComVariant(1), &item), E_INVALIDARG);
    EXPECT_EQ(item, nullptr);
    // Only items of the collection's own kind go in.
    CComPtr<TNX::ITime64> stranger;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&stranger.p)),
              S_OK);
    EXPECT_EQ(editor->Add(stranger), E_NOINTERFACE);
    EXPECT_EQ(editor->Add(nullptr), E_POINTER);
    CComVariant result;
    vt::InvokeOptions get;
    get.flags = DISPATCH_PROPERTYGET;
    get.result = &result;
    // Read after the two refused additions, so 0 also shows that neither left an entry behind.
    ASSERT_EQ(vt::InvokeByName(collection, u"Count", {}, get), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0);
}

TEST(CoreCollections, AreCreatedEmptyAsTheirOwnInterface)
{
    ExpectEmptyCollection<TNX::IVideoInputs, TNX::IVideoInput>(TNX::CLSID_VideoInputs, "video inputs");
    ExpectEmptyCollection<TNX::IAudioInputs, TNX::IAudioInput>(TNX::CLSID_AudioInputs, "audio inputs");
    ExpectEmptyCollection<TNX::IRelays, TNX::IRelay>(TNX::CLSID_Relays, "relays");
    ExpectEmptyCollection<TNX::IAlarmInputs, TNX::IAlarmInput>(TNX::CLSID_AlarmInputs, "alarm inputs");
    ExpectEmptyCollection<TNX::IAudioOutputs, TNX::IAudioOutput>(TNX::CLSID_AudioOutputs, "audio outputs");
    ExpectEmptyCollection<TNX::IVideoOutputs, TNX::IVideoOutput>(TNX::CLSID_VideoOutputs, "video outputs");
}

// A relay with just enough behaviour to be stored and handed out: it answers for its interfaces
// and counts references, and the rest returns E_NOTIMPL. The count lets the test see whether the
// collection keeps its references balanced.
class FakeRelay : public TNX::IRelay {
public:
    // The output is cleared before the interface is checked, so a refusal leaves null. Success
    // adds a reference, which the caller must release.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != vt::uuidof<IDispatch>() && riid != vt::uuidof<TNX::IRelay>())
            return E_NOINTERFACE;
        *ppv = static_cast<TNX::IRelay*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; } // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetState(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetState(VARIANT_BOOL) override { return E_NOTIMPL; }
    // Starts at 1 for the test's own hold, the value it must return to once the others have let
    // go.
    std::atomic<ULONG> refs{1};
};

TEST(CoreCollections, ItemsCountFromOneAndEveryCreationIsNew)
{
    FakeRelay relay;
    {
        // The enclosing scope ends the editor, the collection and the items fetched from it before
        // the relay's count is checked.
        CComPtr<TNX::ICollectionEditor> editor;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_Relays, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ICollectionEditor>(),
                                   reinterpret_cast<void**>(&editor.p)),
                  S_OK);
        ASSERT_EQ(editor->Add(&relay), S_OK);
        CComPtr<TNX::IRelays> relays;
        ASSERT_EQ(editor->QueryInterface(&relays), S_OK);
        LONG count = 0;
        ASSERT_EQ(relays->get_Count(&count), S_OK);
        EXPECT_EQ(count, 1);
        struct Case {
            CComVariant index;
            HRESULT expected;
        };
        // With one item, 1 is the only valid index; 0 and 2 lie just outside. The index may be a
        // short as well as a long, but text that is no number is refused.
        const Case cases[] = {{CComVariant(1), S_OK},
                              {CComVariant(static_cast<short>(1)), S_OK},
                              {CComVariant(0), E_INVALIDARG},
                              {CComVariant(2), E_INVALIDARG},
                              {CComVariant(u"one"), E_INVALIDARG}};
        for (const Case& c : cases) {
            CComPtr<TNX::IRelay> item;
            EXPECT_EQ(relays->get_Item(c.index, &item.p), c.expected);
            // One comparison covers both outcomes: the very same relay on success, and something
            // else, the untouched null, on failure.
            EXPECT_EQ(item.p == &relay, c.expected == S_OK);
        }

        // Created while the filled collection is still alive, so a count of 0 shows the class
        // hands out a new object and not a shared one.
        CComPtr<TNX::IRelays> fresh;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_Relays, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IRelays>(),
                                   reinterpret_cast<void**>(&fresh.p)),
                  S_OK);
        ASSERT_EQ(fresh->get_Count(&count), S_OK);
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(relay.refs, 1u); // the collection let its item go
}

TEST(OwnerThread, RunsWorkOnlyOnTheThreadItWasPostedTo)
{
    // Has to come before the post, since a thread that has not prepared itself this way is
    // refused.
    ASSERT_TRUE(TNX::EnsureOwnerThread());
    const DWORD self = GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    std::thread poster([&] { EXPECT_TRUE(TNX::PostToOwnerThread(self, [&] { ranOn = GetCurrentThreadId(); })); });
    poster.join();
    // The poster has been joined, so the work is certainly queued by now, and 0 means it is
    // waiting rather than late.
    EXPECT_EQ(ranOn.load(), 0u); // not before this thread retrieves its messages
    PumpPending();
    EXPECT_EQ(ranOn.load(), self);
}

// Three refusals: a thread with a message queue that never called EnsureOwnerThread, a thread id
// of 0, and empty work for a thread id that is otherwise real.
TEST(OwnerThread, RefusesThreadsThatDoNotTakeWork)
{
    std::atomic<DWORD> plain{0};
    std::atomic<bool> release{false};
    std::thread worker([&] {
        vt::EnsureMessageQueue(); // a queue, but no owner-thread hook
        // Published only once the queue exists, so the refusal below cannot be put down to a
        // missing queue. It also ends the wait on 0, which no running thread has as its id.
        plain = GetCurrentThreadId();
        while (!release)
            std::this_thread::yield();
    });
    while (!plain)
        std::this_thread::yield();
    // The work captures a copy of this pointer, so its use count tells whether the work still
    // exists somewhere.
    auto kept = std::make_shared<int>(0);
    EXPECT_FALSE(TNX::PostToOwnerThread(plain, [kept] {}));
    EXPECT_FALSE(TNX::PostToOwnerThread(0, [] {}));
    EXPECT_FALSE(TNX::PostToOwnerThread(GetCurrentThreadId(), nullptr));
    // The worker stays alive until here, so the refusals were given for a running thread.
    release = true;
    worker.join();
    EXPECT_EQ(kept.use_count(), 1); // the refused work was dropped at once
}

TEST(OwnerThread, WorkLeftWhenItsThreadEndsIsDroppedUnrun)
{
    auto kept = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    std::thread owner([&] {
        ASSERT_TRUE(TNX::EnsureOwnerThread());
        // The thread posts to itself and then ends without pumping, which leaves the work queued
        // for good.
        EXPECT_TRUE(TNX::PostToOwnerThread(GetCurrentThreadId(), [kept, &ran] { ran = true; }));
    });
    owner.join();
    EXPECT_FALSE(ran.load());
    // Back to 1: the work was destroyed together with its captured copy, not leaked, although it
    // never ran.
    EXPECT_EQ(kept.use_count(), 1);
}

} // namespace
