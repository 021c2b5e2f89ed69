// The camera input over in-process stand-ins of the SDK's input and camera controller that
// record the calls they get: PTZ command sequences, the controller interface each command takes,
// the user's rights per port, the port-function query (its answer, its time-out, an input that
// goes first, and the remote-control transport), the SDK's events and construction.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/system.h"
#include "model/systemitems.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersetup.h"
#include "outside/vorpp4/vorpclient.h"
#include "platform/base/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "sdkaccess/mediadatabase.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "sdkaccess/videoinput.h"
#include "tarnix/device.h"
#include "tarnix/enums.h"
#include "tarnix/io.h"
#include "testsupport/pump.h"
#include "testsupport/sdkstubs.h"

namespace {

using Calls = std::vector<std::string>;

std::string Text(const QString& s)
{
    return s.toStdString();
}

class FakeAuxCommand final : public vt::UnknownImpl<TNX::IAuxCommand> {
public:
    FakeAuxCommand(Calls& calls, int number) : m_calls(calls), m_number(number) {}
    VT_FAKE_NO_DISPATCH
    HRESULT Activate(VARIANT_BOOL on) override
    {
        // Compares with VARIANT_TRUE, which is -1 and not 1, so a caller that passed a plain 1
        // would be recorded as "0" and fail the comparison.
        m_calls.push_back("Aux(" + std::to_string(m_number) + ").Activate(" + (on == VARIANT_TRUE ? "1" : "0") + ")");
        return S_OK;
    }

private:
    Calls& m_calls;
    int m_number;
};

class FakeAuxCommands final : public vt::UnknownImpl<TNX::IAuxCommands> {
public:
    explicit FakeAuxCommands(Calls& calls) : m_calls(calls) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* count) override
    {
        *count = 8;
        return S_OK;
    }
    HRESULT get_Item(VARIANT index, TNX::IAuxCommand** item) override
    {
        *item = nullptr;
        if (index.vt != VT_I2)
            return E_INVALIDARG; // the collection is indexed by a 16-bit number
        *item = new FakeAuxCommand(m_calls, index.iVal);
        return S_OK;
    }

private:
    Calls& m_calls;
};

// A controller that records its calls; with second = false it does not answer the second
// interface.
class FakeController final : public vt::UnknownImpl<TNX::ICameraController, TNX::ICameraController2> {
public:
    FakeController(Calls& calls, bool second) : m_calls(calls), m_second(second) {}
    using vt::UnknownImpl<TNX::ICameraController, TNX::ICameraController2>::QueryInterface;
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Refuses just the second interface and clears the out pointer, as COM asks of a failed
        // QueryInterface; other requests go to the base. This refusal is what sends the input to
        // the first interface's calls.
        if (!m_second && riid == vt::uuidof<TNX::ICameraController2>()) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return vt::UnknownImpl<TNX::ICameraController, TNX::ICameraController2>::QueryInterface(riid, ppv);
    }
    VT_FAKE_NO_DISPATCH

    VARIANT_BOOL controllable = VARIANT_TRUE;
    // Kept apart from the value so that a test can pair VARIANT_TRUE with a failing result and
    // show that a failed call counts as not controllable, whatever value it left.
    HRESULT controllableResult = S_OK;

    HRESULT SetController(BSTR model, BSTR config, LONG port) override
    {
        m_calls.push_back("SetController(" + Text(vt::FromBstr(model)) + "," + Text(vt::FromBstr(config)) + "," +
                          std::to_string(port) + ")");
        return S_OK;
    }
    // Not recorded, so the expected lists hold commands alone and do not depend on how often the
    // input asks.
    HRESULT get_IsControllable(VARIANT_BOOL* value) override
    {
        *value = controllable;
        return controllableResult;
    }
    HRESULT PTZ(LONG pan, LONG tilt, LONG zoom, LONG mode) override
    {
        m_calls.push_back("PTZ(" + std::to_string(pan) + "," + std::to_string(tilt) + "," + std::to_string(zoom) + "," +
                          std::to_string(mode) + ")");
        return S_OK;
    }
    HRESULT Iris(LONG speed) override { return Record("Iris", speed); }
    HRESULT Focus(LONG speed) override { return Record("Focus", speed); }
    HRESULT SetPreset(LONG preset) override { return Record("SetPreset", preset); }
    HRESULT GotoPreset(LONG preset) override { return Record("GotoPreset", preset); }
    HRESULT get_AuxCommands(TNX::IAuxCommands** commands) override
    {
        *commands = new FakeAuxCommands(m_calls);
        return S_OK;
    }
    HRESULT get_Capabilities(TNX::ICameraCapabilities** caps) override
    {
        *caps = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SendCommand(LONG code, TNX::CameraFunctionCommand command) override
    {
        m_calls.push_back("SendCommand(" + std::to_string(code) + "," + std::to_string(command) + ")");
        return S_OK;
    }

private:
    HRESULT Record(const char* call, LONG value)
    {
        m_calls.push_back(call + ("(" + std::to_string(value) + ")"));
        return S_OK;
    }

    Calls& m_calls;
    bool m_second;
};

