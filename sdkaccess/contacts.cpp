/*
 * Wraps one numbered alarm input or relay of a connected device; the Traits argument chooses the
 * SDK collection, the property that permits control and the user right. The constructor binds the
 * SDK object, brings the model's item up to date and subscribes to the events last. SetIsOn goes
 * through GetIsControlAllowed, and state changes come back from the SDK through OnDispatchEvent to
 * OnStateChanged, which calls the observers. m_pSdk stays null when the item could not be had, and
 * the name and state getters then answer empty or false.
 */
#include "sdkaccess/contacts.h"

#include <algorithm>

#include "common/trace.h"
#include "model/device.h"
#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "platform/base/bstr.h"
#include "sdkaccess/sdkdevice.h"
#include "sdkaccess/systemdevice.h"
#include "tarnix/device.h"

namespace {

// The SDK's item of the number in the device's collection of its kind.
HRESULT ItemOf(TNX::IDeviceProxy* proxy, short number, TNX::IAlarmInput** item)
{
    CComPtr<TNX::IAlarmInputs> inputs;
    const HRESULT hr = VT_SDK_CALL(u"CTNXContact::CTNXContact", proxy->get_AlarmInputs(&inputs.p));
    // A call that succeeds without giving a collection is turned into E_FAIL, so the constructor
    // sees a failure and not an unset item.
    if (FAILED(hr) || !inputs)
        return FAILED(hr) ? hr : E_FAIL;
    return VT_SDK_CALL(u"CTNXContact::CTNXContact", inputs->get_Item(CComVariant(number), item));
}

HRESULT ItemOf(TNX::IDeviceProxy* proxy, short number, TNX::IRelay** item)
{
    CComPtr<TNX::IRelays> relays;
    const HRESULT hr = VT_SDK_CALL(u"CTNXRelayOutput::CTNXRelayOutput", proxy->get_Relays(&relays.p));
    if (FAILED(hr) || !relays)
        return FAILED(hr) ? hr : E_FAIL;
    return VT_SDK_CALL(u"CTNXRelayOutput::CTNXRelayOutput", relays->get_Item(CComVariant(number), item));
}

HRESULT ConditionOf(TNX::IAlarmInput* contact, VARIANT_BOOL* value)
{
    return VT_SDK_CALL(u"CTNXContact::GetIsControllable", contact->get_IsControllable(value));
}

HRESULT ConditionOf(TNX::IRelay* relay, VARIANT_BOOL* value)
{
    return VT_SDK_CALL(u"CTNXRelayOutput::GetIsEnabled", relay->get_Enabled(value));
}

// The unnamed Traits pointer just picks the overload; GetIsControlAllowed passes a null one.
bool MayControl(const IUser& user, const CDeviceItem& item, const ContactTraits*)
{
    return user.CanControlContact(item);
}

bool MayControl(const IUser& user, const CDeviceItem& item, const RelayTraits*)
{
    return user.CanControlRelay(item);
}

IUser* CurrentUser()
{
    IUserSetup* users = GetExistingUserSetup();
    return users ? users->GetCurrentUser() : nullptr;
}

} // namespace

template <class Traits>
CTNXSwitch<Traits>::CTNXSwitch(ISDKDeviceProxy* device, int number, ISystem* system)
    : m_nNumber(number), m_pDevice(device), m_sink(this, vt::uuidof<typename Traits::SdkEvents>())
{
    CComPtr<TNX::IDeviceProxy> proxy;
    // QuerySdkDeviceProxy returns a pointer with its own reference; Attach takes that over without
    // adding another.
    proxy.Attach(QuerySdkDeviceProxy(m_pDevice));
    if (proxy && FAILED(ItemOf(proxy, static_cast<short>(number), &m_pSdk.p)))
        m_pSdk.Release();
    if (!m_pSdk)
        return;

    QString name = GetName();
    IDevice* model = m_pDevice->GetDevice();
    // The model gets an entry when it has none for this kind, path and number; an existing entry
    // is not added again.
    if (system && model && !system->FindItem(Traits::kKind, model->GetPath(), number))
        system->AddItem(Traits::kKind, model, number, name);
    if (!name.isEmpty() && model) {
        // Relays of these recorders are stored under device name and number, so relay 3 of a
        // device named Depot becomes Depot/3. An empty SDK name skips this block and leaves the
        // stored name as it was.
        if (Traits::kKind == kKindRelay && devicefamily::IsTavikRecorder(model->GetTypeCode()))
            name = QStringLiteral("%1/%2").arg(model->GetName()).arg(number);
        if (auto* record = dynamic_cast<CSystemDevice*>(model))
            record->SetItemName(Traits::kKind, number, name);
    }
    VT_SDK_CALL(u"CTNXSwitch::CTNXSwitch", m_sink.Advise(m_pSdk));
}

