/*
 * Pins down the value semantics of the string and variant wrappers and of the exception that
 * carries an HRESULT. Ownership is observed through counts: live BSTRs for strings, and the
 * reference count of a test object for variants holding interfaces. The fixture takes a baseline
 * before each test and compares after it, so a test must have freed everything by the time its
 * locals are gone.
 */
#include <gtest/gtest.h>

#include <utility>

#include "platform/com/atlbase.h"
#include "platform/com/comerror.h"
#include "platform/com/tests/core_test_objects.h"

namespace {

class AtlBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The life record is shared between tests, so it is cleared to keep one test's objects out
        // of the next one's result.
        Life().Reset();
        m_bstrs = vt::LiveBstrCount();
    }
    void TearDown() override
    {
        // Runs after the test body has destroyed its locals. Comparing with the starting count,
        // not with zero, tolerates strings that were alive before the test.
        EXPECT_EQ(vt::LiveBstrCount(), m_bstrs) << "BSTRs leaked or freed twice";
        EXPECT_EQ(Life().Alive(), 0);
    }

private:
    long m_bstrs = 0;
};

TEST_F(AtlBase, BstrKeepsNullApartFromEmptyAndCountsEmbeddedZeros)
{
    CComBSTR none;
    CComBSTR empty(u"");
    EXPECT_EQ(none.m_str, nullptr);
    ASSERT_NE(empty.m_str, nullptr);
    EXPECT_EQ(none.Length(), 0u);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_TRUE(none == nullptr);
    EXPECT_FALSE(empty == nullptr);
    EXPECT_TRUE(none == empty); // equal as text
    EXPECT_TRUE(!none);
    EXPECT_FALSE(!empty);
    EXPECT_TRUE(CComBSTR(QString()).m_str != nullptr); // an empty QString gives an empty BSTR

    // The zero in the middle shows that lengths come from the BSTR itself: 3 characters, 6 bytes.
    // Code that stopped at a terminator would see only "a".
    const char16_t raw[] = {u'a', 0, u'b'};
    CComBSTR zeros(3, raw);
    EXPECT_EQ(zeros.Length(), 3u);
    EXPECT_EQ(zeros.ByteLength(), 6u);
    EXPECT_EQ(zeros.ToQString().size(), 3);
    CComBSTR copy(zeros);
    EXPECT_NE(copy.m_str, zeros.m_str);
    EXPECT_EQ(copy.Length(), 3u);
    EXPECT_TRUE(copy == zeros);
    EXPECT_FALSE(copy == u"a"); // compares the whole length, not up to the zero
}

TEST_F(AtlBase, BstrOwnershipMovesWithAttachDetachAndMoves)
{
    const long base = vt::LiveBstrCount();
    CComBSTR a(u"alpha");
    CComBSTR b(std::move(a));
    EXPECT_EQ(a.m_str, nullptr);
    EXPECT_EQ(vt::LiveBstrCount(), base + 1);
    // Detach gives the string to the caller without freeing it, so the live count stays put until
    // someone attaches or frees it.
    BSTR raw = b.Detach();
    EXPECT_EQ(b.m_str, nullptr);
    EXPECT_EQ(vt::LiveBstrCount(), base + 1);
    b.Attach(raw);
    EXPECT_EQ(b.m_str, raw);
    b.Attach(SysAllocString(u"beta")); // frees what it held
    // "alpha" is freed and "beta" adopted, which leaves one string above the baseline.
    EXPECT_EQ(vt::LiveBstrCount(), base + 1);
    b = b; // self-assignment keeps the string
    EXPECT_EQ(b.ToQString(), QStringLiteral("beta"));
    // The source is the wrapper's own buffer. An assignment that freed the old string before
    // copying would read released memory.
    b = static_cast<const OLECHAR*>(b.m_str); // assigning its own text, too
    EXPECT_EQ(b.ToQString(), QStringLiteral("beta"));

    BSTR out = nullptr;
    // CopyTo and Copy each allocate a new string that the caller has to free.
    EXPECT_EQ(b.CopyTo(&out), S_OK);
    EXPECT_NE(out, b.m_str);
    SysFreeString(out);
    EXPECT_EQ(b.CopyTo(nullptr), E_POINTER);
    BSTR copy = b.Copy();
    EXPECT_EQ(vt::FromBstr(copy), QStringLiteral("beta"));
    SysFreeString(copy);
    EXPECT_EQ(CComBSTR().Copy(), nullptr);

    // Taking the wrapper's address exposes the raw BSTR, the way an output parameter fills it. The
    // wrapper then owns the string, and Empty frees it.
    CComBSTR filled;
    *&filled = SysAllocString(u"out param");
    EXPECT_EQ(filled.ToQString(), QStringLiteral("out param"));
    filled.Empty();
    EXPECT_EQ(filled.m_str, nullptr);
}