class FakeInput final : public vt::RefCountedObject<vt::InterfaceMap<TNX::IVideoInput, IConnectionPointContainer>,
                                                    TNX::IVideoInput, vt::ConnectionPointContainerImpl> {
public:
    FakeInput()
    {
        // Both event interfaces need a connection point of their own, registered here so that the
        // container can find it by interface id when the input subscribes.
        AddConnectionPoint(signalEvents);
        AddConnectionPoint(stateEvents);
    }
    VT_FAKE_NO_DISPATCH

    vt::ConnectionPoint<IDispatch> signalEvents{static_cast<TNX::IVideoInput*>(this),
                                                vt::uuidof<TNX::_IVideoInputEvents>()};
    vt::ConnectionPoint<IDispatch> stateEvents{static_cast<TNX::IVideoInput*>(this),
                                               vt::uuidof<TNX::_IVideoInputStateEvents>()};
    CComPtr<TNX::ICameraController> controller;
    QString name = QStringLiteral("Gate");
    // False makes get_Name succeed with a null BSTR, which is not the same as a failed call; the
    // input then makes its name from the path and its number.
    bool hasName = true;
    VARIANT_BOOL signal = VARIANT_TRUE, motion = VARIANT_FALSE, alarm = VARIANT_FALSE;

    HRESULT get_Name(BSTR* value) override
    {
        *value = hasName ? vt::ToBstr(name) : nullptr;
        return S_OK;
    }
    HRESULT get_Stream(TNX::IDataStream** stream) override
    {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateStream(TNX::IDataStream** stream) override
    {
        *stream = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_CameraController(TNX::ICameraController** out) override
    {
        *out = controller;
        if (!controller)
            return E_NOTIMPL;
        controller->AddRef();
        return S_OK;
    }
    HRESULT GetSignalState(VARIANT_BOOL* v) override
    {
        *v = signal;
        return S_OK;
    }
    HRESULT GetMotionState(VARIANT_BOOL* v) override
    {
        *v = motion;
        return S_OK;
    }
    HRESULT GetAlarmState(VARIANT_BOOL* v) override
    {
        *v = alarm;
        return S_OK;
    }

    // The source is passed separately from the object that fires, so a test can send an event
    // through this input's connection point that names another input, or none.
    void FireSignal(IDispatch* source, bool signalState, bool motionState, bool alarmState)
    {
        vt::FireDispatchEvent(
            signalEvents, TNX::_IVideoInputEvents::Dispid::SignalStateChanged,
            {CComVariant(source), CComVariant(signalState), CComVariant(motionState), CComVariant(alarmState)});
    }
    void FireState(IDispatch* source, int state)
    {
        vt::FireDispatchEvent(stateEvents, TNX::_IVideoInputStateEvents::Dispid::VideoInputStateChanged,
                              {CComVariant(source), CComVariant(state)});
    }
};

class FakeInputs final : public vt::UnknownImpl<TNX::IVideoInputs> {
public:
    explicit FakeInputs(std::vector<CComPtr<FakeInput>>& inputs) : m_inputs(inputs) {}
    VT_FAKE_NO_DISPATCH
    HRESULT get_Count(LONG* count) override
    {
        *count = static_cast<LONG>(m_inputs.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT index, TNX::IVideoInput** item) override
    {
        *item = nullptr;
        // The collection counts from 1 and takes a 16-bit index. With two inputs, index 3 is
        // refused, which is how a test gets an input object that is bound to nothing.
        if (index.vt != VT_I2 || index.iVal < 1 || index.iVal > static_cast<int>(m_inputs.size()))
            return E_INVALIDARG;
        *item = m_inputs[static_cast<std::size_t>(index.iVal - 1)];
        (*item)->AddRef();
        return S_OK;
    }

private:
    std::vector<CComPtr<FakeInput>>& m_inputs;
};

class FakeProxy final : public sdkfake::DeviceProxyStub<vt::UnknownImpl<TNX::IDeviceProxy>> {
public:
    std::vector<CComPtr<FakeInput>> inputs;
    HRESULT get_VideoInputs(TNX::IVideoInputs** out) override
    {
        *out = new FakeInputs(inputs);
        return S_OK;
    }
};

// The connected device as the input sees it: its model record and its SDK proxy.
class FakeDevice final : public ISDKDeviceProxy {
public:
    FakeDevice(CSystemDevice& record, FakeProxy* proxy) : m_record(record), m_proxy(proxy) {}
    IDevice* GetDevice() override { return &m_record; }
    const QString& GetPath() const override { return m_record.GetPath(); }
    int GetType() const override { return m_record.GetTypeCode(); }
    QString GetConnString() const override { return m_record.GetConnString(); }
    void ResetConnection() override {}
    bool SetDeviceProxy(TNX::IDeviceProxy*, int) override { return false; }
    ISDKMediaDatabase* GetMediaDatabase() override { return nullptr; }
    IUnknown* GetIUnknown() override
    {
        // The caller gets a counted reference and has to release it; a null proxy is passed on as
        // null without a count.
        if (m_proxy)
            m_proxy->AddRef();
        return m_proxy;
    }

private:
    CSystemDevice& m_record;
    // Not counted: the fixture's CComPtr holds the proxy and has to keep it as long as this object
    // is used.
    FakeProxy* m_proxy;
};

// A port-function query that answers at once, or when the test releases it. Shared with the
// workers that call it, which may outlive the test.
struct ScriptedQuery : std::enable_shared_from_this<ScriptedQuery> {
    // Guards hold, answer and lastUrl, which the test thread and the workers share. The counters
    // are atomic instead, so a pump condition can read them without taking the lock.
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    std::optional<std::vector<std::uint32_t>> answer;
    std::atomic<int> calls{0};
    std::atomic<int> returned{0};
    std::atomic<int> lastInput{0};
    QString lastUrl;

    // nullopt stands for an encoder that gives no answer, an empty list for one that answers
    // without ports. Call this before the input is made, since making it starts the query.
    void Script(std::optional<std::vector<std::uint32_t>> functions, bool holdIt = false)
    {
        std::lock_guard lock(mutex);
        answer = std::move(functions);
        hold = holdIt;
    }
    QString LastUrl()
    {
        std::lock_guard lock(mutex);
        return lastUrl;
    }
    PortFunctionQuery Function()
    {
        // The returned function owns a share of the script, so a worker that is still waiting
        // keeps the script alive after the fixture has gone.
        return [self = shared_from_this()](const QString& url, int input, int) {
            // Counted before the wait, while returned is counted after it, so the difference is
            // the number of workers still held. TearDown waits until the two are equal.
            ++self->calls;
            self->lastInput = input;
            std::unique_lock lock(self->mutex);
            self->lastUrl = url;
            // The 20 seconds bound the wait in case nobody calls Release; the worker then goes on
            // with the answer it finds. The condition is checked again on a wake-up, so a spurious
            // one does not let the worker through.
            self->released.wait_for(lock, std::chrono::seconds(20), [&] { return !self->hold; });
            auto out = self->answer;
            lock.unlock();
            ++self->returned;
            return out;
        };
    }
    void Release()
    {
        {
            // The flag changes under the lock, so a worker cannot test it, miss the notification
            // and then go to sleep. The notification follows after the unlock, so a woken worker
            // does not run into a mutex still held here.
            std::lock_guard lock(mutex);
            hold = false;
        }
        released.notify_all();
    }
};

struct DeviceSetup {
    int type = 0x600;
    bool controller = true;
    bool second = true;
    int inputs = 1;
    QString url = QStringLiteral("hesk://127.0.0.1:4567");
};

class VideoInputTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Held workers are let go first; otherwise the pump below would have to sit out their own
        // 20-second limit.
        query.Release();
        // Detached workers of the query end before the script they call goes.
        vt::testing::PumpUntil([&] { return query.returned == query.calls; }, std::chrono::seconds(20));
        // The query and the current user are shared by the process, and the users of these tests
        // are locals of the test body, so neither may stay set for the next test.
        SetPortFunctionQuery({});
        if (IUserSetup* setup = GetExistingUserSetup())
            setup->SetCurrentUser(nullptr, false);
    }

    void Build(const DeviceSetup& setup)
    {
        // Installed before an input is made, because the input's constructor starts the query.
        // timeoutMs is read here, so a test that wants another limit has to set it before calling
        // Build.
        SetPortFunctionQuery(query.Function(), timeoutMs);
        // Building again destroys the previous record, so inputs of the earlier build have to be
        // gone by then. The loops that build repeatedly make their input inside the loop body,
        // which ends it in time.
        record =
            std::make_unique<CSystemDevice>(nullptr, CUri(setup.url), QStringLiteral("id"), QStringLiteral("Encoder"),
                                            QStringLiteral("00:11:22:33:44:55"), setup.type);
        record->SetItemCount(kKindVideoInput, setup.inputs);
        // Attach takes over the reference the new object starts with; an assignment would add a
        // second one that nobody releases.
        proxy.Attach(new FakeProxy);
        for (int i = 0; i < setup.inputs; ++i) {
            CComPtr<FakeInput> in;
            in.Attach(new FakeInput);
            if (setup.controller) {
                CComPtr<FakeController> c;
                c.Attach(new FakeController(calls, setup.second));
                // Appended and not cleared by Build: a test that builds in a loop has to clear the
                // list itself before controllers[0] means the current controller.
                controllers.push_back(c);
                in->controller = static_cast<TNX::ICameraController*>(c.p);
            }
            proxy->inputs.push_back(in);
        }
        device = std::make_unique<FakeDevice>(*record, proxy);
    }
    std::unique_ptr<CTNXVideoInput> Make(int number = 1, ISystem* system = nullptr)
    {
        return std::make_unique<CTNXVideoInput>(device.get(), number, system);
    }
    FakeInput& SdkInput(int number = 1) { return *proxy->inputs[static_cast<std::size_t>(number - 1)]; }

    std::shared_ptr<ScriptedQuery> scripted = std::make_shared<ScriptedQuery>();
    ScriptedQuery& query = *scripted;
    int timeoutMs = 3000;
    Calls calls;
    std::vector<CComPtr<FakeController>> controllers;
    std::unique_ptr<CSystemDevice> record;
    CComPtr<FakeProxy> proxy;
    std::unique_ptr<FakeDevice> device;
};

// ---- PTZ command sequences

struct Step {
    // Execute takes a as the command and b as the speed, Move takes a, b and c as pan, tilt and
    // zoom, and Stop uses none of them.
    enum Kind { Execute, Move, Stop } kind;
    int a = 0, b = 0, c = 0;
};
Step Cmd(int command, int speed = 0)
{
    return {Step::Execute, command, speed};
}

struct PtzCase {
    const char* name;
    std::vector<Step> steps;
    Calls expected;
    bool ptz, iris, focus;
};

// Commands are single bits. With a positive speed, 1 pans positive and 2 negative, 4 tilts
// negative and 8 positive, 0x10 zooms negative and 0x20 positive, 0x40 focuses positive and 0x80
// negative, 0x100 turns the iris negative and 0x200 positive; 0 stops. Pan, tilt and zoom share
// one running movement while iris and focus have their own, so a second command of a busy group is
// dropped and one of another group is sent.
TEST_F(VideoInputTest, PtzCommandSequencesReachTheControllerAsTheTableSays)
{
    // Some edges in the table: speed -32768 with command 2 is negated to 32768, which no longer
    // fits 16 bits, so the negation needs a wider type. MovePtz replaces a running pan without a
    // stop in between, yet a pan command during a move is ignored. A move of 0, 0, 0 is sent but
    // does not count as moving, so the stop after it sends nothing.
    const std::vector<PtzCase> cases = {
        {"a second pan is ignored until a stop", {Cmd(1, 20), Cmd(2, 20)}, {"PTZ(20,0,0,1)"}, true, false, false},
        {"after a stop the other way pans",
         {Cmd(1, 20), Cmd(2, 20), Cmd(0), Cmd(2, 20)},
         {"PTZ(20,0,0,1)", "PTZ(0,0,0,1)", "PTZ(-20,0,0,1)"},
         true,
         false,
         false},
        {"focus while panning, one stop ends both",
         {Cmd(1, 20), Cmd(0x40, 5), Cmd(0)},
         {"PTZ(20,0,0,1)", "Focus(5)", "PTZ(0,0,0,1)", "Focus(0)"},
         false,
         false,
         false},
        {"tilt up and down",
         {Cmd(4, 3), Cmd(0), Cmd(8, 3)},
         {"PTZ(0,-3,0,1)", "PTZ(0,0,0,1)", "PTZ(0,3,0,1)"},
         true,
         false,
         false},
        {"zoom out and in",
         {Cmd(0x10, 2), Cmd(0), Cmd(0x20, 2)},
         {"PTZ(0,0,-2,1)", "PTZ(0,0,0,1)", "PTZ(0,0,2,1)"},
         true,
         false,
         false},
        {"focus far is ignored while focusing near", {Cmd(0x80, 4), Cmd(0x40, 4)}, {"Focus(-4)"}, false, false, true},
        {"iris close and open, stop order ptz iris focus",
         {Cmd(0x100, 4), Cmd(0x200, 4), Cmd(0x40, 2), Cmd(1, 1), Cmd(0)},
         {"Iris(-4)", "Focus(2)", "PTZ(1,0,0,1)", "PTZ(0,0,0,1)", "Iris(0)", "Focus(0)"},
         false,
         false,
         false},
        {"iris open", {Cmd(0x200, 6)}, {"Iris(6)"}, false, true, false},
        {"a negative speed turns the direction", {Cmd(1, -3)}, {"PTZ(-3,0,0,1)"}, true, false, false},
        {"the lowest 16-bit speed", {Cmd(2, -32768)}, {"PTZ(32768,0,0,1)"}, true, false, false},
        {"a stop with nothing running sends nothing", {Cmd(0)}, {}, false, false, false},
        {"unknown and combined commands do nothing", {Cmd(0x400, 5), Cmd(0x3, 5), Cmd(-1, 5)}, {}, false, false, false},
        {"a move with all zero is no movement",
         {{Step::Move, 0, 0, 0}, {Step::Stop}},
         {"PTZ(0,0,0,1)"},
         false,
         false,
         false},
        {"move then stop, a second stop sends nothing",
         {{Step::Move, 1, -2, 3}, {Step::Stop}, {Step::Stop}},
         {"PTZ(1,-2,3,1)", "PTZ(0,0,0,1)"},
         false,
         false,
         false},
        {"a pan command while a move runs is ignored",
         {{Step::Move, 5, 0, 0}, Cmd(1, 9), Cmd(0x40, 1)},
         {"PTZ(5,0,0,1)", "Focus(1)"},
         true,
         false,
         true},
        {"a move while a pan command runs replaces it",
         {Cmd(1, 9), {Step::Move, 0, 4, 0}},
         {"PTZ(9,0,0,1)", "PTZ(0,4,0,1)"},
         true,
         false,
         false},
    };
    Build({});
    for (const PtzCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new input for each case starts with no movement running. The list is cleared after the
        // input is made, so nothing from construction counts.
        auto input = Make();
        calls.clear();
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Execute:
                input->ExecutePtzCommand(s.a, static_cast<std::int16_t>(s.b));
                break;
            case Step::Move:
                input->MovePtz(s.a, s.b, s.c);
                break;
            case Step::Stop:
                input->StopPtz();
                break;
            }
        }
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(input->GetPtzMoving(), c.ptz);
        EXPECT_EQ(input->GetIrisActive(), c.iris);
        EXPECT_EQ(input->GetFocusActive(), c.focus);
    }
}

