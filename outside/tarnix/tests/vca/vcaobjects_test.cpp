// The SDK's VCA objects: the configuration data created by class id, and the video control's
// configuration object, whose steps report their end through StateChanged on the caller's thread.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../event_sink.h"
#include "../pump_support.h"
#include "cameo/cameo.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/safearray.h"
#include "tarnix/cameo.h"
#include "tarnix/classes.h"
#include "tarnix/enums.h"
#include "vca/vcaobjects.h"

namespace {

using States = std::vector<LONG>;
using Bytes = std::vector<std::uint8_t>;

// Records what the configuration object reports through StateChanged, in order of arrival, and can
// hand each state on to a test that wants to act from inside the report.
class StateSink final : public EventSinkOf<TNX::_IVcaConfigEvents> {
public:
    States states;
    std::vector<IDispatch*> sources;
    std::function<void(LONG)> onState;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Arguments arrive last first: the reporting object is in rgvarg[1] and the state in
        // rgvarg[0]. Anything of another shape is turned away unrecorded, so it would show up in a
        // test as a missing state.
        if (id != TNX::_IVcaConfigEvents::Dispid::StateChanged || !p || p->cArgs != 2 ||
            p->rgvarg[1].vt != VT_DISPATCH || p->rgvarg[0].vt != VT_I4)
            return DISP_E_BADPARAMCOUNT;
        // Kept without a reference, so these pointers may only be compared and not called through.
        sources.push_back(p->rgvarg[1].pdispVal);
        states.push_back(p->rgvarg[0].lVal);
        // Called after the state is recorded, so a step taken from inside the callback adds its
        // own states behind this one.
        if (onState)
            onState(p->rgvarg[0].lVal);
        return S_OK;
    }
};

// Reads the content through the interface. If that fails, the failure is recorded and whatever
// bytes holds is returned.
Bytes BytesOf(TNX::IVcaConfigData* data)
{
    Bytes bytes;
    EXPECT_EQ(TNX::Vca::ReadConfigBytes(data, &bytes), S_OK);
    return bytes;
}

// Makes a separate data object holding the given bytes, independent of any configuration object.
CComPtr<TNX::IVcaConfigData> DataOf(const Bytes& bytes)
{
    CComPtr<TNX::IVcaConfigData> data;
    EXPECT_EQ(TNX::Vca::CreateVcaConfigData(bytes, &data.p), S_OK);
    return data;
}

// Gives every test its own configuration object with a sink already advised. The object has not
// been initialised yet, so a test starts with Initialize or with Attach below.
class VcaConfigObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TNX::Vca::CreateVcaConfig(vt::uuidof<TNX::IVcaConfig>(), reinterpret_cast<void**>(&config.p)), S_OK);
        // Attach takes over the new object's reference instead of adding one.
        sink.Attach(new StateSink);
        ASSERT_EQ(AtlAdvise(config, sink, vt::uuidof<TNX::_IVcaConfigEvents>(), &cookie), S_OK);
    }
    void TearDown() override
    {
        // SetUp may have stopped halfway, leaving no object or a zero cookie; there is then
        // nothing to disconnect.
        if (config && cookie)
            AtlUnadvise(config, vt::uuidof<TNX::_IVcaConfigEvents>(), cookie);
        // Runs the reports still waiting in this thread's queue while the object is alive and the
        // sink is disconnected, so they do not spill into the next test.
        tarnixtest::PumpPending();
    }

    // The states reported once the posted reports have run.
    States Settle()
    {
        tarnixtest::PumpPending();
        // Taking the list also empties it, so each call returns only what was reported since the
        // previous one.
        return std::exchange(sink->states, {});
    }
    // Takes an object that is off to the attached state, checking the reports on the way. Both
    // steps are settled separately, because a later step would otherwise replace the report of the
    // earlier one.
    void Attach(ULONG processor)
    {
        ASSERT_EQ(config->Initialize(), S_OK);
        ASSERT_EQ(Settle(), (States{1, TNX::vcsInitialized}));
        ASSERT_EQ(config->AttachPlugin(processor, 0, 2, CComBSTR(u"en")), S_OK);
        ASSERT_EQ(Settle(), (States{3, TNX::vcsAttached}));
    }
    // Reads one option as a QString. The option's name is added to a failure, since the line alone
    // would not tell which one failed.
    QString Option(const char16_t* name)
    {
        CComBSTR value;
        EXPECT_EQ(config->GetOption(CComBSTR(name), &value), S_OK) << QString::fromUtf16(name).toStdString();
        return value.ToQString();
    }

    CComPtr<TNX::IVcaConfig> config;
    CComPtr<StateSink> sink;
    DWORD cookie = 0;
};

