// Contacts and relays over the SDK's simulated network device and a real system model: the
// model entries and names they keep, who may switch them, and the device's state events.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/system.h"
#include "model/user.h"
#include "model/usersetup.h"
#include "netdevice/netdevice.h"
#include "output_fixtures.h"
#include "sdkaccess/contacts.h"
#include "sdkaccess/devicemanager.h"
#include "sdkaccess/systemdevice.h"

using outputtests::SimulatedDevice;

namespace {

// The simulated network knows the device by this host, and the model and the device object use the
// URL built from it, so all three refer to the same device.
const QString kHost = QStringLiteral("10.4.0.1");
const QString kUrl = QStringLiteral("tavik://") + kHost;

// A test calls Place once, which builds the simulated device, its model record and the connected
// device object, and then makes contacts and relays on it by number. Item numbers start at 1 in
// the order of the lists given to Place.
class Switches : public ::testing::Test {
protected:
    // Takes things down from the users to the used: the items hold the device, and the device was
    // made from a record of the system model. The device layer is unset while the member it points
    // to still exists, since members are destroyed after this body.
    ~Switches() override
    {
        contacts.clear();
        relays.clear();
        device.reset();
        DestroySystemSetup();
        SetDeviceLayer(nullptr);
        TNX::Net::ClearDevices();
    }

    // A device of the type with the items; the model gets a record of it.
    void Place(int type, std::vector<TNX::Net::SwitchSpec> contacts, std::vector<TNX::Net::SwitchSpec> relays)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = type;
        // The counts have to be read before the lists are moved into the spec below.
        spec.alarmInputs = static_cast<LONG>(contacts.size());
        spec.relays = static_cast<LONG>(relays.size());
        spec.contactItems = std::move(contacts);
        spec.relayItems = std::move(relays);
        // The device must be known to the simulated network before the device object is made, or
        // the connection asserted at the end could not succeed.
        TNX::Net::AddDevice(kHost, spec);
        SetDeviceLayer(&layer);
        system = GetSystemSetup();
        ASSERT_NE(system, nullptr);
        model = system->AddDevice(CUri(kUrl), QStringLiteral("id"), QStringLiteral("Gate"), QStringLiteral("m"), type);
        ASSERT_NE(model, nullptr);
        device = std::make_unique<SimulatedDevice>(model, kUrl);
        ASSERT_TRUE(device->IsConnected());
    }
    // The fixture owns the contact, and the returned pointer is valid until the list is cleared.
    // Each call makes a new object, so two calls with one number give two contacts on the same SDK
    // item.
    CTNXContact* Contact(int n)
    {
        auto* contact = new CTNXContact(device.get(), n, system);
        contacts.emplace_back(contact);
        return contact;
    }
    CTNXRelayOutput* Relay(int n)
    {
        auto* relay = new CTNXRelayOutput(device.get(), n, system);
        relays.emplace_back(relay);
        return relay;
    }
    // Usable only after Place, as it dereferences the model record.
    CSystemDevice& Record() { return *dynamic_cast<CSystemDevice*>(model); }
    // A current user, with the Control right on the item when granted.
    void LogOn(int kind, int number, bool granted)
    {
        // Without the grant the user still becomes the current one, which keeps the case of a
        // missing right apart from that of a missing user. The right is tied to the kind, the
        // device path and the item number together.
        user = std::make_unique<CSystemUser>(1, QStringLiteral("user"), QString(), 0, system);
        if (granted)
            user->SetRights(kind, CDeviceItem(model->GetPath(), static_cast<ULONG>(number), 0), kRightControl);
        GetUserSetup()->SetCurrentUser(user.get(), false);
    }

    CDeviceLayer layer;
    ISystem* system = nullptr;
    IDevice* model = nullptr;
    std::unique_ptr<SimulatedDevice> device;
    std::unique_ptr<CSystemUser> user;
    std::vector<std::unique_ptr<ISDKContact>> contacts;
    std::vector<std::unique_ptr<ISDKRelay>> relays;
};