template <class Traits> CTNXSwitch<Traits>::~CTNXSwitch()
{
    // Unsubscribed while the SDK object is still held, so that no event reaches a switch that is
    // being destroyed.
    if (m_pSdk && m_sink.IsAdvised())
        m_sink.Unadvise();
    m_pSdk.Release();
    m_pDevice = nullptr;
}

template <class Traits> void CTNXSwitch<Traits>::AttachObserver(typename Traits::Events* observer)
{
    if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

template <class Traits> void CTNXSwitch<Traits>::DetachObserver(typename Traits::Events* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

template <class Traits> QString CTNXSwitch<Traits>::GetName() const
{
    if (!m_pSdk)
        return {};
    CComBSTR name;
    VT_SDK_CALL(u"CTNXSwitch::GetName", m_pSdk->get_Name(&name));
    return vt::FromBstr(name);
}

template <class Traits> bool CTNXSwitch<Traits>::Condition() const
{
    if (!m_pSdk)
        return false;
    VARIANT_BOOL value = VARIANT_FALSE;
    return SUCCEEDED(ConditionOf(m_pSdk, &value)) && value == VARIANT_TRUE;
}

template <class Traits> bool CTNXSwitch<Traits>::GetIsControlAllowed() const
{
    IUser* user = CurrentUser();
    // The SDK's condition and the user's right must both hold; without a current user the answer
    // is no.
    if (!user || !Condition())
        return false;
    return MayControl(*user, CDeviceItem(GetDevicePath(), static_cast<ULONG>(m_nNumber), 0),
                      static_cast<const Traits*>(nullptr));
}

template <class Traits> bool CTNXSwitch<Traits>::GetIsOn() const
{
    VARIANT_BOOL on = VARIANT_FALSE;
    if (m_pSdk)
        VT_SDK_CALL(u"CTNXSwitch::GetIsOn", m_pSdk->GetState(&on));
    return on == VARIANT_TRUE;
}

template <class Traits> bool CTNXSwitch<Traits>::SetIsOn(bool on)
{
    if (!m_pSdk || !GetIsControlAllowed())
        return false;
    VT_SDK_CALL(u"CTNXSwitch::SetIsOn", m_pSdk->SetState(on ? VARIANT_TRUE : VARIANT_FALSE));
    // True means that the command was passed to the SDK; the new state is announced by its
    // StateChanged event.
    return true;
}

template <class Traits> QString CTNXSwitch<Traits>::GetDevicePath() const
{
    return m_pDevice ? m_pDevice->GetPath() : QString();
}

template <class Traits> void CTNXSwitch<Traits>::OnStateChanged(IUnknown* source, VARIANT_BOOL state)
{
    if (!source || !m_pSdk || static_cast<IUnknown*>(m_pSdk.p) != source)
        return;
    // Over a copy: an observer that detaches another meanwhile must not break the walk.
    const std::vector<typename Traits::Events*> observers = m_observers;
    for (typename Traits::Events* observer : observers) {
        // Checked against the live list, since a callback earlier in this walk may have detached
        // this observer.
        if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
            continue;
        if constexpr (Traits::kKind == kKindContact)
            observer->OnContactStateChanged(this, state != VARIANT_FALSE);
        else
            observer->OnRelayStateChanged(this, state != VARIANT_FALSE);
    }
}

template <class Traits> HRESULT CTNXSwitch<Traits>::OnDispatchEvent(DISPID id, const std::vector<CComVariant>& args)
{
    if (id != Traits::SdkEvents::Dispid::StateChanged)
        return DISP_E_MEMBERNOTFOUND;
    IUnknown* source = nullptr;
    if (!args.empty() && args[0].vt == VT_DISPATCH)
        source = args[0].pdispVal;
    else if (!args.empty() && args[0].vt == VT_UNKNOWN)
        source = args[0].punkVal;
    // The state is taken directly from a VT_BOOL; otherwise it is read as a number, where a
    // nonzero value becomes VARIANT_TRUE.
    const VARIANT_BOOL state =
        args.size() > 1 && args[1].vt == VT_BOOL ? args[1].boolVal : (DispatchArgLong(args, 1) ? VARIANT_TRUE : 0);
    OnStateChanged(source, state);
    return S_OK;
}

// The member definitions are in this file, so each Traits must be instantiated here; a further
// kind without its own line would not link.
template class CTNXSwitch<ContactTraits>;
template class CTNXSwitch<RelayTraits>;