TEST_F(VcaConfigObject, EachStepReportsItsStatesAfterItReturns)
{
    ASSERT_EQ(config->Initialize(), S_OK);
    // Nothing has arrived yet although the step succeeded: the report is only posted, and this
    // thread has not retrieved messages since.
    EXPECT_TRUE(sink->states.empty());
    EXPECT_EQ(Settle(), (States{1, TNX::vcsInitialized}));

    ASSERT_EQ(config->AttachPlugin(0x000F0001, 0, 2, CComBSTR(u"en")), S_OK);
    EXPECT_EQ(Settle(), (States{3, TNX::vcsAttached}));
    CComPtr<TNX::IVcaConfigData> data;
    ASSERT_EQ(config->get_Configuration(&data.p), S_OK);
    ULONG id = 0;
    ASSERT_EQ(data->get_ID(&id), S_OK);
    // Before any configuration is put, the object already answers with data that carries the
    // attached processor's id.
    EXPECT_EQ(id, 0x000F0001u);

    // Processor 0 detaches. The object goes back to initialised and not to off, so another
    // processor could be attached without a new Initialize.
    ASSERT_EQ(config->AttachPlugin(0, 0, 0, CComBSTR(u"")), S_OK);
    EXPECT_EQ(Settle(), (States{5, TNX::vcsInitialized}));
    // The next call writes straight into the raw pointer, so the old reference has to be released
    // first or it would leak.
    data.Release();
    EXPECT_EQ(config->get_Configuration(&data.p), E_UNEXPECTED);

    ASSERT_EQ(config->Uninitialize(), S_OK);
    EXPECT_EQ(Settle(), (States{6, TNX::vcsOff}));
    // Every report, whichever step it belongs to, must name the configuration object itself as its
    // source. That is checked by comparing IDispatch pointers.
    CComPtr<IDispatch> self;
    config->QueryInterface(&self);
    for (IDispatch* source : sink->sources)
        EXPECT_EQ(source, self.p);
}

// One attach attempt: the name becomes part of the test's name, and states holds the whole report
// expected from AttachPlugin alone.
struct AttachCase {
    const char* name;
    ULONG processor;
    States states;
};
// GoogleTest finds this by argument lookup and prints the case by its name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const AttachCase& c, std::ostream* os)
{
    *os << c.name;
}

class AttachingAProcessor : public VcaConfigObject, public ::testing::WithParamInterface<AttachCase> {};

// A processor no plug-in serves ends the step off, and the object must be initialised afresh.
TEST_P(AttachingAProcessor, EndsAttachedOnlyWhenAPluginServesIt)
{
    const AttachCase& c = GetParam();
    ASSERT_EQ(config->Initialize(), S_OK);
    // Drops the states of Initialize, so the comparison below sees only those of the attach.
    Settle();
    // The call returns S_OK even for a processor that nothing serves; the failure becomes visible
    // only in the reported state.
    ASSERT_EQ(config->AttachPlugin(c.processor, 0, 2, CComBSTR(u"en")), S_OK);
    EXPECT_EQ(Settle(), c.states);
    // The last state decides what must follow. Ending in vcsOff means that neither reading the
    // configuration nor detaching is possible any more, so both give E_UNEXPECTED.
    const bool attached = c.states.back() == TNX::vcsAttached;
    CComPtr<TNX::IVcaConfigData> data;
    EXPECT_EQ(config->get_Configuration(&data.p), attached ? S_OK : E_UNEXPECTED);
    EXPECT_EQ(config->AttachPlugin(0, 0, 0, CComBSTR(u"")), attached ? S_OK : E_UNEXPECTED);
}