TEST_F(AtlBase, BstrAppendsTextCharactersAndItself)
{
    CComBSTR s;
    EXPECT_EQ(s.Append(u""), S_OK);
    EXPECT_EQ(s.m_str, nullptr); // nothing appended, still null
    EXPECT_EQ(s.Append(u"Cam"), S_OK);
    EXPECT_EQ(s.Append(u'e'), S_OK);
    EXPECT_EQ(s.Append(QStringLiteral("ra")), S_OK);
    s += u" ";
    EXPECT_EQ(s.Append(CComBSTR(u"\u00e9")), S_OK);
    EXPECT_EQ(s.ToQString(), QString::fromUtf16(u"Camera \u00e9"));
    // Source and destination are the same string, so the old buffer must stay valid until its text
    // is copied. Eight characters become sixteen.
    EXPECT_EQ(s.Append(s), S_OK);
    EXPECT_EQ(s.ToQString(), QString::fromUtf16(u"Camera \u00e9Camera \u00e9"));
    // A null pointer with a non-zero length is refused and leaves the text as it was, hence still
    // 16 characters.
    EXPECT_EQ(s.Append(nullptr, 2), E_INVALIDARG);
    EXPECT_EQ(s.Length(), 16u);
}

TEST_F(AtlBase, VariantConstructorsPickTheTypeOfTheValue)
{
    struct Case {
        const char* what;
        CComVariant v;
        VARTYPE vt;
    };
    // Several rows differ only in the explicit type: the same C++ type can stand for more than one
    // VARTYPE, such as double for VT_R8 or VT_DATE, and the second argument decides.
    const Case cases[] = {
        {"bool", CComVariant(true), VT_BOOL},
        {"char", CComVariant('x'), VT_I1},
        {"BYTE", CComVariant(BYTE(1)), VT_UI1},
        {"SHORT", CComVariant(SHORT(1)), VT_I2},
        {"USHORT", CComVariant(USHORT(1)), VT_UI2},
        {"LONG", CComVariant(LONG(1)), VT_I4},
        {"INT as VT_INT", CComVariant(1, VT_INT), VT_INT},
        {"SCODE as VT_ERROR", CComVariant(int(E_FAIL), VT_ERROR), VT_ERROR},
        {"ULONG", CComVariant(ULONG(1)), VT_UI4},
        {"UINT as VT_UINT", CComVariant(1u, VT_UINT), VT_UINT},
        {"LONGLONG", CComVariant(LONGLONG(1), VT_I8), VT_I8},
        {"long long", CComVariant(1LL), VT_I8},
        {"ULONGLONG", CComVariant(ULONGLONG(1), VT_UI8), VT_UI8},
        {"unsigned long long", CComVariant(1ULL), VT_UI8},
        {"float", CComVariant(1.0f), VT_R4},
        {"double", CComVariant(1.0), VT_R8},
        {"DATE", CComVariant(1.0, VT_DATE), VT_DATE},
        {"text", CComVariant(u"x"), VT_BSTR},
        {"QString", CComVariant(QStringLiteral("x")), VT_BSTR},
        {"CComBSTR", CComVariant(CComBSTR(u"x")), VT_BSTR},
        {"IUnknown", CComVariant(static_cast<IUnknown*>(nullptr)), VT_UNKNOWN},
        {"IDispatch", CComVariant(static_cast<IDispatch*>(nullptr)), VT_DISPATCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.v.vt, c.vt);
    }

    // A type the value cannot have gives VT_ERROR with E_INVALIDARG.
    const CComVariant wrong[] = {CComVariant(1, VT_BOOL), CComVariant(1u, VT_I4), CComVariant(1.0, VT_R4),
                                 CComVariant(LONGLONG(1), VT_I4), CComVariant(ULONGLONG(1), VT_UI4)};
    for (const auto& w : wrong) {
        EXPECT_EQ(w.vt, VT_ERROR);
        EXPECT_EQ(w.scode, E_INVALIDARG);
    }
    EXPECT_EQ(CComVariant(true).boolVal, VARIANT_TRUE);
    EXPECT_EQ(CComVariant(false).boolVal, VARIANT_FALSE);
    // The value needs more than 32 bits, so a constructor that went through a LONG would lose it.
    EXPECT_EQ(CComVariant(LONGLONG(-1) << 40, VT_I8).llVal, LONGLONG(-1) << 40);
    // A plain `long` (a literal like 100L) names no type here: it does not compile, neither
    // built nor assigned, so it cannot pass as a LONG.
    static_assert(!std::is_constructible_v<CComVariant, long>);
    static_assert(!std::is_constructible_v<CComVariant, unsigned long>);
    static_assert(!std::is_assignable_v<CComVariant&, long>);
    static_assert(std::is_constructible_v<CComVariant, LONG>);
    const char16_t raw[] = {u'a', 0, u'b'};
    EXPECT_EQ(SysStringLen(CComVariant(CComBSTR(3, raw)).bstrVal), 3u); // a CComBSTR keeps its length
}