TEST_F(VideoInputTest, AnInputWithoutControllerIgnoresEveryCommand)
{
    // get_CameraController now gives null and E_NOTIMPL, so the calls below have to do without a
    // controller behind them.
    Build({.controller = false});
    auto input = Make();
    input->ExecutePtzCommand(1, 5);
    input->MovePtz(1, 1, 1);
    input->StopPtz();
    input->Aux(2, true);
    input->SetPreposition(3);
    input->ActivatePreset(3);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(input->GetPtzMoving());
    EXPECT_FALSE(input->GetIsControllable(0));
}

// ---- routing of presets and auxiliary commands

struct RouteCase {
    const char* name;
    bool second;
    QString model;
    Calls expected;
};

// The model text is searched for pelco without regard to case or place, so "Ockra PeLcO P"
// matches. Such a model takes the first interface's calls even though the controller offers the
// second.
TEST_F(VideoInputTest, PresetsAndAuxCommandsTakeTheSecondInterfaceUnlessTheModelIsPelco)
{
    // On the second interface an auxiliary number goes with 1 for on and 0 for off, and a preset
    // number with 3 to store and 2 to go there. Storing preset 7 is therefore SendCommand(7,3).
    const Calls viaSecond = {"SendCommand(4,1)", "SendCommand(4,0)", "SendCommand(7,3)", "SendCommand(7,2)"};
    const Calls viaFirst = {"Aux(4).Activate(1)", "Aux(4).Activate(0)", "SetPreset(7)", "GotoPreset(7)"};
    auto with = [](Calls head, const Calls& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const std::vector<RouteCase> cases = {
        {"second interface, no stored model", true, QString(), viaSecond},
        {"second interface, another model", true, QStringLiteral("Sperlo dome"),
         with({"SetController(Sperlo dome,addr=1,1)"}, viaSecond)},
        {"pelco in lower case", true, QStringLiteral("pelco-d"), with({"SetController(pelco-d,addr=1,1)"}, viaFirst)},
        {"pelco in any case", true, QStringLiteral("Ockra PeLcO P"),
         with({"SetController(Ockra PeLcO P,addr=1,1)"}, viaFirst)},
        {"first interface only", false, QString(), viaFirst},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        controllers.clear();
        Build({.second = c.second});
        // The model has to be stored between Build, which makes a new record, and Make, whose
        // constructor reads it and sets it on the controller ahead of the commands below.
        if (!c.model.isEmpty())
            record->Links().controllers[1] = {c.model, QStringLiteral("addr=1")};
        auto input = Make();
        input->Aux(4, true);
        input->Aux(4, false);
        input->SetPreposition(7);
        input->ActivatePreset(7);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(VideoInputTest, AnEmptyModelKeepsThePelcoChoice)
{
    Build({});
    record->Links().controllers[1] = {QStringLiteral("Pelco-D"), QString()};
    auto input = Make();
    ASSERT_TRUE(input->IsPelco());
    // An empty model does not mean "not Pelco": the earlier choice stays, so presets and auxiliary
    // commands keep their route until a real model is set.
    input->SetController(QString(), QStringLiteral("ignored"));
    EXPECT_TRUE(input->IsPelco());
    input->SetController(QStringLiteral("Sperlo"), QString(), 9);
    EXPECT_FALSE(input->IsPelco());
    EXPECT_EQ(calls.back(), "SetController(Sperlo,,1)") << "the SDK controller always gets port 1";
}

// ---- controllability and rights

struct ControllableCase {
    const char* name;
    int type;
    VARIANT_BOOL sdk;
    HRESULT sdkResult;
    bool connected;
    int value;
    QString model;
    std::optional<std::vector<std::uint32_t>> functions;
    int liveStream;
    // 0 asks for the default port, which follows the live stream: stream 2 gives port 2, and with
    // no stream set it is port 1.
    int port;
    bool expected;
};

// The SDK's answer, the connected flag and a non-zero input value can each refuse control. After
// that the port matters if one of them has function 10: with {10}, port 1 is controllable and port
// 2 is not; with {0, 10} and live stream 2, the default port 2 is. Without such a port, or with a
// stored model, port 2 is allowed as well.
TEST_F(VideoInputTest, ControllabilityFollowsTheSdkTheModelAndTheZemtraPorts)
{
    const std::vector<ControllableCase> cases = {
        {"recorder family A", 0x600, VARIANT_TRUE, S_OK, true, 0, {}, {}, 0, 0, true},
        {"recording server", 0x301, VARIANT_TRUE, S_OK, true, 0, {}, {}, 0, 0, true},
        {"the SDK says no", 0x600, VARIANT_FALSE, S_OK, true, 0, {}, {}, 0, 0, false},
        {"the SDK call fails", 0x600, VARIANT_TRUE, E_FAIL, true, 0, {}, {}, 0, 0, false},
        {"the input is not connected", 0x600, VARIANT_TRUE, S_OK, false, 0, {}, {}, 0, 0, false},
        {"an input value", 0x600, VARIANT_TRUE, S_OK, true, 3, {}, {}, 0, 0, false},
        {"an encoder without a Zemtra port",
         17,
         VARIANT_TRUE,
         S_OK,
         true,
         0,
         {},
         std::vector<std::uint32_t>{0, 0},
         0,
         2,
         true},
        {"a Zemtra port 1, default port 1",
         17,
         VARIANT_TRUE,
         S_OK,
         true,
         0,
         {},
         std::vector<std::uint32_t>{10},
         0,
         0,
         true},
        {"a Zemtra port 1, asked for port 2",
         17,
         VARIANT_TRUE,
         S_OK,
         true,
         0,
         {},
         std::vector<std::uint32_t>{10},
         0,
         2,
         false},
        {"a Zemtra port 1, default port 2 by the live stream",
         17,
         VARIANT_TRUE,
         S_OK,
         true,
         0,
         {},
         std::vector<std::uint32_t>{10},
         2,
         0,
         false},
        {"a Zemtra port 2 by the live stream",
         17,
         VARIANT_TRUE,
         S_OK,
         true,
         0,
         {},
         std::vector<std::uint32_t>{0, 10},
         2,
         0,
         true},
        {"a stored model wins over the ports", 17, VARIANT_TRUE, S_OK, true, 0, QStringLiteral("Sperlo"),
         std::vector<std::uint32_t>{10}, 0, 2, true},
    };
    for (const ControllableCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        controllers.clear();
        query.Script(c.functions);
        Build({.type = c.type});
        controllers[0]->controllable = c.sdk;
        controllers[0]->controllableResult = c.sdkResult;
        if (!c.connected)
            record->Links().connected[1] = false;
        record->SetInputNumber(1, c.value);
        if (!c.model.isEmpty())
            record->Links().controllers[1] = {c.model, QString()};
        if (c.liveStream)
            record->SetLiveStream(1, c.liveStream);
        auto input = Make();
        // Until the answer is in, the ports read 0 and an input with a Zemtra port would look like
        // an ordinary one. For types that ask nothing the condition holds at once.
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
        EXPECT_EQ(input->GetIsControllable(c.port), c.expected);
    }
}

struct RightsCase {
    const char* name;
    std::optional<int> rights; // none: no user logged on
    std::optional<std::vector<std::uint32_t>> functions;
    int port;
    bool ptz, position, control;
};

// On an ordinary port the control right gives both PTZ and control, while position needs both
// rights. On a port with function 10 the two rights count separately and PTZ is refused even
// without a user. With F{10} and port 2 everything is refused, because that port is not
// controllable. Where no user is logged on, rights restrict nothing and the port alone decides.
TEST_F(VideoInputTest, RightsFollowTheUserAndThePortFunction)
{
    using F = std::vector<std::uint32_t>;
    const std::vector<RightsCase> cases = {
        {"no user", std::nullopt, {}, 1, true, true, true},
        {"no rights", 0, {}, 1, false, false, false},
        {"view only", kRightView, {}, 1, false, false, false},
        {"control only", kRightControl, {}, 1, true, false, true},
        {"position without control", kRightPosition, {}, 1, false, false, false},
        {"control and position", kRightControl | kRightPosition, {}, 1, true, true, true},
        {"no user, Zemtra port", std::nullopt, F{10}, 1, false, true, true},
        {"no user, the port without function 10", std::nullopt, F{10}, 2, false, false, false},
        {"position on a Zemtra port", kRightPosition, F{10}, 1, false, true, false},
        {"control on a Zemtra port", kRightControl, F{10}, 1, false, false, true},
    };
    CSystemUser user(7, QStringLiteral("operator"), QStringLiteral("pw"), 0);
    for (const RightsCase& c : cases) {
        SCOPED_TRACE(c.name);
        controllers.clear();
        query.Script(c.functions);
        Build({.type = 17});
        if (c.rights) {
            // User and path stay the same through the loop, so the rights set here must replace
            // those of the case before: position alone follows control alone in the table and has
            // to be refused.
            user.SetRights(kItemVideoInput, CDeviceItem(record->GetPath(), 1, 0), *c.rights);
            GetUserSetup()->SetCurrentUser(&user, false);
        } else if (IUserSetup* setup = GetExistingUserSetup()) {
            setup->SetCurrentUser(nullptr, false);
        }
        auto input = Make();
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
        EXPECT_EQ(input->GetIsPtzControlAllowed(c.port), c.ptz);
        EXPECT_EQ(input->GetIsPositionAllowed(c.port), c.position);
        EXPECT_EQ(input->GetIsControlAllowed(c.port), c.control);
    }
}

TEST_F(VideoInputTest, WithoutAUserPtzControlEqualsControllability)
{
    Build({});
    auto input = Make();
    controllers[0]->controllable = VARIANT_TRUE;
    EXPECT_EQ(input->GetIsPtzControlAllowed(0), input->GetIsControllable(0));
    EXPECT_TRUE(input->GetIsPtzControlAllowed(0));
    // Changed after the input was made, which shows that the input asks the controller at each
    // check and does not keep an old answer.
    controllers[0]->controllable = VARIANT_FALSE;
    EXPECT_FALSE(input->GetIsPtzControlAllowed(0));
    EXPECT_FALSE(input->GetIsPositionAllowed(0));
}

// ---- the port-function query

TEST_F(VideoInputTest, AZemtraAnswerSetsThePortTheFlagAndTheController)
{
    // One value for an input with two ports: it fills port 1 and port 2 stays 0, so the port count
    // does not shrink to the length of the answer.
    query.Script(std::vector<std::uint32_t>{10});
    Build({.type = 17, .inputs = 2});
    auto input = Make(2);
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
    EXPECT_EQ(query.lastInput, 2);
    EXPECT_EQ(query.LastUrl(), record->GetLiveUrl());
    EXPECT_EQ(input->GetPortCount(), 2);
    EXPECT_EQ(input->GetPortFunction(1), 10);
    EXPECT_EQ(input->GetPortFunction(2), 0);
    EXPECT_TRUE(input->HasZemtraPort());
    EXPECT_TRUE(input->IsZemtraPort(1));
    EXPECT_FALSE(input->IsZemtraPort(2));
    // No model was stored for this input. The call comes from the answer, which makes the input
    // set the Zemtra model on its SDK controller.
    EXPECT_EQ(calls, Calls{"SetController(Zolvo-Pivorn Zemtra,,1)"});
}

TEST_F(VideoInputTest, NoAnswerAndTheQuietTypesLeaveBothPortsAtZero)
{
    for (int type : {17, 85, 6, 39}) {
        SCOPED_TRACE(type);
        // The counter runs on through the loop, so the difference is compared: type 17 asks once,
        // types 85, 6 and 39 do not ask.
        const int before = query.calls;
        query.Script(std::nullopt);
        Build({.type = type});
        auto input = Make();
        ASSERT_TRUE(vt::testing::PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
        EXPECT_EQ(query.calls - before, type == 17 ? 1 : 0);
        EXPECT_EQ(input->GetPortCount(), 2);
        EXPECT_EQ(input->GetPortFunction(1), 0);
        EXPECT_EQ(input->GetPortFunction(2), 0);
        EXPECT_FALSE(input->HasZemtraPort());
    }
    Build({.type = 0x604});
    EXPECT_EQ(Make()->GetPortCount(), 2) << "family E has two ports without asking";
    Build({.type = 0x600});
    EXPECT_EQ(Make()->GetPortCount(), 1);
}

TEST_F(VideoInputTest, AnEncoderThatNeverAnswersBlocksNeitherConstructionNorTheThread)
{
    // Short enough for the query to give up while the worker, which may be held for 20 seconds, is
    // still waiting.
    timeoutMs = 300;
    query.Script(std::vector<std::uint32_t>{10}, true);
    Build({.type = 17});
    auto input = Make();
    // The constructor came back while the encoder still has not answered.
    EXPECT_EQ(query.returned, 0);
    EXPECT_TRUE(input->IsBound());
    EXPECT_EQ(input->GetName(), QStringLiteral("Gate"));
    EXPECT_EQ(input->GetPortFunction(1), 0);
    // The thread goes on handling its messages until the time-out gives up the query.
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return !input->IsQueryingPortFunctions(); }));
    // Still 0, so the time-out ended the query and not the worker. Giving up does not stop the
    // worker, which runs on until it is released.
    EXPECT_EQ(query.returned, 0);
    // A late answer changes nothing.
    query.Release();
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return query.returned == 1; }));
    // The worker's return is not yet the end: an answer passed on to this thread may still be
    // waiting as a message. Handling messages for a while lets a late one take effect before the
    // checks.
    vt::testing::PumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(input->GetPortFunction(1), 0);
    EXPECT_FALSE(input->HasZemtraPort());
    EXPECT_TRUE(calls.empty());
}

