// A tile's VCA configuration over a scripted SDK object: the state machine's steps and the SDK
// calls each makes, what an operational plug-in reports (search methods, panel size, tab names),
// compatible processors, remembered configurations, and a tile object that never arrives.
#include <gtest/gtest.h>

#include <vector>

#include "outside/walpa2/walpa2.h"
#include "sdkvca/vcaconfig.h"
#include "testsupport/files.h"
#include "vca_fakes.h"

using namespace vcafakes;
using vca::CVcaConfig;

namespace {

// Each callback becomes one line of text that starts with the event's name and the tile number. A
// test can therefore compare the whole list at once and check the order of the callbacks as well
// as their values.
struct Recorder : IVcaConfigEvents {
    QStringList events;
    void OnPluginOperational(UINT t) override { events << QStringLiteral("operational %1").arg(t); }
    void OnVcaConfigOff(UINT t) override { events << QStringLiteral("off %1").arg(t); }
    void OnPropertyPanelSizeChanged(UINT t, int w, int h) override
    {
        events << QStringLiteral("panel %1 %2x%3").arg(t).arg(w).arg(h);
    }
    void OnSearchMethodsChanged(UINT t) override { events << QStringLiteral("methods %1").arg(t); }
    void OnTabNamesChanged(UINT t) override { events << QStringLiteral("tabs %1").arg(t); }
    void OnPresetCompatibility(UINT t, int p, bool c) override
    {
        events << QStringLiteral("preset %1 %2 %3").arg(t).arg(p).arg(c);
    }
    void OnConfigDataRequestDone(UINT t) override { events << QStringLiteral("done %1").arg(t); }
};

// Holds one configuration for tile 3 on a fake tile control and a fake SDK object. The fake SDK
// object reports nothing by itself: a test fires each status by hand and then looks at the calls
// it recorded.
class TileConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = vt::testing::FreshFolder();
        // Each line holds a processor id and a method id in hexadecimal, then the method's name.
        // The first line becomes the search method "Line crossing" with id 0x00090002.
        vt::testing::WriteAll(folder / "lines.methods", "000F0001 00090002 Line crossing\n"
                                                        "000F0001 00090001 Alarm again\n"
                                                        "00120001 00120010 Region entry\n");
        // The directory is set through a free function rather than on the configuration, so it
        // outlives this fixture's objects. TearDown sets it again for that reason.
        KERT_setPluginDirectory(folder.string().c_str());
        vca = MakeVca();
        cameo = MakeCameo(vca);
        config = std::make_unique<CVcaConfig>(3);
        config->AttachObserver(&recorder);
    }
    void TearDown() override
    {
        // The configuration sends its observers an "off" event as it goes. The recorder is
        // declared after it and would be destroyed first, so the configuration has to be released
        // here, while the recorder still exists.
        config.reset();
        KERT_setPluginDirectory("");
    }
    IUnknown* Control() { return static_cast<TNX::ICameo*>(cameo.p); }
    // Overlay: tile object, default plug-in, then the SDK's initialised and attached reports.
    void MakeOperational()
    {
        // The plug-in is requested while the object is still initialising, so the request is held
        // until the first report. The attached report then makes the plug-in operational. Firing
        // the two reports the other way round would not get there, because an attached report
        // during initialisation changes nothing.
        config->SetCameo(Control(), false);
        config->RequestDefaultPlugin();
        config->SetDisplayMode(1);
        vca->Fire(TNX::vcsInitialized);
        vca->Fire(TNX::vcsAttached);
        // A failed ASSERT returns from this helper only. The calling test carries on, and its own
        // expectations fail after it.
        ASSERT_EQ(config->GetState(), CVcaConfig::kAttached);
    }

    std::filesystem::path folder;
    CComPtr<FakeVcaConfig> vca;
    CComPtr<FakeCameo> cameo;
    std::unique_ptr<CVcaConfig> config;
    Recorder recorder;
};

// What the caller or the SDK does next.
enum class Step { Cameo, NoCameo, Default, Refresh, Sdk0, Sdk2, Sdk4, Data };
// The state is the plain number of the configuration's state: 0 off, 1 initialising, 2
// initialised, 3 attaching, 4 attached.
struct StepCase {
    const char* name;
    std::vector<Step> steps;
    int state;
    QStringList calls; // of the SDK object, over all steps
};
class StateMachine : public TileConfig, public ::testing::WithParamInterface<StepCase> {};