// ---- model entries and names, the differences between the two kinds

struct NameCase {
    const char* what;
    int type;
    int kind;
    const char* sdkName;
    const char* stored; // null: no name stored
};
// Switches is already a test class, so the parameter comes in through the interface and not
// through TestWithParam, which would add a second test base.
class SwitchNames : public Switches, public ::testing::WithParamInterface<NameCase> {};

// Creates one item and checks three things: GetName returns the name from the SDK, the model has
// an entry for the item, and the name stored there is the expected one. The stored name can differ
// from what GetName returns.
TEST_P(SwitchNames, AreKeptInTheModel)
{
    const NameCase& c = GetParam();
    TNX::Net::SwitchSpec item;
    item.name = QString::fromUtf8(c.sdkName);
    // The contact and the relay get the same description, so a difference in the result comes from
    // the kind or the device type.
    Place(c.type, {item}, {item});
    if (c.kind == kKindContact)
        EXPECT_EQ(Contact(1)->GetName(), item.name);
    else
        EXPECT_EQ(Relay(1)->GetName(), item.name);
    EXPECT_NE(system->FindItem(c.kind, model->GetPath(), 1), nullptr) << "the model has an entry";
    const auto& names = Record().GetItemNames(c.kind);
    if (c.stored) {
        ASSERT_TRUE(names.count(1));
        EXPECT_EQ(names.at(1), QString::fromUtf8(c.stored));
    } else {
        EXPECT_FALSE(names.count(1));
    }
}

// For relays of the types 0x600 and 0x602 the model stores the device name and the number, so
// Siren on Gate becomes Gate/1, while contacts and the relay of type 100 keep the SDK name. An
// item without a name gets its entry but no stored name, not even the Gate/1 form.
INSTANTIATE_TEST_SUITE_P(Kinds, SwitchNames,
                         ::testing::Values(NameCase{"ContactOfRecorder", 0x602, kKindContact, "Door", "Door"},
                                           NameCase{"RelayOfRecorderB", 0x602, kKindRelay, "Siren", "Gate/1"},
                                           NameCase{"RelayOfRecorderA", 0x600, kKindRelay, "Siren", "Gate/1"},
                                           NameCase{"RelayOfEncoder", 100, kKindRelay, "Siren", "Siren"},
                                           NameCase{"UnnamedContact", 100, kKindContact, "", nullptr},
                                           NameCase{"UnnamedRelayOfRecorder", 0x602, kKindRelay, "", nullptr}),
                         [](const auto& param) { return std::string(param.param.what); });

// The numbers follow the lists: 1 is switchable by default, 2 is not, 3 fails when queried, and 4
// lies beyond the three items and so has no SDK object. Each refusal is a plain false, whatever
// its cause.
TEST_F(Switches, TheSwitchableQueriesDifferOnlyInTheSdkProperty)
{
    TNX::Net::SwitchSpec yes, no, failing;
    no.controllable = false;
    failing.failing = true;
    Place(100, {yes, no, failing}, {yes, no, failing});
    EXPECT_TRUE(Contact(1)->GetIsControllable());
    EXPECT_FALSE(Contact(2)->GetIsControllable());
    EXPECT_FALSE(Contact(3)->GetIsControllable()) << "a failing query is no permission";
    EXPECT_FALSE(Contact(4)->GetIsControllable()) << "no SDK object";
    EXPECT_TRUE(Relay(1)->GetIsEnabled());
    EXPECT_FALSE(Relay(2)->GetIsEnabled());
    EXPECT_FALSE(Relay(3)->GetIsEnabled());
    EXPECT_FALSE(Relay(4)->GetIsEnabled());
    // The number and the device path stay available for a relay that is disabled.
    EXPECT_EQ(Relay(2)->GetPhysicalNumber(), 2);
    EXPECT_EQ(Relay(2)->GetDevicePath(), model->GetPath());
    EXPECT_TRUE(Contact(4)->GetName().isEmpty());
    EXPECT_FALSE(Contact(4)->GetIsOn());
}