TEST_F(VideoInputTest, AnInputThatGoesBeforeTheAnswerIsNotReached)
{
    query.Script(std::vector<std::uint32_t>{10}, true);
    Build({.type = 17});
    // The input is destroyed within this statement while its query is held, so the worker finishes
    // with nobody left to receive the answer.
    Make().reset();
    EXPECT_EQ(query.returned, 0) << "destroying the input did not wait for the encoder";
    query.Release();
    ASSERT_TRUE(vt::testing::PumpUntil([&] { return query.returned == 1; }));
    vt::testing::PumpFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(calls.empty());
}

// An encoder's remote-control side on the loopback interface: answers the port-function request
// with the given values, or never.
class LoopbackEncoder {
public:
    explicit LoopbackEncoder(std::optional<std::vector<std::uint32_t>> functions) : m_functions(std::move(functions))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system pick a free one, so tests running side by
        // side do not collide. getsockname reads back which port it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(m_listen, 1), 0);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // Started last, because the thread uses the listening socket as soon as it runs.
        m_thread = std::thread([this] { Serve(); });
    }
    // The shutdowns wake the thread out of accept or recv; without them the join could wait for
    // ever. The descriptors are closed after the join, so their numbers cannot be reused for
    // something else while the thread still works with them.
    ~LoopbackEncoder()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0)
            ::shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
        if (m_client >= 0)
            ::close(m_client);
    }
    QString Url() const { return QStringLiteral("hesk://127.0.0.1:%1").arg(m_port); }
    // argument starts at 1 because the expected value is 0, so a request that was not read shows
    // up as a failure.
    std::atomic<std::uint32_t> requestId{0}, argument{1}, number{0};