// Only the state after the last step is checked, but the calls are compared over the whole run. An
// extra or missing call in an early step therefore fails the case even if the final state is
// right.
TEST_P(StateMachine, EachStepMakesItsCallsAndEndsInItsState)
{
    for (Step s : GetParam().steps) {
        switch (s) {
        case Step::Cameo:
            config->SetCameo(Control(), false);
            break;
        case Step::NoCameo:
            config->SetCameo(nullptr, false);
            break;
        case Step::Default:
            config->RequestDefaultPlugin();
            break;
        case Step::Refresh:
            config->RefreshPlugin();
            break;
        case Step::Sdk0:
            vca->Fire(TNX::vcsOff);
            break;
        case Step::Sdk2:
            vca->Fire(TNX::vcsInitialized);
            break;
        case Step::Sdk4:
            vca->Fire(TNX::vcsAttached);
            break;
        case Step::Data:
            // Data of processor 0x00120010 arrives without a plug-in request before it. The data
            // alone has to choose the processor, which the cases show as AttachPlugin(120010,0,2).
            config->OnConfigDataChanged(MakeData(0x00120010));
            break;
        }
    }
    EXPECT_EQ(config->GetState(), GetParam().state);
    EXPECT_EQ(vca->calls, GetParam().calls);
}

// The fake writes ids in hexadecimal without leading zeros, so f0001 is processor 0x000F0001, the
// default one. Attaching is two calls, and the option has to follow the attach.
const QStringList kAttachDefault{QStringLiteral("AttachPlugin(f0001,0,2)"),
                                 QStringLiteral("SetOption(configMode=false)")};
// Detaching is an attach of processor 0 followed by display mode 0. The state settles only with
// the SDK's next initialised report.
const QStringList kDetach{QStringLiteral("AttachPlugin(0,0,0)"), QStringLiteral("put_DisplayMode(0)")};

