/*
 * Calls a small dual-interface object by name and by dispid and compares the outcome with direct
 * vtable calls. A static table links each dispid and call kind to a handler: either a wrapper
 * generated from a method pointer or a hand-written function that works on the invocation itself.
 * Params builds the reversed argument block that Invoke expects, and the cases cover refused
 * calls, conversions, output routing and exception records. A second class shows the same table
 * serving an event sink whose handlers return nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QStringList>

#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"
#include "platform/com/tests/core_test_objects.h"

// A dual interface: its members are vtable calls and dispatch ids at once.
namespace {
struct ICalc : IDispatch {
    virtual HRESULT get_Name(BSTR* value) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* value) = 0;
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    virtual HRESULT Fail(LONG hr) = 0;
    // Reports through seen which object arguments arrived, so a test can tell a null from a
    // converted pointer.
    virtual HRESULT Take(IUnknown* any, ICalc* calc, LONG* seen) = 0;
    virtual HRESULT Reverse(BSTR text, BSTR* reversed) = 0;
    virtual HRESULT Echo(VARIANT value, VARIANT* copy) = 0;
    virtual HRESULT get_Self(ICalc** self) = 0;
    virtual HRESULT Raise() = 0;
    virtual HRESULT get_Slot(LONG index, LONG* value) = 0;
    virtual HRESULT put_Slot(LONG index, LONG value) = 0;
};
// Adds no members; it exists to carry an IID, which the class reports as its default event source.
struct _ICalcEvents : IDispatch {};
} // namespace
VT_DEFINE_IID(ICalc, "{8D0C3E55-6C1B-4A8E-A1F2-5E7D9B0C4A01}");
VT_DEFINE_IID(_ICalcEvents, "{8D0C3E55-6C1B-4A8E-A1F2-5E7D9B0C4A02}");

namespace {

// DispatchImpl answers the IDispatch calls from kDispatchTable. Via names the base through which
// an interface is reached: IDispatch through ICalc, and IProvideClassInfo through its derived
// version.
class CCalc : public CComObjectRootEx<CComMultiThreadModel>,
              public vt::DispatchImpl<CCalc, ICalc>,
              public vt::ProvideClassInfo2Impl<_ICalcEvents> {
public:
    using ComInterfaces = vt::InterfaceMap<ICalc, vt::Via<IDispatch, ICalc>, IProvideClassInfo2,
                                           vt::Via<IProvideClassInfo, IProvideClassInfo2>>;
    static const vt::DispatchTable<CCalc> kDispatchTable;

    HRESULT get_Name(BSTR* value) override { return m_name.CopyTo(value); }
    HRESULT put_Name(BSTR value) override
    {
        // Copies by the BSTR's stored length, so embedded zeros survive and the caller keeps its
        // own string. A null BSTR has length 0.
        m_name = CComBSTR(SysStringLen(value), value);
        return S_OK;
    }
    HRESULT get_Enabled(VARIANT_BOOL* value) override
    {
        *value = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Add(LONG a, LONG b, LONG* sum) override
    {
        *sum = a + b;
        return S_OK;
    }
    HRESULT Fail(LONG hr) override { return hr; }
    // Bit 1 means any arrived, bit 2 that calc arrived, bit 4 that calc is this very object. With
    // everything set the sum is 7.
    HRESULT Take(IUnknown* any, ICalc* calc, LONG* seen) override
    {
        *seen = (any ? 1 : 0) | (calc ? 2 : 0) | (calc == this ? 4 : 0);
        return S_OK;
    }
    HRESULT Reverse(BSTR text, BSTR* reversed) override
    {
        // Works on a copy, so the caller's text stays unchanged. The reversed string is a new BSTR
        // that passes to the caller.
        QString s = vt::FromBstr(text);
        std::reverse(s.begin(), s.end());
        *reversed = vt::ToBstr(s);
        return S_OK;
    }
    // A deep copy, so text or objects inside the result do not depend on the argument's lifetime.
    HRESULT Echo(VARIANT value, VARIANT* copy) override { return VariantCopy(copy, &value); }
    HRESULT get_Self(ICalc** self) override
    {
        *self = this;
        (*self)->AddRef();
        return S_OK;
    }
    // Leaves by exception, not by return value, to show that Invoke turns a thrown _com_error into
    // an ordinary failure.
    HRESULT Raise() override { _com_issue_error(E_ACCESSDENIED, QStringLiteral("raised on purpose")); }

    HRESULT get_Slot(LONG index, LONG* value) override
    {
        // Valid indexes are 0 to 3; the put applies the same check before it writes.
        if (index < 0 || index >= 4)
            return DISP_E_BADINDEX;
        *value = m_slots[index];
        return S_OK;
    }
    HRESULT put_Slot(LONG index, LONG value) override
    {
        if (index < 0 || index >= 4)
            return DISP_E_BADINDEX;
        m_slots[index] = value;
        return S_OK;
    }

    int handCalls = 0;

private:
    CComBSTR m_name{u"calc"};
    LONG m_slots[4] = {};
};

// A handler without a generated wrapper: it counts, checks and answers by itself. Up to two
// arguments of any type are accepted, and the result is their number.
HRESULT CountArgs(CCalc& self, vt::DispInvocation& call)
{
    ++self.handCalls;
    if (call.ArgCount() > 2)
        return call.Reject(DISP_E_BADPARAMCOUNT);
    // Result is null when the caller wants no return value, so it is tested before writing.
    if (VARIANT* r = call.Result()) {
        r->vt = VT_I4;
        r->lVal = static_cast<LONG>(call.ArgCount());
    }
    return S_OK;
}

// A getter and a putter share one dispid and are told apart by the call kind. Enabled states
// VT_BOOL because VARIANT_BOOL is a plain short to the compiler and would otherwise look like a
// VT_I2.
const vt::DispMember<CCalc> kCalcMembers[] = {
    {1, u"Name", DISPATCH_PROPERTYGET, vt::DispFn<&ICalc::get_Name>},
    {1, u"Name", DISPATCH_PROPERTYPUT, vt::DispFn<&ICalc::put_Name>},
    {2, u"Enabled", DISPATCH_PROPERTYGET, vt::DispFn<&ICalc::get_Enabled, VT_BOOL>},
    {3, u"Add", DISPATCH_METHOD, vt::DispFn<&ICalc::Add>},
    {4, u"Fail", DISPATCH_METHOD, vt::DispFn<&ICalc::Fail>},
    {5, u"Take", DISPATCH_METHOD, vt::DispFn<&ICalc::Take>},
    {6, u"Reverse", DISPATCH_METHOD, vt::DispFn<&ICalc::Reverse>},
    {7, u"Echo", DISPATCH_METHOD, vt::DispFn<&ICalc::Echo>},
    {8, u"Self", DISPATCH_PROPERTYGET, vt::DispFn<&ICalc::get_Self>},
    {9, u"Raise", DISPATCH_METHOD, vt::DispFn<&ICalc::Raise>},
    {10, u"Ärger", DISPATCH_METHOD, CountArgs},
    {11, u"Slot", DISPATCH_PROPERTYGET, vt::DispFn<&ICalc::get_Slot>},
    {11, u"Slot", DISPATCH_PROPERTYPUT, vt::DispFn<&ICalc::put_Slot>},
};
// Further names for lookup only: accessor names lead to the property's dispid, and parameter names
// to their position, so "b" gives 1, the id for passing b as a named argument.
const vt::DispName kCalcNames[] = {{u"get_Name", 1}, {u"put_Name", 1}, {u"pValue", 0}, {u"a", 0}, {u"b", 1}};
// Combines both arrays with the source name that failed calls put into the exception record.
const vt::DispatchTable<CCalc> CCalc::kDispatchTable{kCalcMembers, kCalcNames, u"Vantrel.Calc"};

// Returns null if creation fails; otherwise the returned pointer holds the only reference.
CComPtr<ICalc> NewCalc()
{
    CComPtr<ICalc> p;
    if (FAILED(vt::CreateComInstance<CCalc>(nullptr, vt::uuidof<ICalc>(), reinterpret_cast<void**>(&p))))
        return nullptr;
    return p;
}

// Builds DISPPARAMS from arguments in their natural order. Named dispids describe the first
// entries of the reversed array, that is the last natural arguments, last first.
struct Params {
    // Owns the argument values. The reversed array holds shallow copies and dp points into the
    // vectors, so this object must outlive the call, and a copy of it would still point into the
    // original.
    std::vector<CComVariant> natural;
    std::vector<DISPID> named;
    std::vector<VARIANT> reversed;
    DISPPARAMS dp{};

    explicit Params(std::vector<CComVariant> args, std::vector<DISPID> namedIds = {})
        : natural(std::move(args)), named(std::move(namedIds))
    {
        // For example, (10, -3) becomes {-3, 10}, so the first natural argument has the highest
        // index.
        for (auto it = natural.rbegin(); it != natural.rend(); ++it)
            reversed.push_back(*it);
        dp = {reversed.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(reversed.size()),
              static_cast<UINT>(named.size())};
    }
};

CComVariant Missing()
{
    return CComVariant(int(DISP_E_PARAMNOTFOUND), VT_ERROR);
}

TEST(Dispatch, NamesMatchWithoutRegardToCase)
{
    CComPtr<ICalc> calc = NewCalc();
    struct Case {
        const char16_t* name;
        DISPID id;
    };
    // The parts "Nam" and "Names" show that only whole names match, and "äRGER" that case is
    // ignored beyond ASCII as well.
    const Case cases[] = {{u"Name", 1},
                          {u"NAME", 1},
                          {u"name", 1},
                          {u"get_name", 1},
                          {u"PUT_NAME", 1},
                          {u"aDD", 3},
                          {u"PVALUE", 0},
                          {u"B", 1},
                          {u"äRGER", 10},
                          {u"Nam", DISPID_UNKNOWN},
                          {u"Names", DISPID_UNKNOWN},
                          {u"", DISPID_UNKNOWN}};
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.name).toStdString());
        auto* name = const_cast<LPOLESTR>(c.name);
        // A start value that no member uses, so a failed lookup must really write DISPID_UNKNOWN.
        DISPID id = 12345;
        EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id),
                  c.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
        EXPECT_EQ(id, c.id);
    }

    // Several names: each is looked up; the unknown one alone gets DISPID_UNKNOWN.
    const char16_t* names[] = {u"add", u"nosuch", u"b"};
    DISPID ids[3] = {7, 7, 7};
    EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 3, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    EXPECT_EQ(ids[2], 1);

    // The interface argument of this call is reserved and has to be IID_NULL; a real interface id
    // is refused even though the name exists.
    EXPECT_EQ(calc->GetIDsOfNames(vt::uuidof<ICalc>(), const_cast<LPOLESTR*>(names), 1, 0, ids),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(calc->GetIDsOfNames(IID_NULL, nullptr, 1, 0, ids), E_POINTER);
}

TEST(Dispatch, InvokeRefusesWrongMembersCountsAndTypes)
{
    CComPtr<ICalc> calc = NewCalc();
    CComPtr<IAlpha> notACalc = NewTwoFaced();
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<CComVariant> args;
        std::vector<DISPID> named;
        HRESULT hr;
        // An index into the reversed array: with two arguments, the first natural one is 1 and the
        // second is 0.
        UINT argErr; // checked when not kNoArg
    };
    constexpr UINT kNoArg = 999;
    // Add accepts a third argument as a by-reference output, so "too many" passes four. In the
    // same way a lone argument to a getter is taken for its output and fails on type, not on
    // count. With {1, 1} the repeated name sits at index 1 and is blamed. With {0} the named
    // argument claims parameter 0, which the positional one already fills.
    const std::vector<Case> cases = {
        {"unknown dispid", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, kNoArg},
        {"property called as a method", 1, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, kNoArg},
        {"method called as a put",
         3,
         DISPATCH_PROPERTYPUT,
         {CComVariant(1)},
         {DISPID_PROPERTYPUT},
         DISP_E_MEMBERNOTFOUND,
         kNoArg},
        {"too few", 3, DISPATCH_METHOD, {CComVariant(1)}, {}, DISP_E_BADPARAMCOUNT, kNoArg},
        {"too many",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(2), CComVariant(3), CComVariant(4)},
         {},
         DISP_E_BADPARAMCOUNT,
         kNoArg},
        {"arguments for a getter",
         2,
         DISPATCH_PROPERTYGET,
         {CComVariant(1), CComVariant(2)},
         {},
         DISP_E_BADPARAMCOUNT,
         kNoArg},
        {"plain value where an output is expected",
         2,
         DISPATCH_PROPERTYGET,
         {CComVariant(1)},
         {},
         DISP_E_TYPEMISMATCH,
         0},
        {"first argument not a number",
         3,
         DISPATCH_METHOD,
         {CComVariant(u"x"), CComVariant(2)},
         {},
         DISP_E_TYPEMISMATCH,
         1},
        {"second argument not a number",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(u"y")},
         {},
         DISP_E_TYPEMISMATCH,
         0},
        {"argument out of range", 3, DISPATCH_METHOD, {CComVariant(1e12), CComVariant(1)}, {}, DISP_E_OVERFLOW, 1},
        {"missing argument", 3, DISPATCH_METHOD, {Missing(), CComVariant(1)}, {}, DISP_E_PARAMNOTOPTIONAL, 1},
        {"number for an object",
         5,
         DISPATCH_METHOD,
         {CComVariant(5), CComVariant(static_cast<IUnknown*>(nullptr))},
         {},
         DISP_E_TYPEMISMATCH,
         1},
        {"object of the wrong interface",
         5,
         DISPATCH_METHOD,
         {CComVariant(static_cast<IUnknown*>(nullptr)), CComVariant(static_cast<IUnknown*>(notACalc))},
         {},
         DISP_E_TYPEMISMATCH,
         0},
        {"named argument naming no parameter",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(2)},
         {5},
         DISP_E_PARAMNOTFOUND,
         0},
        {"named argument given twice",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(2)},
         {1, 1},
         DISP_E_PARAMNOTFOUND,
         1},
        {"named argument clashing with a positional one",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(2)},
         {0},
         DISP_E_PARAMNOTFOUND,
         0},
        {"property-put id outside a put",
         3,
         DISPATCH_METHOD,
         {CComVariant(1), CComVariant(2)},
         {DISPID_PROPERTYPUT},
         DISP_E_PARAMNOTFOUND,
         0},
        {"by-reference result of the wrong type",
         6,
         DISPATCH_METHOD,
         {CComVariant(u"ab"), CComVariant(1)},
         {},
         DISP_E_TYPEMISMATCH,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Params p(c.args, c.named);
        CComVariant result;
        // Reset for each case, so an index left by the previous one cannot satisfy the check.
        UINT argErr = kNoArg;
        EXPECT_EQ(calc->Invoke(c.id, IID_NULL, 0, c.flags, &p.dp, &result, nullptr, &argErr), c.hr);
        if (c.argErr != kNoArg) {
            EXPECT_EQ(argErr, c.argErr);
        }
        // A refused call must leave the caller's result empty.
        EXPECT_EQ(result.vt, VT_EMPTY);
    }

    CComVariant result;
    EXPECT_EQ(calc->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_INVALIDARG);
    Params two({CComVariant(1), CComVariant(2)});
    EXPECT_EQ(calc->Invoke(3, vt::uuidof<ICalc>(), 0, DISPATCH_METHOD, &two.dp, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    // Claims two arguments but has no array, which must be noticed before anything is read.
    DISPPARAMS broken{nullptr, nullptr, 2, 0};
    EXPECT_EQ(calc->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &broken, &result, nullptr, nullptr), E_INVALIDARG);
    // One named argument among zero arguments is contradictory, because named ones are part of the
    // total.
    DISPPARAMS moreNamedThanArgs{two.reversed.data(), nullptr, 0, 1};
    EXPECT_EQ(calc->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &moreNamedThanArgs, &result, nullptr, nullptr),
              E_INVALIDARG);
}

TEST(Dispatch, InvokeConvertsArgumentsCallsTheMemberAndReturnsItsResult)
{
    // Taken outside the block and compared after it, when the object, the cases and the results
    // have freed their strings.
    const long bstrs = vt::LiveBstrCount();
    {
        CComPtr<ICalc> calc = NewCalc();
        struct Case {
            const char* what;
            DISPID id;
            WORD flags;
            std::vector<CComVariant> args;
            std::vector<DISPID> named;
            CComVariant expected;
        };
        // Named ids label the reversed array from its start. (100, 1) with {1} reverses to {1,
        // 100}: the 1 goes to parameter 1, the 100 fills parameter 0, and the sum is 101. (5, 7)
        // with {1, 0} sends 7 to b and 5 to a. The omitted argument that Add refuses is fine for
        // Echo, whose VARIANT parameter receives the error variant as it is.
        const std::vector<Case> cases = {
            {"method", 3, DISPATCH_METHOD, {CComVariant(2), CComVariant(3)}, {}, CComVariant(5)},
            {"arguments in reverse order", 3, DISPATCH_METHOD, {CComVariant(10), CComVariant(-3)}, {}, CComVariant(7)},
            {"coerced arguments", 3, DISPATCH_METHOD, {CComVariant(u"40"), CComVariant(short(2))}, {}, CComVariant(42)},
            {"method or get",
             3,
             DISPATCH_METHOD | DISPATCH_PROPERTYGET,
             {CComVariant(1), CComVariant(1)},
             {},
             CComVariant(2)},
            {"named argument", 3, DISPATCH_METHOD, {CComVariant(100), CComVariant(1)}, {1}, CComVariant(101)},
            {"all named, out of order", 3, DISPATCH_METHOD, {CComVariant(5), CComVariant(7)}, {1, 0}, CComVariant(12)},
            {"getter", 1, DISPATCH_PROPERTYGET, {}, {}, CComVariant(u"calc")},
            {"boolean result", 2, DISPATCH_PROPERTYGET, {}, {}, CComVariant(true)},
            {"text result", 6, DISPATCH_METHOD, {CComVariant(u"abc")}, {}, CComVariant(u"cba")},
            {"variant passed through", 7, DISPATCH_METHOD, {CComVariant(2.5, VT_DATE)}, {}, CComVariant(2.5, VT_DATE)},
            {"missing optional variant", 7, DISPATCH_METHOD, {Missing()}, {}, Missing()},
            {"hand-written handler", 10, DISPATCH_METHOD, {CComVariant(1), CComVariant(2)}, {}, CComVariant(2)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Params p(c.args, c.named);
            CComVariant result;
            EXPECT_EQ(calc->Invoke(c.id, IID_NULL, 0, c.flags, &p.dp, &result, nullptr, nullptr), S_OK);
            EXPECT_EQ(result.vt, c.expected.vt);
            EXPECT_TRUE(result == c.expected);
        }

        // No result wanted: the member's output is not leaked.
        Params p({CComVariant(u"xyz")});
        EXPECT_EQ(calc->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &p.dp, nullptr, nullptr, nullptr), S_OK);
    }
    EXPECT_EQ(vt::LiveBstrCount(), bstrs);
}

TEST(Dispatch, PutsTakeTheNamedValueAndBothSidesOfADualInterfaceAgree)
{
    CComPtr<ICalc> calc = NewCalc();
    // In a put the new value travels as a named argument with the reserved id DISPID_PROPERTYPUT.
    Params put({CComVariant(u"renamed")}, {DISPID_PROPERTYPUT});
    CComVariant ignored;
    ASSERT_EQ(calc->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put.dp, &ignored, nullptr, nullptr), S_OK);
    EXPECT_EQ(ignored.vt, VT_EMPTY);
    CComBSTR name;
    ASSERT_EQ(calc->get_Name(&name), S_OK); // through the vtable
    EXPECT_EQ(name.ToQString(), QStringLiteral("renamed"));

    ASSERT_EQ(calc->put_Name(CComBSTR(u"direct")), S_OK);
    CComVariant got;
    ASSERT_EQ(vt::InvokeByName(calc, u"NAME", {}, {.flags = DISPATCH_PROPERTYGET, .result = &got}), S_OK);
    EXPECT_TRUE(got == CComVariant(u"direct"));

    // An indexed put: the named value goes to the last parameter, the index stays positional.
    Params indexed({CComVariant(2), CComVariant(99)}, {DISPID_PROPERTYPUT});
    ASSERT_EQ(calc->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYPUT, &indexed.dp, nullptr, nullptr, nullptr), S_OK);
    LONG slot = 0;
    ASSERT_EQ(calc->get_Slot(2, &slot), S_OK);
    EXPECT_EQ(slot, 99);
    ASSERT_EQ(vt::InvokeByDispid(calc, 11, {CComVariant(3), CComVariant(-5)}, {.flags = DISPATCH_PROPERTYPUT}), S_OK);
    CComVariant read;
    ASSERT_EQ(vt::InvokeByDispid(calc, 11, {CComVariant(3)}, {.flags = DISPATCH_PROPERTYGET, .result = &read}), S_OK);
    EXPECT_TRUE(read == CComVariant(-5));

    // The helper passes the last argument of a put as the named value.
    ASSERT_EQ(vt::InvokeByDispid(calc, 1, {CComVariant(u"helper")}, {.flags = DISPATCH_PROPERTYPUT}), S_OK);
    // Frees the old string first, because get_Name writes a new pointer straight into the wrapper.
    name.Empty();
    calc->get_Name(&name);
    EXPECT_EQ(name.ToQString(), QStringLiteral("helper"));
}

TEST(Dispatch, OutputsGoToByReferenceArgumentsOrToTheResult)
{
    CComPtr<ICalc> calc = NewCalc();
    LONG sum = 0;
    CComVariant ref;
    // The variant only borrows the address of sum. Passed as the third argument, it takes the
    // output, so the result variant stays empty.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &sum;
    CComVariant result;
    ASSERT_EQ(vt::InvokeByDispid(calc, 3, {CComVariant(20), CComVariant(22), ref}, {.result = &result}), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(result.vt, VT_EMPTY);
    // Drops the borrowed address, which the variant did not own.
    ref.vt = VT_EMPTY;

    BSTR out = nullptr;
    CComVariant outRef;
    outRef.vt = VT_BYREF | VT_BSTR;
    outRef.pbstrVal = &out;
    ASSERT_EQ(vt::InvokeByDispid(calc, 6, {CComVariant(u"dog"), outRef}), S_OK);
    EXPECT_EQ(vt::FromBstr(out), QStringLiteral("god"));
    // The string came out through the reference, so the test owns it and frees it.
    SysFreeString(out);
    outRef.vt = VT_EMPTY;

    // An interface result, as VT_DISPATCH since the interface is dual; and by reference.
    ASSERT_EQ(vt::InvokeByDispid(calc, 8, {}, {.flags = DISPATCH_PROPERTYGET, .result = &result}), S_OK);
    ASSERT_EQ(result.vt, VT_DISPATCH);
    EXPECT_TRUE(vt::IsSameObject(result.pdispVal, calc));
    IUnknown* self = nullptr;
    CComVariant selfRef;
    // Asks for IUnknown although the member yields an ICalc; the output is accepted through the
    // more general type.
    selfRef.vt = VT_BYREF | VT_UNKNOWN;
    selfRef.ppunkVal = &self;
    ASSERT_EQ(vt::InvokeByDispid(calc, 8, {selfRef}, {.flags = DISPATCH_PROPERTYGET}), S_OK);
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(vt::IsSameObject(self, calc));
    self->Release();
    selfRef.vt = VT_EMPTY;

    // Objects as arguments are queried for the parameter's interface.
    CComPtr<IAlpha> alpha = NewTwoFaced();
    // The second argument is passed as IDispatch and arrives as the ICalc of this same object,
    // which sets bit 4 as well.
    ASSERT_EQ(vt::InvokeByDispid(calc, 5, {CComVariant(static_cast<IUnknown*>(alpha)), CComVariant(calc.p)},
                                 {.result = &result}),
              S_OK);
    EXPECT_EQ(result.lVal, 1 | 2 | 4);
    // A null object is a valid argument and arrives as a null pointer; only an object lacking the
    // interface is a type mismatch.
    ASSERT_EQ(vt::InvokeByDispid(
                  calc, 5,
                  {CComVariant(static_cast<IUnknown*>(nullptr)), CComVariant(static_cast<IDispatch*>(nullptr))},
                  {.result = &result}),
              S_OK);
    EXPECT_EQ(result.lVal, 0);
}

TEST(Dispatch, AFailingMemberFillsTheExceptionInformation)
{
    const long bstrs = vt::LiveBstrCount();
    CComPtr<ICalc> calc = NewCalc();
    struct Case {
        const char* what;
        DISPID id;
        std::vector<CComVariant> args;
        HRESULT memberHr;
        const char* description;
    };
    const std::vector<Case> cases = {
        {"returned failure", 4, {CComVariant(int(E_ACCESSDENIED))}, E_ACCESSDENIED, nullptr},
        {"interface-specific failure", 4, {CComVariant(int(0x80040302))}, static_cast<HRESULT>(0x80040302), nullptr},
        {"raised _com_error", 9, {}, E_ACCESSDENIED, "raised on purpose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Params p(c.args);
        EXCEPINFO info{};
        // A start value that must survive, since a failure inside the member does not point to an
        // argument.
        UINT argErr = 77;
        // With a record supplied, Invoke answers DISP_E_EXCEPTION and puts the member's own code
        // into scode. Without a description from the member, the text for that code is used.
        EXPECT_EQ(calc->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &p.dp, nullptr, &info, &argErr), DISP_E_EXCEPTION);
        EXPECT_EQ(info.scode, c.memberHr);
        EXPECT_EQ(vt::FromBstr(info.bstrSource), QStringLiteral("Vantrel.Calc"));
        EXPECT_EQ(vt::FromBstr(info.bstrDescription),
                  c.description ? QString::fromUtf8(c.description) : vt::HResultText(c.memberHr));
        EXPECT_EQ(argErr, 77u); // not an argument's fault
        // The strings in the record belong to the caller, and the count at the end would reveal
        // any that were left.
        vt::ClearExcepInfo(&info);

        // Without an exception record the member's own result comes back.
        Params again(c.args);
        EXPECT_EQ(calc->Invoke(c.id, IID_NULL, 0, DISPATCH_METHOD, &again.dp, nullptr, nullptr, nullptr), c.memberHr);
    }
    // Success codes other than S_OK pass through untouched.
    EXCEPINFO info{};
    EXPECT_EQ(vt::InvokeByDispid(calc, 4, {CComVariant(int(S_FALSE))}, {.excepInfo = &info}), S_FALSE);
    EXPECT_EQ(info.bstrDescription, nullptr);
    // Released before the count, because the object's name is itself a live BSTR.
    calc.Release();
    EXPECT_EQ(vt::LiveBstrCount(), bstrs);
}

TEST(Dispatch, ATableMayAnswerANullParameterBlockItsOwnWay)
{
    CComObject<CCalc>* calc = nullptr;
    ASSERT_EQ(CComObject<CCalc>::CreateInstance(&calc), S_OK);
    // Keeps the object alive for the test; the raw pointer stays in use because DispatchInvoke
    // takes the class itself, not an interface.
    CComPtr<ICalc> holder(calc);
    // Shares the members but has no extra names and no source. The last value replaces the
    // E_INVALIDARG that the class's own table gives for a null parameter block.
    const vt::DispatchTable<CCalc> strict{kCalcMembers, {}, nullptr, DISP_E_BADVARTYPE};
    EXPECT_EQ(
        vt::DispatchInvoke<CCalc>(*calc, strict, 1, IID_NULL, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
        DISP_E_BADVARTYPE);
    // This table has no extra names: only the members' own.
    LPOLESTR name = const_cast<LPOLESTR>(u"get_Name");
    DISPID id = 0;
    EXPECT_EQ(vt::DispatchGetIDsOfNames(strict, IID_NULL, &name, 1, &id), DISP_E_UNKNOWNNAME);
    // A failure without a source leaves the source empty.
    Params p({CComVariant(int(E_FAIL))});
    EXCEPINFO info{};
    EXPECT_EQ(vt::DispatchInvoke<CCalc>(*calc, strict, 4, IID_NULL, DISPATCH_METHOD, &p.dp, nullptr, &info, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(info.bstrSource, nullptr);
    vt::ClearExcepInfo(&info);
}

TEST(Dispatch, TypeInformationIsAbsentAndTheDefaultSourceIsKnown)
{
    CComPtr<ICalc> calc = NewCalc();
    UINT count = 5;
    EXPECT_EQ(calc->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A non-null dummy, not dereferenced, which shows that the failing call clears its output.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(calc->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);

    CComQIPtr<IProvideClassInfo2> pci(calc);
    ASSERT_TRUE(pci);
    CComQIPtr<IProvideClassInfo> pci1(calc);
    ASSERT_TRUE(pci1);
    EXPECT_TRUE(vt::IsSameObject(pci, pci1));
    GUID g{};
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), S_OK);
    EXPECT_EQ(g, vt::uuidof<_ICalcEvents>());
    EXPECT_EQ(pci->GetGUID(2, &g), E_INVALIDARG);
    // An unknown kind overwrites the id from the previous call with zeros, so the caller cannot
    // mistake it for an answer.
    EXPECT_EQ(g, GUID_NULL);
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    info = reinterpret_cast<ITypeInfo*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(pci->GetClassInfo(&info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);

    // IDispatch is the dual interface's.
    CComQIPtr<IDispatch> disp(pci);
    ASSERT_TRUE(disp);
    EXPECT_EQ(static_cast<void*>(disp.p), static_cast<void*>(static_cast<ICalc*>(calc)));
}

// ---- An event sink: a plain dispatch interface whose handlers return nothing ---------------

class CSink : public CComObjectRootEx<CComSingleThreadModel>, public vt::DispatchImpl<CSink> {
public:
    using ComInterfaces = vt::InterfaceMap<IDispatch>;
    static const vt::DispatchTable<CSink> kDispatchTable;

    // A handler without a result: once it returns, Invoke reports S_OK. The values are joined into
    // one line so that a single comparison covers their order and conversion; a true last prints
    // as -1, the value of VARIANT_TRUE.
    virtual void OnProgress(LONG done, SHORT step, ULONGLONG bytes, BSTR file, VARIANT_BOOL last, IUnknown* source)
    {
        events.push_back(QStringLiteral("%1 %2 %3 %4 %5 %6")
                             .arg(done)
                             .arg(step)
                             .arg(bytes)
                             .arg(vt::FromBstr(file))
                             .arg(last)
                             .arg(source ? QStringLiteral("source") : QStringLiteral("none")));
    }
    virtual void OnStopped() { events.push_back(QStringLiteral("stopped")); }

    QStringList events;
};

const vt::DispMember<CSink> kSinkMembers[] = {
    {1, u"Progress", DISPATCH_METHOD, vt::DispFn<&CSink::OnProgress>},
    {2, u"Stopped", DISPATCH_METHOD, vt::DispFn<&CSink::OnStopped>},
};
// Neither extra names nor a source name, so only the two member names can be looked up.
const vt::DispatchTable<CSink> CSink::kDispatchTable{kSinkMembers};

TEST(Dispatch, EventsFiredByDispidReachTheSinksHandlers)
{
    CComObject<CSink>* sink = nullptr;
    ASSERT_EQ(CComObject<CSink>::CreateInstance(&sink), S_OK);
    CComPtr<IDispatch> disp(sink);
    CComPtr<IAlpha> source = NewTwoFaced();

    // 5000000000 does not fit in 32 bits, so it shows that the ULONGLONG arrives whole.
    EXPECT_EQ(
        vt::InvokeByDispid(disp, 1,
                           {CComVariant(3), CComVariant(short(2)), CComVariant(5000000000ull), CComVariant(u"a.mp4"),
                            CComVariant(true), CComVariant(static_cast<IUnknown*>(source))}),
        S_OK);
    EXPECT_EQ(vt::InvokeByDispid(disp, 2), S_OK);
    // An event the sink does not handle is answered with an error code and reaches no handler.
    EXPECT_EQ(vt::InvokeByDispid(disp, 3), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(vt::InvokeByName(disp, u"stopped"), S_OK);
    EXPECT_EQ(vt::InvokeByName(disp, u"Unheard"), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(vt::InvokeByDispid(nullptr, 2), E_POINTER);
    // "stopped" appears twice, once by dispid and once by name; the failed calls added nothing.
    EXPECT_EQ(sink->events, QStringList({QStringLiteral("3 2 5000000000 a.mp4 -1 source"), QStringLiteral("stopped"),
                                         QStringLiteral("stopped")}));
}

} // namespace