private:
    void Serve()
    {
        const int client = ::accept(m_listen, nullptr, nullptr);
        if (client < 0)
            return;
        // Published for the destructor, which needs the descriptor to wake this thread out of recv
        // and to close it later.
        m_client = client;
        vorpplus::wire::Frame frame;
        if (!vorpplus::wire::ReadFrame(client, frame))
            return;
        // The payload holds two numbers, and the order of reading matters: the first is the
        // argument, which the client sends as 0, the second the input number.
        vorpplus::VorpInputStream request(frame.payload);
        requestId = frame.id;
        argument = request.readUInt32();
        number = request.readUInt32();
        if (!m_functions) {
            char byte;
            ::recv(client, &byte, 1, 0); // until the client goes
            return;
        }
        vorpplus::VorpOutputStream reply;
        for (std::uint32_t f : *m_functions)
            reply.writeUInt32(f);
        vorpplus::wire::Frame answer;
        // Id and serial are copied from the request so that the answer belongs to it, and the
        // flags mark the frame as an answer.
        answer.id = frame.id;
        answer.serial = frame.serial;
        answer.flags = vorpplus::wire::kAnswer;
        answer.payload = reply.bytes();
        answer.payload.append('\x7f'); // a trailing partial value is not a port
        vorpplus::wire::WriteAll(client, vorpplus::wire::Encode(answer));
    }

    std::optional<std::vector<std::uint32_t>> m_functions;
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    int m_port = 0;
    std::thread m_thread;
};

