// The contacts (alarm inputs) and relay outputs of a connected device. Both bind the SDK's item
// of the same number, switch it only for a current user with the item's Control right, and pass
// the SDK's state events on to their observers. Control is refused whenever the SDK object is
// missing or does not answer whether it can be switched.
#pragma once

#include <vector>

#include <QString>

#include "common/objecttracker.h"
#include "platform/com/ptr.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/dispatchsink.h"
#include "tarnix/io.h"

struct ISystem;

// What tells a contact from a relay.
struct ContactTraits {
    using Interface = ISDKContact;
    using Events = ISDKContactEvents;
    using SdkObject = TNX::IAlarmInput;
    using SdkEvents = TNX::_IAlarmInputEvents;
    static constexpr int kKind = 0;
};
struct RelayTraits {
    using Interface = ISDKRelay;
    using Events = ISDKRelayEvents;
    using SdkObject = TNX::IRelay;
    using SdkEvents = TNX::_IRelayEvents;
    static constexpr int kKind = 1;
};

template <class Traits>
class CTNXSwitch : public CObjectTracker, public Traits::Interface, private IDispatchEventHandler {
public:
    using SdkObject = typename Traits::SdkObject;

    ~CTNXSwitch() override;
    CTNXSwitch(const CTNXSwitch&) = delete;
    CTNXSwitch& operator=(const CTNXSwitch&) = delete;

    void AttachObserver(typename Traits::Events* observer) override;
    void DetachObserver(typename Traits::Events* observer) override;
    QString GetName() const override;
    bool GetIsControlAllowed() const override;
    bool GetIsOn() const override;
    bool SetIsOn(bool on) override;
    int GetPhysicalNumber() const override { return m_nNumber; }
    QString GetDevicePath() const override;

    // The SDK's StateChanged: passed on only when the source is the very interface pointer this
    // object holds.
    void OnStateChanged(IUnknown* source, VARIANT_BOOL state);
    SdkObject* GetSdkObject() const { return m_pSdk; }

protected:
    // device: the owning connected device; number counts from 1; system: the model that keeps
    // the item's entry (may be null).
    CTNXSwitch(ISDKDeviceProxy* device, int number, ISystem* system);
    // The SDK's IsControllable or Enabled; false on failure or without an SDK object.
    bool Condition() const;

    int m_nNumber;
    ISDKDeviceProxy* m_pDevice;
    CComPtr<SdkObject> m_pSdk;

private:
    HRESULT OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args) override;

    std::vector<typename Traits::Events*> m_observers;
    CDispatchSink m_sink;
};

class CTNXContact final : public CTNXSwitch<ContactTraits> {
public:
    CTNXContact(ISDKDeviceProxy* device, int number, ISystem* system) : CTNXSwitch(device, number, system) {}
    bool GetIsControllable() const override { return Condition(); }
};

class CTNXRelayOutput final : public CTNXSwitch<RelayTraits> {
public:
    CTNXRelayOutput(ISDKDeviceProxy* device, int number, ISystem* system) : CTNXSwitch(device, number, system) {}
    bool GetIsEnabled() const override { return Condition(); }
};
