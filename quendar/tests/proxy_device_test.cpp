// What the proxy says about its device: the device information, the empty collections, the
// fixed answers, the interface lookup by text and the dispatch side.
#include "quendar/tests/proxy_fixture.h"

#include "platform/base/bstr.h"
#include "quendar/deviceinfo.h"
#include "tarnix/io.h"

using namespace proxytest;

namespace {

class Device : public ProxyTest {
protected:
    // Uses a non-fatal check, because ASSERT cannot be used in a function that returns a value.
    // After a failed call the pointer is still returned, so callers test it before they
    // dereference it.
    CComPtr<TNX::IDeviceInfo> Info()
    {
        CComPtr<TNX::IDeviceInfo> info;
        EXPECT_EQ(proxy->get_Info(&info.p), S_OK);
        return info;
    }
};

TEST_F(Device, InformationBeforeAndAfterConnecting)
{
    CComPtr<TNX::IDeviceInfo> info = Info();
    ASSERT_TRUE(info);
    using Getter = HRESULT (TNX::IDeviceInfo::*)(BSTR*);
    // These strings have no value before a connection: each getter still answers S_OK and hands
    // out null. ProgID is left out because it has its value from the start.
    const std::pair<const char*, Getter> unset[] = {
        {"Name", &TNX::IDeviceInfo::get_Name},
        {"IPAddress", &TNX::IDeviceInfo::get_IPAddress},
        {"MacAddress", &TNX::IDeviceInfo::get_MacAddress},
        {"Description", &TNX::IDeviceInfo::get_Description},
        {"URL", &TNX::IDeviceInfo::get_URL},
    };
    OLECHAR stale[] = u"stale"; // overwritten, never freed
    for (const auto& [name, getter] : unset) {
        // Starting from a non-null pointer tells a getter that writes null from one that succeeds
        // and leaves the out value alone.
        BSTR value = stale;
        EXPECT_EQ((info->*getter)(&value), S_OK) << name;
        EXPECT_EQ(value, nullptr) << name; // null, not empty
    }
    CComBSTR progId;
    ASSERT_EQ(info->get_ProgID(&progId), S_OK);
    EXPECT_EQ(progId.ToQString(), QStringLiteral("Yra.TavikAFile.DeviceProxy"));
    LONG type = 0, subType = 0;
    VARIANT_BOOL audio = VARIANT_FALSE;
    ASSERT_EQ(info->get_Type(&type), S_OK);
    ASSERT_EQ(info->get_SubType(&subType), S_OK);
    ASSERT_EQ(info->get_Audio(&audio), S_OK);
    EXPECT_EQ(type, TNX::dteTavikA);
    EXPECT_EQ(subType, TNX::dseTransmitter);
    EXPECT_EQ(audio, VARIANT_TRUE);

    // The URL exactly as the SDK passed it, scheme case and trailing slash included.
    const QString url = QStringLiteral("FILE://") + archive + QStringLiteral("/");
    LONG result = 0;
    // info was fetched before this call, so the URL read below has to show up in an object that
    // was already handed out, not only in one fetched afterwards.
    ASSERT_EQ(Connect(url, &result), S_OK);
    CComBSTR connected;
    ASSERT_EQ(info->get_URL(&connected), S_OK);
    EXPECT_EQ(connected.ToQString(), url);
    EXPECT_EQ(PropertyOf(info, u"type").lVal, TNX::dteTavikA);
    // The variant type matters as well as the value: a VARIANT_BOOL has to arrive as VT_BOOL, not
    // as an integer. The lower-case "type" in the line before also shows that names are matched
    // without regard to case.
    const CComVariant viaDispatch = PropertyOf(info, u"Audio");
    EXPECT_EQ(viaDispatch.vt, VT_BOOL);
    EXPECT_EQ(viaDispatch.boolVal, VARIANT_TRUE);
}

TEST(DeviceInformation, StringsAreCopiesAndEmptyDiffersFromNull)
{
    CComObject<Quendar::CDeviceInfo>* object = nullptr;
    ASSERT_EQ(CComObject<Quendar::CDeviceInfo>::CreateInstance(&object), S_OK);
    // CreateInstance hands out an object without a reference, so this pointer takes the first one
    // and its release destroys the object. The raw pointer stays usable only as long as info holds
    // on.
    CComPtr<TNX::IDeviceInfo> info(object);
    CComBSTR empty(u"");
    ASSERT_EQ(object->SetName(empty), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(info->get_Name(&name), S_OK);
    // A name that was set to an empty string comes back as an allocated string of length 0,
    // whereas a name never set comes back as null. Callers can tell the two apart, so setters must
    // not fold one into the other.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(SysStringLen(name), 0u);
    SysFreeString(name);

    // The zero in the middle catches a copy that stops at a terminator: that would keep only the
    // "a", 2 bytes, instead of 3 characters of 2 bytes, which make 6.
    const OLECHAR withZero[] = {u'a', 0, u'b'};
    CComBSTR text(3, withZero);
    ASSERT_EQ(object->SetDescription(text), S_OK);
    text.Empty(); // the stored copy is its own
    CComBSTR first, second;
    ASSERT_EQ(info->get_Description(&first), S_OK);
    ASSERT_EQ(info->get_Description(&second), S_OK);
    // Every call allocates a string of its own, which the caller frees. Sharing one pointer would
    // make the two CComBSTR objects free it twice.
    EXPECT_NE(static_cast<BSTR>(first), static_cast<BSTR>(second));
    EXPECT_EQ(first.ByteLength(), 6u);
    EXPECT_EQ(first.ToQString(), QString::fromUtf16(withZero, 3));
}

TEST(DeviceInformation, NullOutsAndTheDispatchRules)
{
    CComObject<Quendar::CDeviceInfo>* object = nullptr;
    ASSERT_EQ(CComObject<Quendar::CDeviceInfo>::CreateInstance(&object), S_OK);
    CComPtr<TNX::IDeviceInfo> info(object);
    using I = TNX::IDeviceInfo;
    EXPECT_EQ(info->get_Name(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_IPAddress(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_MacAddress(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_URL(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_ProgID(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_Type(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_SubType(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_Description(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->get_Audio(nullptr), E_INVALIDARG);

    struct Name {
        const char16_t* name;
        DISPID id;
    };
    // Lookup ignores case, takes the accessor form GET_URL for the property URL, and also knows
    // parameter names: pValue is answered with its position, 0, not with a member's id.
    const Name names[] = {
        {u"name", I::Dispid::Name}, {u"GET_URL", I::Dispid::URL}, {u"pValue", 0}, {u"SubType", I::Dispid::SubType}};
    for (const Name& n : names) {
        LPOLESTR text = const_cast<LPOLESTR>(n.name);
        // None of the expected ids is -5, so a lookup that reports success without writing the id
        // is noticed.
        DISPID id = -5;
        EXPECT_EQ(info->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(u"Serial");
    DISPID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    CComVariant a(1), b(2);
    // Plain copies of the two variants. They hold integers, so the copies own nothing that would
    // need clearing.
    VARIANT args[2] = {a, b};
    DISPPARAMS two{args, nullptr, 2, 0};
    CComVariant result;
    // Reading a property takes no arguments, so a valid id with two of them must fail on the
    // count.
    EXPECT_EQ(info->Invoke(I::Dispid::Type, IID_NULL, 0, DISPATCH_PROPERTYGET, &two, &result, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // With an empty argument list the count cannot be the reason for refusal, which leaves the
    // unknown id 9.
    EXPECT_EQ(info->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

TEST_F(Device, CollectionsAreNewAndEmptyOnEveryCall)
{
    struct Case {
        const char* what;
        std::function<HRESULT(IDispatch**)> get;
    };
    // Brings getters with six different collection types to one signature. The typed pointer is
    // received first and then converted to IDispatch*, because casting the C** itself would skip
    // any pointer adjustment between the two interfaces. The functions capture this and must not
    // outlive the test.
    auto wrap = [this]<class C>(HRESULT (TNX::IDeviceProxy::*member)(C**)) {
        return std::function<HRESULT(IDispatch**)>([this, member](IDispatch** out) {
            C* collection = nullptr;
            const HRESULT hr = (proxy.p->*member)(&collection);
            *out = collection;
            return hr;
        });
    };
    const Case cases[] = {
        {"video inputs", wrap(&TNX::IDeviceProxy::get_VideoInputs)},
        {"audio inputs", wrap(&TNX::IDeviceProxy::get_AudioInputs)},
        {"relays", wrap(&TNX::IDeviceProxy::get_Relays)},
        {"alarm inputs", wrap(&TNX::IDeviceProxy::get_AlarmInputs)},
        {"audio outputs", wrap(&TNX::IDeviceProxy::get_AudioOutputs)},
        {"video outputs", wrap(&TNX::IDeviceProxy::get_VideoOutputs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Raw pointers that each own a reference from the getter, given back at the end of the
        // turn.
        IDispatch* first = nullptr;
        IDispatch* second = nullptr;
        ASSERT_EQ(c.get(&first), S_OK);
        ASSERT_EQ(c.get(&second), S_OK);
        ASSERT_TRUE(first && second);
        // Both collections are still held here, so a difference cannot be hidden by the second one
        // reusing the memory of a released first.
        EXPECT_FALSE(vt::IsSameObject(first, second));
        // Count is read by name, since the table knows the collections only as IDispatch.
        EXPECT_EQ(PropertyOf(first, u"Count").lVal, 0);
        first->Release();
        second->Release();
    }
    EXPECT_EQ(proxy->get_VideoInputs(nullptr), E_INVALIDARG);
    EXPECT_EQ(proxy->get_Relays(nullptr), E_INVALIDARG);
}

TEST_F(Device, FixedAnswersOfADeviceWithoutInputsOrAlarms)
{
    EXPECT_EQ(proxy->put_DefaultTimeout(5000), S_OK);
    TNX::AlarmStateEnum alarm{};
    EXPECT_EQ(proxy->get_AlarmState(&alarm), S_OK);
    EXPECT_EQ(alarm, TNX::aseNoAlarm);
    EXPECT_EQ(proxy->AcknowledgeAlarm(), S_OK);
    // A marker that is neither null nor a real object: it shows that the call clears the out value
    // even though it answers E_NOTIMPL. It must never be called or released.
    IUnknown* processor = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(proxy->get_CommandProcessor(&processor), E_NOTIMPL);
    EXPECT_EQ(processor, nullptr);
    // Null outs are refused instead of written through.
    EXPECT_EQ(proxy->get_ConnectionState(nullptr), E_INVALIDARG);
    EXPECT_EQ(proxy->get_AlarmState(nullptr), E_INVALIDARG);
    EXPECT_EQ(proxy->get_Info(nullptr), E_INVALIDARG);
    EXPECT_EQ(proxy->get_MediaDatabase(nullptr), E_INVALIDARG);
    EXPECT_EQ(proxy->GetInterface(nullptr, &processor), E_INVALIDARG);

    CComPtr<TavikADirect::IDeviceDirectControl> direct;
    ASSERT_EQ(proxy->QueryInterface(&direct.p), S_OK);
    LONG value = 42;
    // This call succeeds without writing anything, so a caller has to initialise the value it
    // passes; 42 would be overwritten by any answer.
    EXPECT_EQ(direct->get_SessionID(&value), S_OK);
    EXPECT_EQ(value, 42); // left as it was
    EXPECT_EQ(direct->ReleaseStreamSwitchVXL(), S_OK);
    EXPECT_EQ(direct->HoldStreamSwitchVXL(), E_NOTIMPL);
    EXPECT_EQ(direct->GetNumberOfAnalogVideoInputs(&value), E_NOTIMPL);
    // Null gets the same E_NOTIMPL as a valid pointer would: an unimplemented call does not check
    // its argument first.
    EXPECT_EQ(direct->GetZeroInstallMode(nullptr), E_NOTIMPL);
    // Nothing is connected here, yet null is reported as E_INVALIDARG: the argument check comes
    // before the connection check, which answers E_UNEXPECTED for a valid pointer below.
    EXPECT_EQ(direct->GetArchiveWriter(nullptr), E_INVALIDARG);
    TavikADirect::IArchiveWriter* writer = nullptr;
    EXPECT_EQ(direct->GetArchiveWriter(&writer), E_UNEXPECTED); // nothing connected to copy from
    EXPECT_EQ(writer, nullptr);
    // Through the direct control's own dispatch side.
    EXPECT_EQ(vt::InvokeByName(direct, u"releasestreamswitchvxl"), S_OK);
    // E_NOTIMPL is the method's own answer, so the name and all four arguments got through
    // dispatch; a failure there would give a DISP_E code instead.
    EXPECT_EQ(vt::InvokeByName(direct, u"ExecuteVXL",
                               {CComVariant(u"a"), CComVariant(u"b"), CComVariant(false), CComVariant(0)}),
              E_NOTIMPL);
}

TEST_F(Device, FindsItsInterfacesByTheirBracedIds)
{
    struct Case {
        const char16_t* text;
        HRESULT expected;
    };
    const Case cases[] = {
        {u"{6334CB61-79B5-4F92-A98F-30C017804F2D}", S_OK}, // IDeviceProxy
        {u"{2f4c7f7d-6151-46ee-8419-d52b99cce59d}", S_OK}, // the direct control, lower case
        {u"6334CB61-79B5-4F92-A98F-30C017804F2D", E_FAIL}, // no braces
        {u"{6334CB61-79B5-4F92-A98F}", E_FAIL},
        {u"Yra.TavikAFile.DeviceProxy", E_FAIL}, // a ProgID is no interface id
        {u"{00000000-0000-0000-0000-00000000ABCD}", E_FAIL}, // not answered
    };
    for (const Case& c : cases) {
        CComBSTR text(c.text);
        // As the marker is not null, the failing cases prove that the out value is cleared and not
        // just left alone.
        IUnknown* found = reinterpret_cast<IUnknown*>(0x1);
        EXPECT_EQ(proxy->GetInterface(text, &found), c.expected) << QString::fromUtf16(c.text).toStdString();
        if (c.expected == S_OK) {
            // Only the object's identity is compared, because the interfaces asked for may sit at
            // different addresses within the same object. Success also hands over a reference,
            // which the next line returns; a failed lookup has none to return.
            EXPECT_TRUE(vt::IsSameObject(found, proxy));
            found->Release();
        } else {
            EXPECT_EQ(found, nullptr);
        }
    }
    CComBSTR text(u"{6334CB61-79B5-4F92-A98F-30C017804F2D}");
    IUnknown* found = nullptr;
    ASSERT_EQ(proxy->GetInterface(text, &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(proxy.p)); // that very interface
    found->Release();
}

TEST_F(Device, DispatchSideAndEventSource)
{
    using P = TNX::IDeviceProxy;
    struct Name {
        const char16_t* name;
        DISPID id;
    };
    // Parameter names resolve to positions here too: UUID to 0 and ppInterface to 1, in the order
    // in which GetInterface takes its two arguments.
    const Name names[] = {{u"mediadatabase", P::Dispid::MediaDatabase},
                          {u"ALARMSTATE", P::Dispid::AlarmState},
                          {u"ppInterface", 1},
                          {u"UUID", 0}};
    for (const Name& n : names) {
        LPOLESTR text = const_cast<LPOLESTR>(n.name);
        DISPID id = -5;
        EXPECT_EQ(proxy->GetIDsOfNames(IID_NULL, &text, 1, 0, &id), S_OK);
        EXPECT_EQ(id, n.id);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(u"Reboot");
    DISPID id = 0;
    EXPECT_EQ(proxy->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);

    LONG result = 0;
    // The state and the database below are read on a connected proxy.
    ASSERT_EQ(Connect(Url(), &result), S_OK);
    // Through dispatch the enum travels as a plain VT_I4, so script-like callers compare numbers.
    const CComVariant state = PropertyOf(proxy, u"ConnectionState");
    EXPECT_EQ(state.vt, VT_I4);
    EXPECT_EQ(state.lVal, TNX::creInitialized);
    const CComVariant db = PropertyOf(proxy, u"MediaDatabase");
    EXPECT_EQ(db.vt, VT_DISPATCH);
    EXPECT_NE(db.pdispVal, nullptr);
    EXPECT_EQ(PropertyOf(proxy, u"AlarmState").lVal, TNX::aseNoAlarm);

    CComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(proxy->QueryInterface(&classInfo.p), S_OK);
    GUID source{};
    ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    // This is the same interface id that the fixture advises its sink with, so a client that asks
    // for the default source finds the events that are really fired.
    EXPECT_EQ(source, vt::uuidof<TNX::_IDeviceProxyEvents>());
    CComPtr<IConnectionPointContainer> points;
    ASSERT_EQ(proxy->QueryInterface(&points.p), S_OK);
    CComPtr<IConnectionPoint> notify;
    // Besides the event interface, the proxy must offer a connection point for property change
    // notifications.
    EXPECT_EQ(points->FindConnectionPoint(vt::uuidof<IPropertyNotifySink>(), &notify.p), S_OK);
}

} // namespace