TEST(PortFunctionTransport, TheRemoteControlClientAsksTheInputAndReadsEachWholeValue)
{
    LoopbackEncoder encoder(std::vector<std::uint32_t>{0, 10});
    const auto functions = QueryPortFunctionsByRemoteControl(encoder.Url(), 3, 5000);
    ASSERT_TRUE(functions.has_value());
    EXPECT_EQ(*functions, (std::vector<std::uint32_t>{0, 10}));
    // The encoder stores these values before it writes its answer, so once the client has returned
    // with an answer they are in place and no further wait is needed.
    EXPECT_EQ(encoder.requestId, kPortFunctionRequest);
    EXPECT_EQ(encoder.argument, 0u);
    EXPECT_EQ(encoder.number, 3u);
}

TEST(PortFunctionTransport, SilenceAndNoEncoderGiveNoAnswer)
{
    {
        // The encoder accepts the connection but sends nothing back, so the 200 ms limit has to
        // end the call. Leaving the block then joins the encoder's thread.
        LoopbackEncoder silent(std::nullopt);
        EXPECT_FALSE(QueryPortFunctionsByRemoteControl(silent.Url(), 1, 200).has_value());
    }
    EXPECT_FALSE(QueryPortFunctionsByRemoteControl(QStringLiteral("hesk://127.0.0.1"), 1, 200).has_value())
        << "a live URL without a port";
}

// ---- events and construction

class RecordingObserver : public ISDKVideoInputEvents {
public:
    struct Signal {
        bool signal, motion, alarm;
        int mask;
        bool operator==(const Signal&) const = default;
    };
    struct State {
        int state, raised, cleared;
        bool operator==(const State&) const = default;
    };
    std::vector<Signal> signalsTold;
    std::vector<State> states;
    // Works as a switch alone: the detach goes to the input passed with the event and not through
    // this pointer.
    ISDKVideoInput* detachOnSignal = nullptr;
    void OnInputSignalChanged(ISDKVideoInput* input, bool signal, bool motion, bool alarm, int mask) override
    {
        signalsTold.push_back({signal, motion, alarm, mask});
        if (detachOnSignal)
            input->DetachObserver(this);
    }
    void OnInputStateChanged(ISDKVideoInput*, int state, int raised, int cleared) override
    {
        states.push_back({state, raised, cleared});
    }
};

TEST_F(VideoInputTest, SignalEventsTellWhatChanged)
{
    Build({});
    auto input = Make();
    RecordingObserver observer;
    input->AttachObserver(&observer);
    // Attached a second time, yet the three events below give three records, so a repeated attach
    // does not double the calls.
    input->AttachObserver(&observer);
    input->SetExtraStateA(true);
    // The mask holds what changed against the remembered states. This event repeats the states
    // read at construction, so its mask is 0, but it is still told. The next changes signal and
    // motion and gives 0x11, the last changes the alarm alone and gives 0x100. Video loss is the
    // opposite of the signal.
    SdkInput().FireSignal(&SdkInput(), true, false, false);
    SdkInput().FireSignal(&SdkInput(), false, true, false);
    EXPECT_TRUE(input->GetVideoLoss());
    EXPECT_TRUE(input->GetMotion());
    EXPECT_FALSE(input->GetExtraStateA()) << "every SDK event clears the extra states";
    SdkInput().FireSignal(&SdkInput(), false, true, true);
    using S = RecordingObserver::Signal;
    EXPECT_EQ(observer.signalsTold,
              (std::vector<S>{{true, false, false, 0}, {false, true, false, 0x11}, {false, true, true, 0x100}}));
}

