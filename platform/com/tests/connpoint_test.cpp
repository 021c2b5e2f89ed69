/*
 * Connects reference-counting sinks to a source object with three connection points, fires events
 * and checks what each sink received, which result came back and whether the sink's count returned
 * to 1. Sinks start at a count of 1 and do not delete themselves, so a reference kept or dropped
 * once too often shows as a number. Where the source is declared before its sinks it outlives
 * them, so such a test disconnects them before it ends; otherwise the source would release objects
 * already destroyed. The last test fires and advises from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/eventcheck.h"

struct ITestEvents : IUnknown {
    virtual HRESULT OnValue(LONG value) = 0;

protected:
    // Protected and non-virtual: nobody can delete a sink through the interface pointer, since
    // lifetime belongs to AddRef and Release.
    ~ITestEvents() = default;
};
VT_DEFINE_IID(ITestEvents, "{D1562BEB-0363-489E-8500-3562840BDC6D}");

namespace {
// The event set has no C++ interface of its own. Its sinks are plain IDispatch objects, so this
// IID has to be handed to the point explicitly.
constexpr IID DIID_TestDispEvents = vt::GuidLiteral("{90954515-46D6-4AE7-9E8C-F9D8C184C99A}");
constexpr IID DIID_Undeclared = vt::GuidLiteral("{5B0C1F0E-8E49-4C43-9A55-1D2F6B7E0A11}");
// Maps each dispid to its argument types in natural order: 7 takes two LONGs, 8 an object and a
// date, 9 nothing. The argument check looks these up by IID, so no test refers to this object by
// name.
const vt::EventDeclaration kTestDispEventTypes{DIID_TestDispEvents,
                                               {{7, {VT_I4, VT_I4}}, {8, {VT_DISPATCH, VT_DATE}}, {9, {}}}};

// A source with three points: typed events, dispatch events and property notifications.
class Source final
    : public vt::RefCountedObject<vt::InterfaceMap<IConnectionPointContainer>, vt::ConnectionPointContainerImpl> {
public:
    // The points are members, so they are fully built before this body registers them. The order
    // of registration is also the order in which the container enumerates them, which
    // FindsAndListsItsPoints relies on.
    explicit Source(bool* destroyed = nullptr) : destroyed_(destroyed)
    {
        AddConnectionPoint(events);
        AddConnectionPoint(dispatchEvents);
        AddConnectionPoint(propertyNotify);
    }
    // The cast picks one fixed base as the object's IUnknown. The member initializers below
    // already call it, which works because base classes are constructed before members.
    IUnknown* unknown() { return static_cast<IConnectionPointContainer*>(this); }

    vt::ConnectionPoint<ITestEvents> events{unknown()};
    // Without the explicit IID this point would be known as IDispatch. With it, a lookup for
    // DIID_TestDispEvents finds the point and one for IDispatch fails.
    vt::ConnectionPoint<IDispatch> dispatchEvents{unknown(), DIID_TestDispEvents};
    vt::ConnectionPoint<IPropertyNotifySink> propertyNotify{unknown()};

private:
    // Private, so a Source cannot live on the stack and goes only when its last reference does.
    // The flag is set before the member points are destroyed, but both have happened once the
    // final Release returns.
    ~Source() override
    {
        if (destroyed_)
            *destroyed_ = true;
    }
    // May be null. Otherwise the bool it points to must outlive the object.
    bool* destroyed_;
};

// Lives on the test's stack; its count shows whether references were given back.
class Sink final : public ITestEvents {
public:
    explicit Sink(HRESULT result = S_OK) : result_(result) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return vt::InterfaceMap<ITestEvents>::Query(this, riid, ppv);
    }
    ULONG AddRef() override { return ++refs_; }
    // Reaching zero must not delete anything: the stack or a unique_ptr owns the sink.
    ULONG Release() override { return --refs_; }
    HRESULT OnValue(LONG value) override
    {
        {
            // Two threads may deliver events to the same sink, so the vector needs the lock. Its
            // scope ends before the callback runs, so the callback may call received() or cause
            // another event without blocking on this mutex.
            std::lock_guard lock(mutex_);
            received_.push_back(value);
        }
        if (during)
            during();
        return result_;
    }
    // Returns a copy made under the lock, so the caller can inspect it while events still arrive.
    std::vector<LONG> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    ULONG refs() const { return refs_; }

    std::function<void()> during; // runs inside each event

private:
    HRESULT result_;
    // The initial 1 stands for the test's own hold on the sink. One connection makes it 2, and
    // after a clean disconnect it is 1 again.
    std::atomic<ULONG> refs_{1};
    mutable std::mutex mutex_;
    std::vector<LONG> received_;
};

// Answers only IUnknown: no point can connect it.
class Stranger final : public IUnknown {
public:
    // Hands itself out without AddRef, which is harmless here because the counts below are
    // constants.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == vt::uuidof<IUnknown>()) {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

// A dispatch sink that records what Invoke receives.
class DispatchSink final : public IDispatch {
public:
    explicit DispatchSink(HRESULT result = S_OK) : result_(result) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Answers the event IID with its IDispatch pointer, since a dispatch event set is called
        // through the IDispatch vtable.
        if (riid == vt::uuidof<IUnknown>() || riid == vt::uuidof<IDispatch>() || riid == DIID_TestDispEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Keeps the dispid and flags of the latest call only, while args grows with every call. Firing
    // (11, 22) delivers rgvarg as {22, 11}; the loop reads index 1, then 0, and so records {11,
    // 22}. An argument that is not a VT_I4 is recorded as -1.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        dispid = id;
        this->flags = flags;
        // The arguments arrive in reverse order.
        for (UINT i = params->cArgs; i-- > 0;)
            args.push_back(params->rgvarg[i].vt == VT_I4 ? params->rgvarg[i].lVal : -1);
        return result_;
    }
    ULONG refs() const { return refs_; }

    DISPID dispid = 0;
    WORD flags = 0;
    std::vector<LONG> args;

private:
    HRESULT result_;
    std::atomic<ULONG> refs_{1};
};

struct FailingSet {
    std::vector<HRESULT> results; // one sink each, in advise order
    // What Fire must return for these sink results.
    HRESULT fired;
};

class ConnectionPointFiring : public ::testing::TestWithParam<FailingSet> {};

TEST_P(ConnectionPointFiring, EverySinkIsCalledWhateverTheOthersReturn)
{
    CComPtr<Source> source;
    // Attach takes over the reference that the new object is born with; an ordinary assignment
    // would add a second one and leak the source.
    source.Attach(new Source);
    // Held by pointer because the connection point keeps each sink's address, which must not move
    // when the vector grows.
    std::vector<std::unique_ptr<Sink>> sinks;
    for (HRESULT hr : GetParam().results) {
        sinks.push_back(std::make_unique<Sink>(hr));
        DWORD cookie = 0;
        ASSERT_EQ(source->events.Advise(sinks.back().get(), &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
    }
    // A sink placed after a failing one must still get the 5, and get it exactly once.
    EXPECT_EQ(source->events.Fire(&ITestEvents::OnValue, 5), GetParam().fired);
    for (const auto& s : sinks)
        EXPECT_EQ(s->received(), std::vector<LONG>{5});
    source->events.UnadviseAll();
    for (const auto& s : sinks)
        EXPECT_EQ(s->refs(), 1u);
}

// A failure survives a later success, as {E_FAIL, S_OK} shows, and with two failures E_ABORT comes
// back rather than the earlier E_NOTIMPL. S_FALSE counts as success and is flattened to S_OK,
// which is also the answer without sinks.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionPointFiring,
                         ::testing::Values(FailingSet{{E_FAIL, S_OK}, E_FAIL}, FailingSet{{S_OK, E_FAIL}, E_FAIL},
                                           FailingSet{{E_NOTIMPL, S_OK, E_ABORT}, E_ABORT},
                                           FailingSet{{S_OK, S_FALSE}, S_OK}, FailingSet{{}, S_OK}));

TEST(ConnectionPoint, UnadvisedSinkGetsNothing)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink a, b;
    DWORD ca = 0, cb = 0;
    ASSERT_EQ(source->events.Advise(&a, &ca), S_OK);
    ASSERT_EQ(source->events.Advise(&b, &cb), S_OK);
    EXPECT_NE(ca, cb);
    // One reference is the test's own, the other the connection's.
    EXPECT_EQ(a.refs(), 2u);

    EXPECT_EQ(source->events.Unadvise(ca), S_OK);
    EXPECT_EQ(a.refs(), 1u);
    source->events.Fire(&ITestEvents::OnValue, 1);
    EXPECT_TRUE(a.received().empty());
    EXPECT_EQ(b.received(), std::vector<LONG>{1});

    // A cookie is good for one disconnect. A used one, zero and a number not handed out are
    // refused alike, and b stays connected through all three attempts.
    EXPECT_EQ(source->events.Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->events.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->events.Unadvise(cb + 100), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(source->events.SinkCount(), 1u);
    EXPECT_EQ(source->events.Unadvise(cb), S_OK);
    EXPECT_EQ(b.refs(), 1u);
}

TEST(ConnectionPoint, SinkMayUnadviseItselfAndAdviseOthersDuringAnEvent)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink self, late, steady;
    DWORD selfCookie = 0, lateCookie = 0, steadyCookie = 0;
    // If the lock were held while sinks run, this would deadlock on the point's own mutex.
    self.during = [&] {
        EXPECT_EQ(source->events.Unadvise(selfCookie), S_OK);
        // Keeps late from being advised twice should self be called again.
        if (!lateCookie) {
            EXPECT_EQ(source->events.Advise(&late, &lateCookie), S_OK);
        }
    };
    ASSERT_EQ(source->events.Advise(&self, &selfCookie), S_OK);
    ASSERT_EQ(source->events.Advise(&steady, &steadyCookie), S_OK);

    // The first Fire works on a snapshot of self and steady: self disconnects itself and adds
    // late, yet steady still gets the 1. The second Fire sees steady and late, so late receives
    // only the 2.
    EXPECT_EQ(source->events.Fire(&ITestEvents::OnValue, 1), S_OK);
    EXPECT_EQ(source->events.Fire(&ITestEvents::OnValue, 2), S_OK);

    EXPECT_EQ(self.received(), std::vector<LONG>{1});
    // Advised during the first event: not in its snapshot, but in the next.
    EXPECT_EQ(late.received(), std::vector<LONG>{2});
    EXPECT_EQ(steady.received(), (std::vector<LONG>{1, 2}));
    EXPECT_EQ(self.refs(), 1u);
    source->events.UnadviseAll();
    EXPECT_EQ(late.refs(), 1u);
    EXPECT_EQ(steady.refs(), 1u);
}

TEST(ConnectionPoint, AdviseRefusals)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink sink;
    Stranger stranger;
    // A non-zero start value makes it visible that a refused Advise sets the cookie to 0.
    DWORD cookie = 77;
    EXPECT_EQ(source->events.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(source->events.Advise(&sink, nullptr), E_POINTER);
    cookie = 77;
    EXPECT_EQ(source->events.Advise(&stranger, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // A typed sink is no dispatch sink.
    EXPECT_EQ(source->dispatchEvents.Advise(&sink, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(source->events.SinkCount() + source->dispatchEvents.SinkCount(), 0u);
    // The refused attempt on the dispatch point queried this sink; any reference taken on the way
    // has been given back.
    EXPECT_EQ(sink.refs(), 1u);
}

TEST(ConnectionPointContainer, FindsAndListsItsPoints)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    // In the order the Source constructor registers its points, because the enumeration below is
    // compared index by index.
    const IID ids[] = {vt::uuidof<ITestEvents>(), DIID_TestDispEvents, vt::uuidof<IPropertyNotifySink>()};
    for (const IID& id : ids) {
        CComPtr<IConnectionPoint> cp;
        ASSERT_EQ(source->FindConnectionPoint(id, &cp), S_OK);
        IID got{};
        EXPECT_EQ(cp->GetConnectionInterface(&got), S_OK);
        EXPECT_EQ(got, id);
        CComPtr<IConnectionPointContainer> back;
        EXPECT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
        // Compares COM identity, since two interface pointers to one object may differ in address.
        EXPECT_TRUE(vt::IsSameObject(back, source->unknown()));
    }
    // A deliberately bogus pointer that is never dereferenced. It shows that a failed lookup
    // writes null to the output.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(source->FindConnectionPoint(vt::uuidof<IDispatch>(), &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);

    CComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(source->EnumConnectionPoints(&e), S_OK);
    IConnectionPoint* got[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    CComPtr<IEnumConnectionPoints> clone;
    // Cloned at position 2 of 3, so the clone still has the third point to give after the original
    // is exhausted.
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(e->Next(2, got + 2, &fetched), S_FALSE); // one was left
    EXPECT_EQ(fetched, 1u);
    for (int i = 0; i < 3; ++i) {
        IID id{};
        got[i]->GetConnectionInterface(&id);
        EXPECT_EQ(id, ids[i]) << i;
        // Next hands out one reference per pointer, and these are raw pointers, so each is
        // released by hand.
        got[i]->Release();
    }
    // The clone kept the position it was made at.
    IConnectionPoint* third = nullptr;
    EXPECT_EQ(clone->Next(1, &third, nullptr), S_OK);
    EXPECT_EQ(third, static_cast<IConnectionPoint*>(&source->propertyNotify));
    third->Release();
    EXPECT_EQ(clone->Next(2, got, nullptr), E_POINTER); // no count to report into
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);
    // After Reset and Skip(2) one point is left; skipping two more falls short and reports
    // S_FALSE.
    EXPECT_EQ(clone->Skip(2), S_FALSE);
}

TEST(ConnectionPoint, EnumeratesASnapshotOfItsConnections)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink a, b;
    DWORD ca = 0, cb = 0;
    source->events.Advise(&a, &ca);
    source->events.Advise(&b, &cb);
    CComPtr<IEnumConnections> e;
    ASSERT_EQ(source->events.EnumConnections(&e), S_OK);
    // Disconnecting after the enumerator exists must not shorten its list, so a is still reported
    // below.
    source->events.Unadvise(ca);

    CONNECTDATA cd[3] = {};
    ULONG fetched = 0;
    // Asks for three of two connections: both are delivered, and S_FALSE says the request was not
    // filled.
    EXPECT_EQ(e->Next(3, cd, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(cd[0].dwCookie, ca);
    EXPECT_EQ(cd[1].dwCookie, cb);
    EXPECT_TRUE(vt::IsSameObject(cd[0].pUnk, &a));
    EXPECT_TRUE(vt::IsSameObject(cd[1].pUnk, &b));
    for (ULONG i = 0; i < fetched; ++i)
        cd[i].pUnk->Release();
    // Released before counting, because the snapshot holds a reference on each sink. Afterwards a
    // has only its own, and b its own plus the live connection.
    e.Release();
    // The enumerator's references went with it.
    EXPECT_EQ(a.refs(), 1u);
    EXPECT_EQ(b.refs(), 2u);
    source->events.UnadviseAll();
}

TEST(ConnectionPoint, LendsItsObjectsLifetime)
{
    bool destroyed = false;
    Sink sink;
    IConnectionPoint* cp = nullptr;
    {
        auto* source = new Source(&destroyed);
        ASSERT_EQ(source->FindConnectionPoint(vt::uuidof<ITestEvents>(), &cp), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
        // Gives up the creation reference. Only cp remains, and a reference on the point counts as
        // one on the whole source.
        source->Release();
    }
    EXPECT_FALSE(destroyed); // the point holds the object
    cp->Release();
    EXPECT_TRUE(destroyed);
    // A sink still connected when the object goes is released with it.
    EXPECT_EQ(sink.refs(), 1u);
}

TEST(ConnectionPoint, AtlAdviseAndUnadvise)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink sink;
    Stranger notAContainer;
    DWORD cookie = 0;
    // AtlAdvise asks the object for its container, finds the point by IID and advises the sink
    // there, so each stage can fail with its own code in the calls below.
    ASSERT_EQ(AtlAdvise(source->unknown(), &sink, vt::uuidof<ITestEvents>(), &cookie), S_OK);
    source->events.Fire(&ITestEvents::OnValue, 3);
    EXPECT_EQ(sink.received(), std::vector<LONG>{3});
    EXPECT_EQ(AtlUnadvise(source->unknown(), vt::uuidof<ITestEvents>(), cookie), S_OK);
    EXPECT_EQ(AtlUnadvise(source->unknown(), vt::uuidof<ITestEvents>(), cookie), CONNECT_E_NOCONNECTION);

    EXPECT_EQ(AtlAdvise(source->unknown(), &sink, vt::uuidof<IDispatch>(), &cookie), CONNECT_E_NOCONNECTION);
    // The refusal of the container query comes back unchanged, while a null object is reported as
    // E_INVALIDARG.
    EXPECT_EQ(AtlAdvise(&notAContainer, &sink, vt::uuidof<ITestEvents>(), &cookie), E_NOINTERFACE);
    EXPECT_EQ(AtlAdvise(nullptr, &sink, vt::uuidof<ITestEvents>(), &cookie), E_INVALIDARG);
    EXPECT_EQ(AtlUnadvise(nullptr, vt::uuidof<ITestEvents>(), 1), E_INVALIDARG);
    EXPECT_EQ(sink.refs(), 1u);
}

TEST(ConnectionPoint, DispatchEventsReachEverySinkByDispid)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    // The failing sink is advised first, to show that its error is returned without keeping the
    // event from the second one.
    DispatchSink failing(DISP_E_MEMBERNOTFOUND), ok;
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(source->dispatchEvents.Advise(&failing, &c1), S_OK);
    ASSERT_EQ(source->dispatchEvents.Advise(&ok, &c2), S_OK);

    EXPECT_EQ(vt::FireDispatchEvent(source->dispatchEvents, 7, {CComVariant(11), CComVariant(22)}),
              DISP_E_MEMBERNOTFOUND);
    for (const DispatchSink* s : {&failing, &ok}) {
        EXPECT_EQ(s->dispid, 7);
        EXPECT_EQ(s->flags, DISPATCH_METHOD);
        EXPECT_EQ(s->args, (std::vector<LONG>{11, 22}));
    }
    source->dispatchEvents.UnadviseAll();
    EXPECT_EQ(failing.refs(), 1u);
    EXPECT_EQ(ok.refs(), 1u);
}

TEST(ConnectionPoint, FiredArgumentsAreCheckedAgainstTheDeclaredTypes)
{
    // The explicit type matters: a plain 1.5 becomes VT_R8, which the check does not accept for a
    // DATE.
    CComVariant date(1.5, VT_DATE);
    struct Case {
        const char* what;
        IID iid;
        DISPID dispid;
        std::vector<CComVariant> args;
        // True if the check must return an empty text, meaning no mismatch.
        bool fits;
    };
    // Types must match exactly; a convertible value is still a mismatch. An unknown dispid on a
    // declared interface fails, but an interface without a declaration passes, because there is
    // nothing to compare with.
    const Case cases[] = {
        {"the declared types", DIID_TestDispEvents, 7, {CComVariant(LONG{1}), CComVariant(LONG{2})}, true},
        {"an object and a date", DIID_TestDispEvents, 8, {CComVariant(static_cast<IDispatch*>(nullptr)), date}, true},
        {"no arguments", DIID_TestDispEvents, 9, {}, true},
        {"a 64-bit number for a LONG", DIID_TestDispEvents, 7, {CComVariant(1LL), CComVariant(LONG{2})}, false},
        {"a double for a DATE",
         DIID_TestDispEvents,
         8,
         {CComVariant(static_cast<IDispatch*>(nullptr)), CComVariant(1.5)},
         false},
        {"an IUnknown for an IDispatch",
         DIID_TestDispEvents,
         8,
         {CComVariant(static_cast<IUnknown*>(nullptr)), date},
         false},
        {"one argument short", DIID_TestDispEvents, 7, {CComVariant(LONG{1})}, false},
        {"one too many", DIID_TestDispEvents, 9, {CComVariant(LONG{1})}, false},
        {"an event the interface lacks", DIID_TestDispEvents, 10, {}, false},
        {"an interface nobody declared", DIID_Undeclared, 1, {CComVariant(1LL)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies only the VARIANT part of each element, so c.args remains the owner of the values.
        const std::vector<VARIANT> args(c.args.begin(), c.args.end());
        EXPECT_EQ(vt::CheckEventArguments(c.iid, c.dispid, args).empty(), c.fits)
            << vt::CheckEventArguments(c.iid, c.dispid, args);
    }
}

TEST(ConnectionPoint, FiringAnArgumentOfAnotherTypeIsReportedInADebugBuild)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    DispatchSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(source->dispatchEvents.Advise(&sink, &cookie), S_OK);
    std::vector<std::string> reports;
    // The handler writes to a local vector, so the previous one is restored before the assertions,
    // where an ASSERT could leave the test early.
    const auto previous = vt::SetEventMismatchHandler([&](const std::string& text) { reports.push_back(text); });
    vt::FireDispatchEvent(source->dispatchEvents, 7, {CComVariant(LONG{1}), CComVariant(LONG{2})});
    EXPECT_TRUE(reports.empty());
    vt::FireDispatchEvent(source->dispatchEvents, 7, {CComVariant(LONGLONG{100}, VT_I8), CComVariant(LONG{2})});
    const CComVariant one(LONG{1});
    vt::FireDispatchEvent(source->dispatchEvents, 7, std::span<const VARIANT>(static_cast<const VARIANT*>(&one), 1));
    vt::SetEventMismatchHandler(previous);
#ifdef NDEBUG
    EXPECT_TRUE(reports.empty());
#else
    // The matching call reports nothing. The two reports come from the VT_I8 argument and from the
    // call that is one argument short.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("event 7"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("(20, 3)"), std::string::npos) << reports[0]; // VT_I8 where VT_I4 is declared
    EXPECT_NE(reports[1].find("(3)"), std::string::npos) << reports[1];
#endif
    source->dispatchEvents.UnadviseAll();
}

TEST(ConnectionPoint, FiringWhileOthersAdviseAndUnadvise)
{
    CComPtr<Source> source;
    source.Attach(new Source);
    Sink resident;
    DWORD residentCookie = 0;
    ASSERT_EQ(source->events.Advise(&resident, &residentCookie), S_OK);
    std::vector<std::unique_ptr<Sink>> visitors;
    for (int i = 0; i < 4; ++i)
        visitors.push_back(std::make_unique<Sink>());

    constexpr int kEvents = 300;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kEvents; ++i)
                source->events.Fire(&ITestEvents::OnValue, i);
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                // Thread 0 uses visitors 0 and 2, thread 1 uses 1 and 3, so no sink is handled by
                // both.
                for (int k = t; k < 4; k += 2) {
                    DWORD cookie = 0;
                    // A failed ASSERT leaves only this lambda, so the joins below still complete.
                    ASSERT_EQ(source->events.Advise(visitors[k].get(), &cookie), S_OK);
                    ASSERT_EQ(source->events.Unadvise(cookie), S_OK);
                }
            }
        });
    // The firing threads end by themselves, but the advising ones run until stop is set. Joining
    // those first would wait forever.
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();

    // The resident stays connected throughout, so it gets every event of both threads: 2 * 300 =
    // 600.
    EXPECT_EQ(resident.received().size(), 2u * kEvents);
    EXPECT_EQ(source->events.SinkCount(), 1u);
    for (const auto& v : visitors)
        EXPECT_EQ(v->refs(), 1u);
    EXPECT_EQ(source->events.Unadvise(residentCookie), S_OK);
}
} // namespace