// In the case of a new object while attached, the second Cameo step only detaches the old plug-in.
// Its initialised report then lets the new object be initialised, which ends in state 1. Both
// objects are the same fake, so one list holds the calls of both lives. In the refresh case the
// same report has nothing waiting behind it and settles in state 2.
INSTANTIATE_TEST_SUITE_P(
    Lives, StateMachine,
    ::testing::Values(
        StepCase{"ObjectInitialises", {Step::Cameo}, 1, {QStringLiteral("Initialize")}},
        StepCase{"NoObjectStaysOff", {Step::NoCameo}, 0, {}},
        StepCase{"InitialisedWithoutRequest", {Step::Cameo, Step::Sdk2}, 2, {QStringLiteral("Initialize")}},
        StepCase{"DefaultWhileInitialisingAttachesAfterTheReport",
                 {Step::Cameo, Step::Default, Step::Sdk2},
                 3,
                 QStringList{QStringLiteral("Initialize")} + kAttachDefault},
        StepCase{"AttachedGoesOperational",
                 {Step::Cameo, Step::Default, Step::Sdk2, Step::Sdk4},
                 4,
                 QStringList{QStringLiteral("Initialize")} + kAttachDefault +
                     QStringList{QStringLiteral("put_DisplayMode(0)")}},
        StepCase{"ConfigurationDataAttachesItsProcessor",
                 {Step::Cameo, Step::Sdk2, Step::Data},
                 3,
                 {QStringLiteral("Initialize"), QStringLiteral("AttachPlugin(120010,0,2)"),
                  QStringLiteral("SetOption(configMode=false)")}},
        StepCase{"DataIsPutWhenOperational",
                 {Step::Cameo, Step::Sdk2, Step::Data, Step::Sdk4},
                 4,
                 {QStringLiteral("Initialize"), QStringLiteral("AttachPlugin(120010,0,2)"),
                  QStringLiteral("SetOption(configMode=false)"), QStringLiteral("put_Configuration(120010)"),
                  QStringLiteral("put_Configuration(120010)"), QStringLiteral("put_DisplayMode(0)")}},
        StepCase{"RefreshDetachesAndTheReportSettles",
                 {Step::Cameo, Step::Default, Step::Sdk2, Step::Sdk4, Step::Refresh, Step::Sdk2},
                 2,
                 QStringList{QStringLiteral("Initialize")} + kAttachDefault +
                     QStringList{QStringLiteral("put_DisplayMode(0)")} + kDetach},
        StepCase{"ANewObjectWhileAttachedDetachesThenInitialisesIt",
                 {Step::Cameo, Step::Default, Step::Sdk2, Step::Sdk4, Step::Cameo, Step::Sdk2},
                 1,
                 QStringList{QStringLiteral("Initialize")} + kAttachDefault +
                     QStringList{QStringLiteral("put_DisplayMode(0)")} + kDetach +
                     QStringList{QStringLiteral("Initialize")}},
        StepCase{"LeavingTheTileUninitialisesAndGoesOff",
                 {Step::Cameo, Step::Sdk2, Step::NoCameo, Step::Sdk0},
                 0,
                 {QStringLiteral("Initialize"), QStringLiteral("Uninitialize")}},
        StepCase{"UnexpectedReportsChangeNothing", {Step::Cameo, Step::Sdk4}, 1, {QStringLiteral("Initialize")}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TileConfig, AControlWhoseVcaObjectFailsLeavesItOffUntilARealOneArrives)
{
    // The tile control itself is there, but asking it for its VCA object fails. This has to end
    // like having no tile object: state off and no call made.
    cameo->vcaResult = E_FAIL;
    config->SetCameo(Control(), false);
    EXPECT_EQ(config->GetState(), CVcaConfig::kOff);
    // Without an object nothing would ever answer: the request waits instead.
    config->RequestDefaultPlugin();
    EXPECT_EQ(config->GetState(), CVcaConfig::kOff);
    EXPECT_TRUE(vca->calls.isEmpty());

    cameo->vcaResult = S_OK;
    config->SetCameo(Control(), false);
    ASSERT_EQ(config->GetState(), CVcaConfig::kInitialising);
    // The plug-in was requested only once, while there was no object. That this report leads
    // straight to attaching shows the request outlived the failed start.
    vca->Fire(TNX::vcsInitialized);
    EXPECT_EQ(config->GetState(), CVcaConfig::kAttaching);
    EXPECT_TRUE(vca->calls.contains(QStringLiteral("AttachPlugin(f0001,0,2)")));
}

TEST_F(TileConfig, AnOperationalPluginReportsItsMethodsPanelAndTabs)
{
    // These are the answers the fake gives when the options are read, so they must be in place
    // before the plug-in becomes operational. The tab names are split at the bars and empty parts
    // are dropped: "Zones||Lines|" gives two names, not four.
    vca->options[QStringLiteral("propertyPanel")] = QStringLiteral("<p><width>320</width><height>240</height></p>");
    vca->options[QStringLiteral("tabnames")] = QStringLiteral("Zones||Lines|");
    // There is no tile object yet, so the value can only be kept. It reaches the plug-in later as
    // SetOption(propertyPanel=7).
    config->SetPropertyPanelValue(7);
    MakeOperational();
    // The plug-in folder's methods for every processor; its 0x90001 entry is not taken.
    EXPECT_EQ(config->GetSearchMethods(), (VcaSearchMethods{{QStringLiteral("Line crossing"), 0x00090002},
                                                            {QStringLiteral("Region entry"), 0x00120010}}));
    EXPECT_EQ(config->GetPanelWidth(), 320);
    EXPECT_EQ(config->GetPanelHeight(), 240);
    EXPECT_EQ(config->GetTabNames(), (QStringList{QStringLiteral("Zones"), QStringLiteral("Lines")}));
    EXPECT_TRUE(vca->calls.contains(QStringLiteral("SetOption(propertyPanel=7)")));
    // Display mode 1, set by the helper, reaches the SDK object as ff. The state machine cases set
    // no mode, and there the same step puts 0.
    EXPECT_TRUE(vca->calls.contains(QStringLiteral("put_DisplayMode(ff)")));
    // The order is part of the check: methods and panel size are announced before the operational
    // event, the tab names after it.
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("methods 3"), QStringLiteral("panel 3 320x240"),
                                            QStringLiteral("operational 3"), QStringLiteral("tabs 3")}));
}

struct PanelCase {
    const char* text;
    int width;
    int height;
};
class PanelSizes : public TileConfig, public ::testing::WithParamInterface<PanelCase> {};

// The size is taken as a whole or not at all. In "<width>10</width><height>20" the width is
// complete, but the closing height tag is missing, so the result is 0 by 0 and not 10 by 0.
TEST_P(PanelSizes, NeedAllFourTags)
{
    vca->options[QStringLiteral("propertyPanel")] = QString::fromUtf8(GetParam().text);
    // The names are offered in every case, so an empty list means that they were not read, not
    // that there were none.
    vca->options[QStringLiteral("tabnames")] = QStringLiteral("A|B");
    MakeOperational();
    EXPECT_EQ(config->GetPanelWidth(), GetParam().width);
    EXPECT_EQ(config->GetPanelHeight(), GetParam().height);
    // Tab names are read only for a panel.
    EXPECT_EQ(config->GetTabNames().size(), GetParam().width || GetParam().height ? 2 : 0);
}
INSTANTIATE_TEST_SUITE_P(Texts, PanelSizes,
                         ::testing::Values(PanelCase{"<width>10</width><height>20</height>", 10, 20},
                                           PanelCase{"<width>10</width><height>20", 0, 0},
                                           PanelCase{"<height>5</height>", 0, 0}, PanelCase{"", 0, 0}));