// The two recorder ids differ only in their lowest byte and both attach. The last two cases show
// the same first state, 3, but end off. The names keep to letters and underscores because
// GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Processors, AttachingAProcessor,
                         ::testing::Values(AttachCase{"default_renderer", 0x000F0001, {3, TNX::vcsAttached}},
                                           AttachCase{"recorder_format", 0x04000001, {3, TNX::vcsAttached}},
                                           AttachCase{"recorder_format_variant", 0x040000FF, {3, TNX::vcsAttached}},
                                           AttachCase{"analysis_of_no_plugin", 0x00A10001, {3, TNX::vcsOff}},
                                           AttachCase{"unknown_family", 0x00090001, {3, TNX::vcsOff}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(VcaConfigObject, StepsOutOfOrderFailWithoutAReport)
{
    // Before Initialize, each of these calls is refused for its timing. The arguments are ones
    // that are accepted once the processor is attached, so the state is the only reason left for
    // the refusal.
    CComPtr<TNX::IVcaConfigData> data;
    EXPECT_EQ(config->AttachPlugin(0x04000001, 0, 2, CComBSTR(u"en")), E_UNEXPECTED);
    EXPECT_EQ(config->AttachPlugin(0, 0, 0, CComBSTR(u"")), E_UNEXPECTED);
    EXPECT_EQ(config->get_Configuration(&data.p), E_UNEXPECTED);
    EXPECT_EQ(config->put_Configuration(DataOf({4, 0, 0, 1})), E_UNEXPECTED);
    CComBSTR value;
    EXPECT_EQ(config->GetOption(CComBSTR(u"tabnames"), &value), E_UNEXPECTED);
    EXPECT_EQ(config->SetOption(CComBSTR(u"configMode"), CComBSTR(u"true")), E_UNEXPECTED);
    EXPECT_TRUE(Settle().empty());

    Attach(0x04000001);
    // Another processor only after the first was detached.
    EXPECT_EQ(config->AttachPlugin(0x000F0001, 0, 2, CComBSTR(u"en")), E_UNEXPECTED);
    // From here on the object is attached, so the errors are about the arguments: a value outside
    // the display modes and null pointers.
    EXPECT_EQ(config->put_DisplayMode(static_cast<TNX::VcaDisplayModesEnum>(0x10000)), E_INVALIDARG);
    EXPECT_EQ(config->put_DisplayMode(TNX::vdmAll), S_OK);
    EXPECT_EQ(config->put_Configuration(nullptr), E_POINTER);
    EXPECT_EQ(config->get_Configuration(nullptr), E_POINTER);
    // Neither the refused calls nor the accepted change of display mode counts as a step, so no
    // state is reported.
    EXPECT_TRUE(Settle().empty());
}

// A user that starts over before the report of its last step hears only of the new step; one
// that takes the next step from inside a report hears of both.
TEST_F(VcaConfigObject, ALaterStepSupersedesTheReportOfAnEarlierOne)
{
    // Three steps are taken without retrieving a message in between. Only the report of the last
    // one may come through; if the earlier ones did too, the list would be longer than these two
    // states.
    ASSERT_EQ(config->Initialize(), S_OK);
    ASSERT_EQ(config->Uninitialize(), S_OK);
    ASSERT_EQ(config->Initialize(), S_OK);
    EXPECT_EQ(Settle(), (States{1, TNX::vcsInitialized}));

    // Takes the next step while the report of Initialize is still being delivered. Both of that
    // step's states must be out by then, which is why the attach hangs on the second one.
    sink->onState = [&](LONG state) {
        if (state == TNX::vcsInitialized)
            config->AttachPlugin(0x04000001, 0, 2, CComBSTR(u"en"));
    };
    // Initialize is accepted on an object that is already initialised and reports its two states
    // again.
    ASSERT_EQ(config->Initialize(), S_OK);
    // The attach is posted only while the first report runs, so this waits for the four states to
    // arrive, with a limit on the wait. The Settle after it would also catch a surplus state.
    tarnixtest::PumpUntil([&] { return sink->states.size() >= 4; }, 5);
    EXPECT_EQ(Settle(), (States{1, TNX::vcsInitialized, 3, TNX::vcsAttached}));
}

TEST_F(VcaConfigObject, KeepsACopyOfAConfigurationOfItsProcessor)
{
    Attach(0x04000001);
    // The first four bytes are the processor id with the highest byte first: 04 00 00 01 is
    // 0x04000001, the processor attached above. The three after it are content.
    const Bytes recorded{0x04, 0x00, 0x00, 0x01, 0x10, 0x20, 0x30};
    CComPtr<TNX::IVcaConfigData> given = DataOf(recorded);
    ASSERT_EQ(config->put_Configuration(given), S_OK);
    // Four zero bytes, put into the caller's object after it was handed over. If the configuration
    // object had kept a reference instead of a copy, the next read would return these.
    SAFEARRAY* other = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_EQ(given->put_Buffer(other), S_OK);
    CComPtr<TNX::IVcaConfigData> back;
    ASSERT_EQ(config->get_Configuration(&back.p), S_OK);
    EXPECT_NE(back.p, given.p);
    EXPECT_EQ(BytesOf(back), recorded);

    // What the caller does with its object or the copy stays with the caller.
    ASSERT_EQ(back->put_Buffer(other), S_OK);
    SafeArrayDestroy(other);
    // Released before it is filled again, as the getter writes into the raw pointer.
    back.Release();
    ASSERT_EQ(config->get_Configuration(&back.p), S_OK);
    EXPECT_EQ(BytesOf(back), recorded);

    // A variant of the processor is accepted; another processor's or a headless one is not.
    const Bytes variant{0x04, 0x00, 0x00, 0x07, 0x01};
    EXPECT_EQ(config->put_Configuration(DataOf(variant)), S_OK);
    // This id reads as 0x00A10001, which belongs to another processor.
    EXPECT_EQ(config->put_Configuration(DataOf({0x00, 0xA1, 0x00, 0x01, 0x01})), E_INVALIDARG);
    // Two bytes are too few for the four-byte id.
    EXPECT_EQ(config->put_Configuration(DataOf({0x04, 0x00})), E_INVALIDARG);
    back.Release();
    ASSERT_EQ(config->get_Configuration(&back.p), S_OK);
    // The refused configurations must not have replaced the last one accepted.
    EXPECT_EQ(BytesOf(back), variant);

    // Detaching forgets it: the next attach starts from the plug-in's own.
    ASSERT_EQ(config->AttachPlugin(0, 0, 0, CComBSTR(u"")), S_OK);
    ASSERT_EQ(config->AttachPlugin(0x04000001, 0, 2, CComBSTR(u"en")), S_OK);
    back.Release();
    ASSERT_EQ(config->get_Configuration(&back.p), S_OK);
    // The plug-in's own configuration is just the four id bytes, without content.
    EXPECT_EQ(BytesOf(back), (Bytes{0x04, 0x00, 0x00, 0x01}));
}

TEST_F(VcaConfigObject, AnswersTheOptionsOfItsPlugin)
{
    Attach(0x04000001);
    EXPECT_EQ(Option(u"propertyPanel"), QStringLiteral("<width>0</width><height>0</height>"));
    EXPECT_EQ(Option(u"tabnames"), QString());
    // The id is written as 0x and eight hex digits with leading zeros; the letters are lower case,
    // as the 0x000f0001 further down shows.
    EXPECT_EQ(Option(u"canConvertFrom"), QStringLiteral("0x04000001"));
    EXPECT_EQ(Option(u"configMode"), QStringLiteral("false"));

    EXPECT_EQ(config->SetOption(CComBSTR(u"configMode"), CComBSTR(u"true")), S_OK);
    EXPECT_EQ(config->SetOption(CComBSTR(u"stylepath"), CComBSTR(u"/sdk/kardo_style/style.xml")), S_OK);
    EXPECT_EQ(config->SetOption(CComBSTR(u"propertyPanel"), CComBSTR(u"3")), S_OK);
    EXPECT_EQ(Option(u"configMode"), QStringLiteral("true"));
    EXPECT_EQ(Option(u"stylepath"), QStringLiteral("/sdk/kardo_style/style.xml"));

    // Values of the wrong kind, a list that can only be read and a name that does not exist all
    // give the same error.
    struct Bad {
        const char16_t* name;
        const char16_t* value;
    };
    for (const Bad& b : {Bad{u"configMode", u"maybe"}, Bad{u"propertyPanel", u"wide"}, Bad{u"tabpage", u"Zones"},
                         Bad{u"tabnames", u"A|B"}, Bad{u"colour", u"red"}})
        EXPECT_EQ(config->SetOption(CComBSTR(b.name), CComBSTR(b.value)), E_INVALIDARG)
            << QString::fromUtf16(b.name).toStdString();
    CComBSTR value;
    // An unknown name is refused for reading as well, unlike a known option without a value, which
    // reads as empty.
    EXPECT_EQ(config->GetOption(CComBSTR(u"colour"), &value), E_INVALIDARG);
    EXPECT_EQ(config->GetOption(CComBSTR(u"tabnames"), nullptr), E_POINTER);

    // A plug-in attached afresh has its own options again.
    ASSERT_EQ(config->AttachPlugin(0, 0, 0, CComBSTR(u"")), S_OK);
    // The new processor also shows that the options set on the first one are gone: configMode is
    // false again and stylepath empty.
    ASSERT_EQ(config->AttachPlugin(0x000F0001, 0, 2, CComBSTR(u"en")), S_OK);
    EXPECT_EQ(Option(u"configMode"), QStringLiteral("false"));
    EXPECT_EQ(Option(u"stylepath"), QString());
    EXPECT_EQ(Option(u"canConvertFrom"), QStringLiteral("0x000f0001"));
}

// As the VCA manager's presets make it: by class id, given the bytes of a file.
TEST(VcaConfigData, IsCreatedByClassIdAndKeepsWellFormedBytes)
{
    CComPtr<TNX::IVcaConfigData> data;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_VcaConfigData, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IVcaConfigData>(),
                               reinterpret_cast<void**>(&data.p)),
              S_OK);
    // Both start at 1 so that the zeros expected below must have been written by the calls.
    ULONG id = 1;
    LONG size = 1;
    ASSERT_EQ(data->get_ID(&id), S_OK);
    ASSERT_EQ(data->get_BufferSize(&size), S_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(size, 0);

    // Five elements whose indexes run from 7 to 11. The bytes must come through whole although the
    // array does not start at 0.
    SAFEARRAYBOUND bound{5, 7};
    SAFEARRAY* bytes = SafeArrayCreate(VT_UI1, 1, &bound);
    std::uint8_t* p = nullptr;
    // Access locks the array; it has to be given back before SafeArrayDestroy, which refuses a
    // locked array.
    ASSERT_EQ(SafeArrayAccessData(bytes, reinterpret_cast<void**>(&p)), S_OK);
    const Bytes expected{0x04, 0x00, 0x00, 0x01, 0xAA};
    std::copy(expected.begin(), expected.end(), p);
    SafeArrayUnaccessData(bytes);
    ASSERT_EQ(data->put_Buffer(bytes), S_OK);
    // Destroyed before the data is read back, so the object must have taken its own copy of the
    // bytes.
    SafeArrayDestroy(bytes);
    ASSERT_EQ(data->get_ID(&id), S_OK);
    ASSERT_EQ(data->get_BufferSize(&size), S_OK);
    EXPECT_EQ(id, 0x04000001u);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(BytesOf(data), expected);

    // Not bytes: refused, the data unchanged.
    SAFEARRAY* numbers = SafeArrayCreateVector(VT_I4, 0, 2);
    EXPECT_EQ(data->put_Buffer(numbers), E_INVALIDARG);
    EXPECT_EQ(data->put_Buffer(nullptr), E_POINTER);
    SafeArrayDestroy(numbers);
    EXPECT_EQ(BytesOf(data), expected);
}

// Asking the control twice must give the same object, so a configuration begun through one pointer
// can be continued through the other. The IUnknown pointers are compared because COM guarantees
// that they identify an object.
TEST(CameoVca, TheControlOffersOneConfigurationObject)
{
    CComPtr<TNX::ICameo> cameo;
    ASSERT_EQ(TNX::Video::CreateCameo(vt::uuidof<TNX::ICameo>(), reinterpret_cast<void**>(&cameo.p)), S_OK);
    CComPtr<IUnknown> first, second;
    ASSERT_EQ(cameo->get_VcaConfig(&first.p), S_OK);
    ASSERT_EQ(cameo->get_VcaConfig(&second.p), S_OK);
    EXPECT_EQ(first.p, second.p);
    CComPtr<TNX::IVcaConfig> config;
    EXPECT_EQ(first->QueryInterface(&config), S_OK);
    EXPECT_EQ(cameo->get_VcaConfig(nullptr), E_POINTER);
}

} // namespace