TEST_F(VideoInputTest, EventsOfAnotherSourceAreIgnoredButTheStateIsStillRemembered)
{
    Build({.inputs = 2});
    auto input = Make(1);
    RecordingObserver observer;
    input->AttachObserver(&observer);
    // Fired from input 1's connection point but naming input 2, so the event does arrive and the
    // input itself has to compare the source. A null source counts as foreign too.
    SdkInput(1).FireSignal(&SdkInput(2), false, true, true);
    SdkInput(1).FireSignal(nullptr, false, true, true);
    SdkInput(1).FireState(&SdkInput(2), 0x100);
    EXPECT_TRUE(observer.signalsTold.empty());
    EXPECT_TRUE(observer.states.empty());
    EXPECT_FALSE(input->GetAlarm());
    // The ignored event's state counts as the last one.
    SdkInput(1).FireState(&SdkInput(1), 0);
    using St = RecordingObserver::State;
    // Because the ignored 0x100 was remembered, state 0 from the right source counts as clearing
    // it: raised 0, cleared 0x100, although the observer was not told of the raise.
    EXPECT_EQ(observer.states, (std::vector<St>{{0, 0, 0x100}}));
}

TEST_F(VideoInputTest, StateEventsSetTheFlagsAndTellRaisedAndClearedBits)
{
    Build({});
    auto input = Make();
    RecordingObserver observer;
    input->AttachObserver(&observer);
    SdkInput().FireState(&SdkInput(), 0x100);
    EXPECT_TRUE(input->GetAlarm());
    EXPECT_FALSE(input->GetMotion());
    SdkInput().FireState(&SdkInput(), 0);
    EXPECT_FALSE(input->GetAlarm());
    // The four bits add up to 0x8C2. Raised bits are in the new state but not in the last one,
    // cleared bits the reverse, so going on to 0x400 gives raised 0x400 and cleared 0x8C2.
    SdkInput().FireState(&SdkInput(), 0x80 | 0x40 | 0x800 | 0x2);
    EXPECT_TRUE(input->GetMotion());
    EXPECT_TRUE(input->GetVideoLoss());
    EXPECT_TRUE(input->GetExtendedState());
    EXPECT_TRUE(input->GetAlarm()) << "too bright is in the alarm group";
    SdkInput().FireState(&SdkInput(), 0x400);
    // The flags are set afresh from each state: 0x400 by itself gives the extended state, and the
    // alarm of the event before is gone.
    EXPECT_TRUE(input->GetExtendedState());
    EXPECT_FALSE(input->GetAlarm());
    using St = RecordingObserver::State;
    EXPECT_EQ(observer.states,
              (std::vector<St>{{0x100, 0x100, 0}, {0, 0, 0x100}, {0x8C2, 0x8C2, 0}, {0x400, 0x400, 0x8C2}}));
}

TEST_F(VideoInputTest, AnObserverMayDetachWhileItIsTold)
{
    Build({});
    auto input = Make();
    RecordingObserver first, second;
    first.detachOnSignal = input.get();
    input->AttachObserver(&first);
    input->AttachObserver(&second);
    // The first observer removes itself inside this event, and the second, next in line, must
    // still be told of it. The notification therefore has to stand a change of the observer list
    // while it runs.
    SdkInput().FireSignal(&SdkInput(), false, false, false);
    SdkInput().FireSignal(&SdkInput(), true, false, false);
    EXPECT_EQ(first.signalsTold.size(), 1u);
    EXPECT_EQ(second.signalsTold.size(), 2u);
    input.reset(); // observers are not told of the end
    EXPECT_EQ(second.signalsTold.size(), 2u);
}

TEST_F(VideoInputTest, ConstructionTakesNameAndStatesAndAnUnboundInputStaysQuiet)
{
    Build({.inputs = 2});
    // Set before Make, because the constructor is what reads the name and the three states.
    SdkInput(2).hasName = false;
    SdkInput(2).signal = VARIANT_FALSE;
    SdkInput(2).motion = VARIANT_TRUE;
    SdkInput(2).alarm = VARIANT_TRUE;
    auto named = Make(1);
    auto unnamed = Make(2);
    EXPECT_EQ(named->GetName(), QStringLiteral("Gate"));
    EXPECT_EQ(unnamed->GetName(), record->GetPath() + QStringLiteral("/2"));
    EXPECT_FALSE(named->GetVideoLoss());
    EXPECT_TRUE(unnamed->GetVideoLoss());
    EXPECT_TRUE(unnamed->GetMotion());
    EXPECT_TRUE(unnamed->GetAlarm());
    EXPECT_EQ(unnamed->GetIndex(), 2);
    EXPECT_EQ(unnamed->GetPhysicalNumber(), 2);
    EXPECT_EQ(unnamed->GetDevice(), static_cast<ISDKDeviceProxy*>(device.get()));
    EXPECT_EQ(unnamed->GetDeviceType(), 0x600);

    IUnknown* unknown = named->GetIUnknown();
    ASSERT_NE(unknown, nullptr);
    // COM promises one IUnknown pointer per object, whichever interface it is asked through. The
    // comparison therefore uses a queried pointer; a plain cast could give a different address in
    // a class with several bases.
    CComPtr<IUnknown> identity;
    SdkInput(1).QueryInterface(vt::uuidof<IUnknown>(), reinterpret_cast<void**>(&identity.p));
    EXPECT_EQ(unknown, identity.p);
    // GetIUnknown hands out a counted reference, and a raw pointer does not give it back by
    // itself.
    unknown->Release();

    // The device has two inputs, so number 3 finds nothing. The object is still made, but unbound,
    // and its name is empty rather than the path and number that the nameless input 2 gets.
    auto unbound = Make(3);
    EXPECT_FALSE(unbound->IsBound());
    EXPECT_EQ(unbound->GetIUnknown(), nullptr);
    EXPECT_FALSE(unbound->GetIsControllable(0));
    unbound->ExecutePtzCommand(1, 5);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(unbound->GetName(), QString());
}

TEST_F(VideoInputTest, AStoredModelIsSetOnTheControllerAtConstruction)
{
    Build({});
    record->Links().controllers[1] = {QStringLiteral("Sperlo"), QStringLiteral("<parameters/>")};
    auto input = Make();
    EXPECT_EQ(calls, Calls{"SetController(Sperlo,<parameters/>,1)"});
    EXPECT_TRUE(input->GetIsControllable(0));
}