// ---- who may switch

struct ControlCase {
    const char* what;
    int kind;
    bool user;
    bool granted;
    bool controllable;
    bool failing;
    // False makes the test ask for item 2 on a device that has just one.
    bool sdkObject;
    bool allowed;
};
class SwitchControl : public Switches, public ::testing::WithParamInterface<ControlCase> {};

// The same condition has to govern both the query and the action: SetIsOn must succeed exactly
// when GetIsControlAllowed says so, and the simulated device is read as well, so a refusal that
// switched anyway would be noticed.
TEST_P(SwitchControl, NeedsAUserTheRightAndAnAnsweringSwitchableItem)
{
    const ControlCase& c = GetParam();
    TNX::Net::SwitchSpec item;
    item.controllable = c.controllable;
    item.failing = c.failing;
    Place(100, {item}, {item});
    const int number = c.sdkObject ? 1 : 2;
    // The right is granted on the number asked for, so in the rows without an SDK object the
    // missing object is the cause and not a missing right.
    if (c.user)
        LogOn(c.kind, number, c.granted);
    const bool isContact = c.kind == kKindContact;
    ISDKContact* contact = isContact ? Contact(number) : nullptr;
    ISDKRelay* relay = isContact ? nullptr : Relay(number);
    EXPECT_EQ(isContact ? contact->GetIsControlAllowed() : relay->GetIsControlAllowed(), c.allowed);
    EXPECT_EQ(isContact ? contact->SetIsOn(true) : relay->SetIsOn(true), c.allowed);
    // Item 1 is read even when number is 2: the one item that exists must not be switched in its
    // place.
    const bool switched = isContact ? TNX::Net::ContactState(kHost, 1) : TNX::Net::RelayState(kHost, 1);
    EXPECT_EQ(switched, c.allowed) << "the device switches only when allowed";
    EXPECT_EQ(isContact ? contact->GetIsOn() : relay->GetIsOn(), c.allowed);
}

// The first two rows meet each condition, and the others break one for each kind. The rows without
// a user also have no grant, as there is nobody to hold it.
INSTANTIATE_TEST_SUITE_P(
    Rights, SwitchControl,
    ::testing::Values(ControlCase{"ContactAllowed", kKindContact, true, true, true, false, true, true},
                      ControlCase{"RelayAllowed", kKindRelay, true, true, true, false, true, true},
                      ControlCase{"ContactWithoutUser", kKindContact, false, false, true, false, true, false},
                      ControlCase{"RelayWithoutUser", kKindRelay, false, false, true, false, true, false},
                      ControlCase{"ContactWithoutRight", kKindContact, true, false, true, false, true, false},
                      ControlCase{"RelayWithoutRight", kKindRelay, true, false, true, false, true, false},
                      ControlCase{"DisabledRelay", kKindRelay, true, true, false, false, true, false},
                      ControlCase{"UncontrollableContact", kKindContact, true, true, false, false, true, false},
                      ControlCase{"ContactQueryFails", kKindContact, true, true, true, true, true, false},
                      ControlCase{"RelayQueryFails", kKindRelay, true, true, true, true, true, false},
                      ControlCase{"ContactWithoutSdkObject", kKindContact, true, true, true, false, false, false},
                      ControlCase{"RelayWithoutSdkObject", kKindRelay, true, true, true, false, false, false}),
    [](const auto& param) { return std::string(param.param.what); });

// Both items have the number 1 on the same device, so the kind is all that separates the two
// rights.
TEST_F(Switches, TheRightOfOneKindDoesNotSwitchTheOther)
{
    Place(100, {TNX::Net::SwitchSpec{}}, {TNX::Net::SwitchSpec{}});
    LogOn(kKindContact, 1, true);
    EXPECT_TRUE(Contact(1)->GetIsControlAllowed());
    EXPECT_FALSE(Relay(1)->GetIsControlAllowed());
}

// ---- state events

