// One camera input of a connected device, bound to the SDK's input and its camera controller:
// name and alarm states, whether and through which controller interface the camera moves, the
// current user's camera rights, and the SDK's signal and state events for the video tiles.
//
// Everything runs on the user-interface thread. The one exception is the query of an encoder's
// port functions over the remote-control protocol: it runs on a worker of its own with a
// time-out and its answer is applied on the user-interface thread when it comes (ports 1 and 2
// stay at function 0 until then, and for good without an answer), since an encoder that takes
// the connection but never answers must not freeze the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "common/cameraid.h"
#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/dispatchsink.h"

struct IDevice;
struct ISystem;
class CSystemDevice;
namespace TNX {
struct IVideoInput;
struct ICameraController;
struct ICameraController2;
} // namespace TNX

// The controller model of a port with function 10.
inline constexpr char16_t kZemtraModel[] = u"Zolvo-Pivorn Zemtra";
// The remote-control request for the port functions of a camera input.
inline constexpr std::uint32_t kPortFunctionRequest = 0x0AD30C30;
inline constexpr int kZemtraPortFunction = 10;

// The port functions of camera input `input` of the encoder at liveUrl, one value a port from
// port 1; nullopt when no answer came within timeoutMs. Runs on a worker thread.
using PortFunctionQuery =
    std::function<std::optional<std::vector<std::uint32_t>>(const QString& liveUrl, int input, int timeoutMs)>;
// The query over the remote-control client (the default).
std::optional<std::vector<std::uint32_t>> QueryPortFunctionsByRemoteControl(const QString& liveUrl, int input,
                                                                            int timeoutMs);
// Replaces the query and its time-out for inputs made afterwards; an empty query restores the
// default. The time-out bounds the wait for the answer (3000 ms unless set).
void SetPortFunctionQuery(PortFunctionQuery query, int timeoutMs = 3000);

class CTNXVideoInput : public CObjectTracker, public ISDKVideoInput {
public:
    // device: the owner (not owned); number: from 1; system: the model root, may be null (then
    // the input is neither looked up nor added).
    CTNXVideoInput(ISDKDeviceProxy* device, int number, ISystem* system);
    ~CTNXVideoInput() override;
    CTNXVideoInput(const CTNXVideoInput&) = delete;
    CTNXVideoInput& operator=(const CTNXVideoInput&) = delete;

    // ---- ISDKVideoInput
    void AttachObserver(ISDKVideoInputEvents* observer) override;
    void DetachObserver(ISDKVideoInputEvents* observer) override;
    ISDKDeviceProxy* GetDevice() override { return m_pDevice; }
    void SetMotion(bool on) override { m_bMotion = on; }
    void SetAlarm(bool on) override { m_bAlarm = on; }
    void SetVideoLoss(bool on) override { m_bVideoLoss = on; }
    void SetExtraStateA(bool on) override { m_bExtraA = on; }
    void SetExtraStateB(bool on) override { m_bExtraB = on; }
    void SetExtendedState(bool on) override { m_bExtended = on; }
    bool GetIsControllable(int port) override;
    bool GetIsPtzControlAllowed(int port) override;
    bool GetIsPositionAllowed(int port) override;
    bool GetIsControlAllowed(int port) override;
    bool GetIsConnected() const override;
    int GetPhysicalNumber() const override { return m_nInput; }
    int GetIndex() const override { return m_nInput; }
    const QString& GetName() const override { return m_strName; }
    bool GetMotion() const override { return m_bMotion; }
    bool GetVideoLoss() const override { return m_bVideoLoss; }
    bool GetExtraStateA() const override { return m_bExtraA; }
    bool GetExtraStateB() const override { return m_bExtraB; }
    bool GetAlarm() const override { return m_bAlarm; }
    bool GetExtendedState() const override { return m_bExtended; }
    IUnknown* GetIUnknown() override;
    int GetInputValue() const override;
    void Aux(std::int16_t auxCommand, bool activate) override;
    void SetPreposition(std::int32_t nPreset) override;
    void ActivatePreset(std::int32_t nPreset) override;
    void MovePtz(int pan, int tilt, int zoom) override;
    void ExecutePtzCommand(int command, std::int16_t speed) override;
    void StopPtz() override;
    int GetLiveStream() const override;
    int GetDefaultPort() const override { return GetLiveStream() == 2 ? 2 : 1; }
    int GetPortCount() const override { return m_nPortCount; }
    IVideoInputSettings* GetSettings() override;
    IVideoInputSettings* GetOrCreateSettings() override;
    bool IsZemtraPort(int port) const override { return m_bZemtra && PortFunction(port) == kZemtraPortFunction; }
    bool HasZemtraPort() const override { return m_bZemtra; }
    int GetDeviceType() const override;
    // The SDK's input tells none of these: every stream of the camera is the SDK's own (the
    // video control shows it, and its controller steers), no control protocol is named, and
    // the tile applies every group of the user's settings.
    bool HandlesStreamMode(int /*mode*/) override { return false; }
    QChar GetProtocolLetter() override { return {}; }
    int GetImageSettingsGroups(bool /*streamSwitch*/) override { return kImageGroupAdjustments | kImageGroupSharpness; }