// ---- the system model

// The model and the profiles live for the process: each device of these tests is a new one.
QString NewDeviceUrl()
{
    static int n = 0;
    ++n;
    // The first call gives 10 as the third number and 2 as the last, the 199th gives 10 and 200,
    // the 200th gives 11 and 1. The last number thus stays within 1 to 200, and starting the third
    // at 10 keeps clear of the fixed parent URLs used below.
    return QStringLiteral("hesk://10.9.%1.%2").arg(n / 200 + 10).arg(n % 200 + 1);
}

TEST_F(VideoInputTest, AnInputTheModelDoesNotKnowIsAddedWithEveryRightForTheUser)
{
    ISystem* system = GetSystemSetup();
    ASSERT_NE(system, nullptr);
    Build({.url = NewDeviceUrl()});
    CSystemUser user(8, QStringLiteral("operator"), QStringLiteral("pw"), 0);
    GetUserSetup()->SetCurrentUser(&user, false);
    // The model outlives the single test, so this makes sure that the entry found later was added
    // by Make.
    ASSERT_EQ(system->FindItem(kItemVideoInput, record->GetPath(), 1), nullptr);
    auto input = Make(1, system);
    CVisibleItem* entry = system->FindItem(kItemVideoInput, record->GetPath(), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetName(), QStringLiteral("Gate"));
    EXPECT_EQ(record->GetItemName(kKindVideoInput, 1), QStringLiteral("Gate"));
    const CDeviceItem item(record->GetPath(), 1, 0);
    // The test grants none of these rights itself; they come from adding the input while this user
    // is current, which is why the user is set before Make.
    EXPECT_TRUE(user.CanViewVideoInput(item));
    EXPECT_TRUE(user.CanControlVideoInput(item));
    EXPECT_TRUE(user.CanPositionVideoInput(item));
    RecordingObserver observer;
    input->AttachObserver(&observer);
    SdkInput().FireSignal(&SdkInput(), false, false, false);
    EXPECT_EQ(observer.signalsTold.size(), 1u) << "an added entry takes the SDK's events";
}

TEST_F(VideoInputTest, AKnownEntryGetsTheNameAndDecidesOnTheEvents)
{
    ISystem* system = GetSystemSetup();
    ASSERT_NE(system, nullptr);
    for (bool first : {false, true}) {
        SCOPED_TRACE(first);
        Build({.url = NewDeviceUrl()});
        // The fourth argument is what the two runs vary. The SDK's name replaces the old one in
        // both, but with false neither signal nor state events are passed on to the observer.
        CVisibleItem* entry = system->AddVideoInput(record.get(), 1, QStringLiteral("Old name"), first, nullptr, -1);
        ASSERT_NE(entry, nullptr);
        auto input = Make(1, system);
        EXPECT_EQ(entry->GetName(), QStringLiteral("Gate"));
        EXPECT_EQ(record->GetItemName(kKindVideoInput, 1), QStringLiteral("Gate"));
        RecordingObserver observer;
        input->AttachObserver(&observer);
        SdkInput().FireSignal(&SdkInput(), false, false, false);
        SdkInput().FireState(&SdkInput(), 0x80);
        EXPECT_EQ(observer.signalsTold.size(), first ? 1u : 0u);
        EXPECT_EQ(observer.states.size(), first ? 1u : 0u);
    }
}

TEST_F(VideoInputTest, AType251DeviceAddsNoEntry)
{
    ISystem* system = GetSystemSetup();
    ASSERT_NE(system, nullptr);
    Build({.type = 251, .url = NewDeviceUrl()});
    auto input = Make(1, system);
    // The same steps with type 0x600 do add an entry. Here the model stays as it was, while the
    // input still takes its name from the SDK.
    EXPECT_EQ(system->FindItem(kItemVideoInput, record->GetPath(), 1), nullptr);
    EXPECT_EQ(input->GetName(), QStringLiteral("Gate"));
}

struct ParentCase {
    const char* name;
    const char* parentUrl; // null: no parent
    int parentType;
    bool zemtra;
};

TEST_F(VideoInputTest, ACameraBehindAnIntermediateDeviceGetsTheZemtraModelStoredForEveryInput)
{
    const std::vector<ParentCase> cases = {
        {"no parent", nullptr, 0, false},
        {"an intermediate device", "tcp://10.9.1.1", 118, true},
        {"a parent reached by quarm", "quarm://10.9.1.2", 22, true},
        {"another scheme", "quarmx://10.9.1.3", 22, false},
        {"an ordinary encoder", "tcp://10.9.1.4", 22, false},
    };
    for (const ParentCase& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        controllers.clear();
        Build({.type = 0x600, .inputs = 3});
        std::unique_ptr<CSystemDevice> parent;
        if (c.parentUrl) {
            parent =
                std::make_unique<CSystemDevice>(nullptr, CUri(QString::fromLatin1(c.parentUrl)), QStringLiteral("p"),
                                                QStringLiteral("Parent"), QString(), c.parentType);
            // Linked before Make, because the constructor looks at the parent when it decides
            // whether to store the model.
            record->SetParent(parent.get());
        }
        auto input = Make(2);
        // Just input 2 is made, yet the model has to be stored for 1, 2 and 3. Parent type 118
        // brings it about with an ordinary scheme; a parent of type 22 needs the scheme quarm, and
        // quarmx does not count.
        for (int n = 1; n <= 3; ++n) {
            const auto& stored = record->Links().controllers;
            const auto it = stored.find(n);
            EXPECT_EQ(it != stored.end() && it->second.first == QStringLiteral("Zolvo-Pivorn Zemtra"), c.zemtra) << n;
        }
        EXPECT_TRUE(calls.empty()) << "the SDK controller is not set now";
        // The parent is destroyed at the end of this pass while the record lives on in the
        // fixture, so the link is cut first.
        record->SetParent(nullptr);
    }
}

TEST_F(VideoInputTest, SettingsComeFromTheCurrentUsersProfile)
{
    Build({.url = NewDeviceUrl()});
    auto input = Make();
    if (IUserSetup* setup = GetExistingUserSetup())
        setup->SetCurrentUser(nullptr, false);
    EXPECT_EQ(input->GetSettings(), nullptr);
    EXPECT_EQ(input->GetOrCreateSettings(), nullptr);
    CSystemUser user(9, QStringLiteral("viewer"), QStringLiteral("pw"), 0);
    GetUserSetup()->SetCurrentUser(&user, false);
    // Reading does not create: a user without settings for this input gets null. They come into
    // being with GetOrCreateSettings, after which a read gives the same object.
    EXPECT_EQ(input->GetSettings(), nullptr);
    IVideoInputSettings* made = input->GetOrCreateSettings();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(input->GetSettings(), made);
}

} // namespace