struct Heard : ISDKContactEvents, ISDKRelayEvents {
    // Holds the address of the interface through which the event came. An expected value must be
    // cast to that same interface first, because the address of the full object can differ from
    // that of its base.
    std::vector<std::pair<void*, bool>> events;
    void OnContactStateChanged(ISDKContact* contact, bool on) override { events.emplace_back(contact, on); }
    void OnRelayStateChanged(ISDKRelay* relay, bool on) override { events.emplace_back(relay, on); }
};

// Covers changes made at the device as well as those made through SetIsOn; both reach the observer
// by way of the device's event.
TEST_F(Switches, StateChangesOfTheDeviceReachTheObservers)
{
    Place(100, {TNX::Net::SwitchSpec{}, TNX::Net::SwitchSpec{}}, {TNX::Net::SwitchSpec{}});
    CTNXContact* first = Contact(1);
    CTNXContact* second = Contact(2);
    CTNXRelayOutput* relay = Relay(1);
    Heard heard, other;
    // The same observer is attached twice on purpose: one change must still give one event, and
    // the single detach at the end must silence it.
    first->AttachObserver(&heard);
    first->AttachObserver(&heard);
    second->AttachObserver(&other);
    relay->AttachObserver(&heard);

    ASSERT_TRUE(TNX::Net::SetContactState(kHost, 1, true));
    EXPECT_EQ(heard.events, (std::vector<std::pair<void*, bool>>{{static_cast<ISDKContact*>(first), true}}));
    EXPECT_TRUE(other.events.empty()) << "each item hears only its own SDK object";
    EXPECT_TRUE(first->GetIsOn());

    // Needed for SetIsOn, which refuses without a user and the right. The changes made directly on
    // the simulated device need neither.
    LogOn(kKindRelay, 1, true);
    heard.events.clear();
    EXPECT_TRUE(relay->SetIsOn(true));
    EXPECT_EQ(heard.events, (std::vector<std::pair<void*, bool>>{{static_cast<ISDKRelay*>(relay), true}}));
    ASSERT_TRUE(TNX::Net::SetRelayState(kHost, 1, false));
    EXPECT_EQ(heard.events.size(), 2u);
    EXPECT_FALSE(heard.events.back().second);

    first->DetachObserver(&heard);
    heard.events.clear();
    TNX::Net::SetContactState(kHost, 1, false);
    EXPECT_TRUE(heard.events.empty());
}

// The sender is compared by pointer with the SDK object the contact holds. A different interface
// pointer of that same object does not match, and neither does null.
TEST_F(Switches, AnEventFromAnotherInterfaceOfTheSameObjectIsNotPassedOn)
{
    Place(100, {TNX::Net::SwitchSpec{}}, {});
    CTNXContact* contact = Contact(1);
    Heard heard;
    contact->AttachObserver(&heard);
    CComPtr<IConnectionPointContainer> container;
    // QueryInterface hands over a counted reference, which the smart pointer releases at the end
    // of the test.
    ASSERT_EQ(contact->GetSdkObject()->QueryInterface(vt::uuidof<IConnectionPointContainer>(),
                                                      reinterpret_cast<void**>(&container.p)),
              S_OK);
    contact->OnStateChanged(container.p, VARIANT_TRUE);
    contact->OnStateChanged(nullptr, VARIANT_TRUE);
    EXPECT_TRUE(heard.events.empty());
    contact->OnStateChanged(contact->GetSdkObject(), VARIANT_TRUE);
    EXPECT_EQ(heard.events.size(), 1u);
}

// The observer is still attached when the contact is destroyed, so the contact has to end its own
// subscription at the SDK object. The change itself succeeds, which shows that the silence is not
// for want of an event.
TEST_F(Switches, AGoneItemHearsNothingMore)
{
    Place(100, {TNX::Net::SwitchSpec{}}, {});
    Heard heard;
    Contact(1)->AttachObserver(&heard);
    contacts.clear();
    EXPECT_TRUE(TNX::Net::SetContactState(kHost, 1, true));
    EXPECT_TRUE(heard.events.empty());
}

} // namespace