TEST_F(AtlBase, VariantCopiesDeeplyAndMovesOwnership)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    {
        // alpha itself accounts for 1. Each variant holding the object adds one: a makes 2, b
        // makes 3, and moving b into c passes on its share without a change.
        CComVariant a(static_cast<IUnknown*>(alpha));
        EXPECT_EQ(alpha->Refs(), 2);
        CComVariant b(a);
        EXPECT_EQ(alpha->Refs(), 3);
        CComVariant c(std::move(b));
        EXPECT_EQ(b.vt, VT_EMPTY);
        EXPECT_EQ(alpha->Refs(), 3);
        c = 5; // replacing releases
        EXPECT_EQ(alpha->Refs(), 2);
        EXPECT_EQ(c.vt, VT_I4);
        c = a;
        EXPECT_EQ(alpha->Refs(), 3);
        c = c;
        EXPECT_EQ(alpha->Refs(), 3);

        VARIANT raw;
        // Gives the raw variant a defined type before Detach writes to it.
        VariantInit(&raw);
        ASSERT_EQ(c.Detach(&raw), S_OK);
        EXPECT_EQ(c.vt, VT_EMPTY);
        EXPECT_EQ(raw.vt, VT_UNKNOWN);
        EXPECT_EQ(alpha->Refs(), 3);
        CComVariant d;
        ASSERT_EQ(d.Attach(&raw), S_OK);
        EXPECT_EQ(raw.vt, VT_EMPTY);
        EXPECT_EQ(alpha->Refs(), 3);
        EXPECT_TRUE(d == a);
        // Drops the share that travelled from c through raw to d. What remains is a and alpha, so
        // 2.
        EXPECT_EQ(d.Clear(), S_OK);
        EXPECT_EQ(alpha->Refs(), 2);
        EXPECT_EQ(d.Attach(nullptr), E_INVALIDARG);
        EXPECT_EQ(d.Detach(nullptr), E_INVALIDARG);
    }
    EXPECT_EQ(alpha->Refs(), 1);

    CComVariant text(u"12");
    CComVariant number;
    // With a source, ChangeType converts into the target and leaves the source alone; without one,
    // it converts in place.
    ASSERT_EQ(number.ChangeType(VT_I4, &text), S_OK);
    EXPECT_EQ(number.lVal, 12);
    EXPECT_EQ(text.vt, VT_BSTR);
    ASSERT_EQ(text.ChangeType(VT_R8), S_OK);
    EXPECT_EQ(text.dblVal, 12.0);
    EXPECT_EQ(CComVariant(u"x").ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(CComVariant(u"a") != CComVariant(u"b"));
}

TEST_F(AtlBase, ComErrorCarriesTheResultItsTextAndADescription)
{
    try {
        _com_issue_error(E_ACCESSDENIED);
        // Reached only if the call returned, which it must not do.
        ADD_FAILURE() << "nothing thrown";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ACCESSDENIED);
        EXPECT_EQ(e.ErrorMessage(), vt::HResultText(E_ACCESSDENIED));
        EXPECT_TRUE(e.Description().isEmpty());
        EXPECT_EQ(e.WCode(), 0);
    }
    try {
        _com_issue_error(static_cast<HRESULT>(0x80040302), QStringLiteral("device refused"));
        ADD_FAILURE() << "nothing thrown";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80040302));
        EXPECT_EQ(e.Description(), QStringLiteral("device refused"));
        // WCode is the distance from 0x80040200, the start of the interface-specific range:
        // 0x80040302 - 0x80040200 = 0x102. E_ACCESSDENIED lies outside that range and gives 0.
        EXPECT_EQ(e.WCode(), 0x102);
        EXPECT_EQ(e.ErrorMessage(), vt::HResultText(static_cast<HRESULT>(0x80040302)));
    }
}

} // namespace