    // ---- the rest
    void InitController();
    // An empty model changes nothing; unused: accepted and ignored.
    void SetController(const QString& csModel, const QString& csConfig, int unused = 0);
    // The SDK's events, also reached through the advised sinks.
    void OnSignalStateChanged(IUnknown* pEventSource, bool signalState, bool motion, bool alarm);
    void OnVideoInputStateChanged(IUnknown* pEventSource, int state);
    // Whether the port-function query still waits for its answer.
    bool IsQueryingPortFunctions() const;
    bool IsBound() const { return m_pIVideoInput != nullptr; }
    bool GetPtzMoving() const { return m_bPtzMoving; }
    bool GetIrisActive() const { return m_bIrisActive; }
    bool GetFocusActive() const { return m_bFocusActive; }
    int GetPortFunction(int port) const { return PortFunction(port); }
    bool IsPelco() const { return m_bPelco; }

private:
    class Sink;
    class AnswerHook;
    struct Query;

    void QueryPortFunctions();
    void ApplyPortFunctions(const std::optional<std::vector<std::uint32_t>>& functions);
    void OnPortFunctionsAnswered();
    bool IsOwnSource(IUnknown* source) const;
    int PortFunction(int port) const;
    CSystemDevice* Record() const;
    CDeviceItem Item() const;
    // The rights of the current user; every right with no user logged on.
    bool UserMay(int right) const;

    // The pending port-function query; null once answered or past its time-out.
    std::shared_ptr<Query> m_pQuery;
    std::chrono::steady_clock::time_point m_queryDeadline;

    std::vector<ISDKVideoInputEvents*> m_observers;
    ISDKDeviceProxy* m_pDevice;
    IDevice* m_pModelDevice = nullptr;
    ISystem* m_pSystem;
    CComPtr<TNX::IVideoInput> m_pIVideoInput;
    CComPtr<TNX::ICameraController> m_pICameraController;
    CComPtr<TNX::ICameraController2> m_pICameraController2;
    std::unique_ptr<Sink> m_pSignalSink;
    std::unique_ptr<Sink> m_pStateSink;
    bool m_bPtzMoving = false;
    bool m_bIrisActive = false;
    bool m_bFocusActive = false;
    int m_nInput;
    QString m_strName;
    bool m_bMotion = false;
    bool m_bVideoLoss = false;
    bool m_bExtraA = false;
    bool m_bAlarm = false;
    bool m_bExtraB = false;
    bool m_bExtended = false;
    int m_nLastState = 0;
    int m_nPortCount = 1;
    std::map<int, std::uint32_t> m_portFunctions{{1, 0}};
    bool m_bPelco = false;
    bool m_bZemtra = false;
};

// The maker the connected device uses for its video inputs, over the model root.
ISDKVideoInput* MakeVideoInput(ISDKDeviceProxy* device, int number);