TEST_F(TileConfig, AlarmMessagesAreOfferedOnlyOffRecordersAndOnceSupported)
{
    // Inside the loops this flag hides the fixture's recorder of the same name. Of the four
    // combinations, only a supported search on a tile that is not a recorder's offers the method.
    for (const bool recorder : {false, true}) {
        for (const bool supported : {false, true}) {
            auto c = std::make_unique<CVcaConfig>(1);
            CComPtr<FakeVcaConfig> v = MakeVca();
            CComPtr<FakeCameo> k = MakeCameo(v);
            c->SetAlarmSearchSupported(supported);
            c->SetCameo(static_cast<TNX::ICameo*>(k.p), recorder);
            c->RequestDefaultPlugin();
            v->Fire(TNX::vcsInitialized);
            v->Fire(TNX::vcsAttached);
            // Id 0x90001 belongs to this built-in entry. The plug-in folder's line with the same
            // id is passed over, so the entry depends on these two flags alone.
            const bool offered = c->GetSearchMethods().contains({QStringLiteral("Alarm Message"), 0x90001});
            EXPECT_EQ(offered, supported && !recorder) << recorder << supported;
        }
    }
}

TEST_F(TileConfig, ConfigurationDataRequestsTheMethodItIsCompatibleWith)
{
    MakeOperational();
    // Take hands out the calls recorded so far and empties the list, so the next comparison sees
    // only what follows.
    vca->Take();
    // Differs from "Line crossing" in the lowest 8 bits only.
    config->SetVcaConfigData(MakeData(0x000900FF));
    EXPECT_EQ(config->FindCompatibleId(0x000900FF), 0x00090002u);
    EXPECT_EQ(vca->Take(), kDetach);
    // The new processor is attached only after this report. Until then only the detaching calls
    // may appear, which the line before has checked.
    vca->Fire(TNX::vcsInitialized);
    EXPECT_EQ(vca->Take().value(0), QStringLiteral("AttachPlugin(90002,0,2)"));

    // Nothing compatible: no processor is asked for, and the attached one goes.
    vca->Fire(TNX::vcsAttached);
    vca->Take();
    // 0x00330001 leaves 0x003300, which no listed method shares. The plug-in is detached with
    // nothing waiting behind it, so the next report settles in the initialised state.
    config->SetVcaConfigData(MakeData(0x00330001));
    EXPECT_EQ(vca->Take(), kDetach);
    vca->Fire(TNX::vcsInitialized);
    EXPECT_EQ(config->GetState(), CVcaConfig::kInitialised);
}

TEST_F(TileConfig, ADetachedConfigurationIsPutBackWhenItsProcessorReturns)
{
    vca->current = MakeData(vca::kDefaultViProcId);
    MakeOperational();
    // The object now holds a configuration changed since it was attached. It has to be picked up
    // while the plug-in is being detached, because it is gone from the object before the plug-in
    // returns.
    vca->current = MakeData(0x000F0001, QByteArray("edited"));
    config->RefreshPlugin();
    vca->Fire(TNX::vcsInitialized);
    ASSERT_EQ(config->GetState(), CVcaConfig::kInitialised);
    // With the object emptied and the recorded calls dropped, a later put_Configuration(f0001) can
    // come only from what the configuration remembered.
    vca->current = nullptr;
    vca->Take();
    // The object is already initialised, so the request attaches at once. No further initialised
    // report is needed before the attached one.
    config->RequestDefaultPlugin();
    vca->Fire(TNX::vcsAttached);
    ASSERT_EQ(config->GetState(), CVcaConfig::kAttached);
    EXPECT_TRUE(vca->calls.contains(QStringLiteral("put_Configuration(f0001)")));
}

TEST_F(TileConfig, GoingAwayUninitialisesAndTellsItsObservers)
{
    MakeOperational();
    vca->Take();
    recorder.events.clear();
    config.reset();
    // Leaving while operational goes straight to Uninitialize, without the two detaching calls.
    EXPECT_EQ(vca->calls, QStringList{QStringLiteral("Uninitialize")});
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("off 3")});
    // The fake outlives the configuration here. A sink still advised would receive its next report
    // in a freed object.
    EXPECT_FALSE(vca->Advised());
}

} // namespace
