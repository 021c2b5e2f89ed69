/*
 * Checks the VARIANT functions: conversion, copying, clearing and equality, and the filling of an
 * EXCEPINFO from an HRESULT. Conversions between plain values are rows of one table, run by a
 * single loop that also verifies that a failure leaves the destination alone. The remaining tests
 * build variants by hand and follow ownership through BSTR, array and object counts. No fixture is
 * shared, so a test that counts takes its own baseline first and works in an inner block, whose
 * end destroys the locals before the final comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/core_test_objects.h"
#include "platform/com/variant.h"

namespace {

// Renders a variant for failure messages as its type number followed by its text, so an I4 of 7
// reads vt 3 "7". If the value has no text form, the number stands alone.
std::string Describe(const VARIANT& v)
{
    CComVariant text;
    // The two-argument form reads v and stores the result in text, so the variant being described
    // is not altered.
    if (SUCCEEDED(text.ChangeType(VT_BSTR, &v)))
        return "vt " + std::to_string(v.vt) + " \"" + vt::FromBstr(text.bstrVal).toStdString() + "\"";
    return "vt " + std::to_string(v.vt);
}

// Makes a variant that refers to a LONG instead of holding one. It borrows the pointer, so the
// LONG must stay alive as long as the variant is read.
CComVariant Byref(LONG* p)
{
    CComVariant v;
    v.vt = VT_BYREF | VT_I4;
    v.plVal = p;
    return v;
}

// One row of the conversion table. Source and expected value are functions, so their variants are
// built when the row runs and released before the next one, and the table itself keeps no strings
// alive.
struct ChangeCase {
    const char* what;
    std::function<CComVariant()> source;
    VARTYPE to;
    WORD flags;
    HRESULT hr;
    // Rows that expect a failure leave this empty, and calling an empty std::function throws, so
    // hr has to be checked first.
    std::function<CComVariant()> expected; // for S_OK
};

// A date is a count of days from 30 December 1899 with the time as a fraction, so 36526.5 is noon
// on 1 January 2000. The explicit type is needed because a bare double becomes VT_R8.
CComVariant Date(double d)
{
    return CComVariant(d, VT_DATE);
}
// Null is accepted too, and is used by the row that converts a null BSTR.
CComVariant Text(const char16_t* s)
{
    return CComVariant(s);
}
CComVariant Bool(bool b)
{
    return CComVariant(b);
}
// The 64-bit parameter picks the I8 constructor, where a small literal such as -5 would pick the
// int one.
CComVariant I8(long long v)
{
    return CComVariant(v);
}

// Range is checked after rounding. 2147483647.4 rounds down to the largest I4 and fits, while
// 2147483647.5 is a tie that goes to the even 2147483648 and overflows. Likewise -0.4 becomes 0
// and fits an unsigned byte. Booleans are the exception to overflow checking: true is -1 and wraps
// to 255 as UI1, although an I4 of -1 is refused as UI4.
TEST(Variant, ChangeTypeConvertsNumbersTextBooleansAndDates)
{
    // NaN compares false with any bound, so a range check written as "too small or too large"
    // would let it through. Its row expects an overflow.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Real numbers become text with 15 significant digits for R8 and fewer for R4: 0.1f must give
    // "0.1", not the 0.100000001490116 it becomes when widened to double. In a negative date the
    // fraction still counts forward from midnight, so -1.25 is one day before 30 December 1899, at
    // 06:00. Text that is not a number is a type mismatch, while a well-formed number that does
    // not fit is an overflow.
    const ChangeCase cases[] = {
        // Integers between each other, with overflow.
        {"I4 255 -> UI1", [] { return CComVariant(255); }, VT_UI1, 0, S_OK, [] { return CComVariant(BYTE(255)); }},
        {"I4 256 -> UI1", [] { return CComVariant(256); }, VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
        {"I4 -1 -> UI4", [] { return CComVariant(-1); }, VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {"UI4 max -> I4", [] { return CComVariant(0xFFFFFFFFu); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"I8 2^31 -> I4", [] { return I8(2147483648LL); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"I8 -2^31 -> I4", [] { return I8(-2147483648LL); }, VT_I4, 0, S_OK, [] { return CComVariant(int(-2147483647 - 1)); }},
        {"I2 -5 -> I8", [] { return CComVariant(short(-5)); }, VT_I8, 0, S_OK, [] { return I8(-5); }},
        {"I4 -> INT", [] { return CComVariant(9); }, VT_INT, 0, S_OK, [] { return CComVariant(9, VT_INT); }},
        // Reals to integers round half to even.
        {"R8 2.5 -> I4", [] { return CComVariant(2.5); }, VT_I4, 0, S_OK, [] { return CComVariant(2); }},
        {"R8 3.5 -> I4", [] { return CComVariant(3.5); }, VT_I4, 0, S_OK, [] { return CComVariant(4); }},
        {"R8 -2.5 -> I4", [] { return CComVariant(-2.5); }, VT_I4, 0, S_OK, [] { return CComVariant(-2); }},
        {"R8 2.6 -> I2", [] { return CComVariant(2.6); }, VT_I2, 0, S_OK, [] { return CComVariant(short(3)); }},
        {"R8 max+0.4 -> I4", [] { return CComVariant(2147483647.4); }, VT_I4, 0, S_OK, [] { return CComVariant(2147483647); }},
        {"R8 max+0.5 -> I4", [] { return CComVariant(2147483647.5); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"R8 -0.4 -> UI1", [] { return CComVariant(-0.4); }, VT_UI1, 0, S_OK, [] { return CComVariant(BYTE(0)); }},
        {"R8 2^63 -> I8", [] { return CComVariant(9223372036854775808.0); }, VT_I8, 0, DISP_E_OVERFLOW, nullptr},
        {"R8 NaN -> I4", [=] { return CComVariant(kNaN); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"R8 1e300 -> R4", [] { return CComVariant(1e300); }, VT_R4, 0, DISP_E_OVERFLOW, nullptr},
        {"R8 0.5 -> R4", [] { return CComVariant(0.5); }, VT_R4, 0, S_OK, [] { return CComVariant(0.5f); }},
        {"DATE -> I4 rounds", [] { return Date(36526.75); }, VT_I4, 0, S_OK, [] { return CComVariant(36527); }},
        // Booleans are -1 and 0.
        {"BOOL true -> I4", [] { return Bool(true); }, VT_I4, 0, S_OK, [] { return CComVariant(-1); }},
        {"BOOL true -> UI1 wraps", [] { return Bool(true); }, VT_UI1, 0, S_OK, [] { return CComVariant(BYTE(255)); }},
        {"I4 5 -> BOOL", [] { return CComVariant(5); }, VT_BOOL, 0, S_OK, [] { return Bool(true); }},
        {"R8 0 -> BOOL", [] { return CComVariant(0.0); }, VT_BOOL, 0, S_OK, [] { return Bool(false); }},
        {"BOOL -> BSTR", [] { return Bool(true); }, VT_BSTR, 0, S_OK, [] { return Text(u"-1"); }},
        {"BOOL -> BSTR alpha", [] { return Bool(true); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK, [] { return Text(u"True"); }},
        {"BOOL false -> BSTR alpha", [] { return Bool(false); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK, [] { return Text(u"False"); }},
        // Text to numbers and booleans, invariant locale.
        {"BSTR True -> BOOL", [] { return Text(u"True"); }, VT_BOOL, 0, S_OK, [] { return Bool(true); }},
        {"BSTR fAlSe -> BOOL", [] { return Text(u"fAlSe"); }, VT_BOOL, 0, S_OK, [] { return Bool(false); }},
        {"BSTR 5 -> BOOL", [] { return Text(u"5"); }, VT_BOOL, 0, S_OK, [] { return Bool(true); }},
        {"BSTR blanks -> I4", [] { return Text(u"  12 "); }, VT_I4, 0, S_OK, [] { return CComVariant(12); }},
        {"BSTR +7 -> I2", [] { return Text(u"+7"); }, VT_I2, 0, S_OK, [] { return CComVariant(short(7)); }},
        {"BSTR 1.5 -> I4", [] { return Text(u"1.5"); }, VT_I4, 0, S_OK, [] { return CComVariant(2); }},
        {"BSTR 1e3 -> I4", [] { return Text(u"1e3"); }, VT_I4, 0, S_OK, [] { return CComVariant(1000); }},
        {"BSTR 0.1 -> R8", [] { return Text(u"0.1"); }, VT_R8, 0, S_OK, [] { return CComVariant(0.1); }},
        {"BSTR -> UI8 max", [] { return Text(u"18446744073709551615"); }, VT_UI8, 0, S_OK,
         [] { return CComVariant(18446744073709551615ull); }},
        {"BSTR -> I8 min", [] { return Text(u"-9223372036854775808"); }, VT_I8, 0, S_OK,
         [] { return I8(std::numeric_limits<long long>::min()); }},
        {"BSTR 2^64 -> UI8", [] { return Text(u"18446744073709551616"); }, VT_UI8, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR big -> I4", [] { return Text(u"99999999999"); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR 1e400 -> R8", [] { return Text(u"1e400"); }, VT_R8, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR -3 -> UI4", [] { return Text(u"-3"); }, VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
        {"BSTR abc -> I4", [] { return Text(u"abc"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR empty -> I4", [] { return Text(u""); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"null BSTR -> I4", [] { return Text(nullptr); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR comma -> R8", [] { return Text(u"1,5"); }, VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR hex -> I4", [] { return Text(u"0x10"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR inf -> R8", [] { return Text(u"inf"); }, VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR 1e -> R8", [] { return Text(u"1e"); }, VT_R8, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR -- -> I4", [] { return Text(u"--1"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        // Numbers to text.
        {"I4 -> BSTR", [] { return CComVariant(-42); }, VT_BSTR, 0, S_OK, [] { return Text(u"-42"); }},
        {"UI8 -> BSTR", [] { return CComVariant(18446744073709551615ull); }, VT_BSTR, 0, S_OK,
         [] { return Text(u"18446744073709551615"); }},
        {"R8 0.1 -> BSTR", [] { return CComVariant(0.1); }, VT_BSTR, 0, S_OK, [] { return Text(u"0.1"); }},
        {"R8 1/3 -> BSTR", [] { return CComVariant(1.0 / 3); }, VT_BSTR, 0, S_OK, [] { return Text(u"0.333333333333333"); }},
        {"R8 1e20 -> BSTR", [] { return CComVariant(1e20); }, VT_BSTR, 0, S_OK, [] { return Text(u"1E+20"); }},
        {"R8 -2.5 -> BSTR", [] { return CComVariant(-2.5); }, VT_BSTR, 0, S_OK, [] { return Text(u"-2.5"); }},
        {"R4 0.1 -> BSTR", [] { return CComVariant(0.1f); }, VT_BSTR, 0, S_OK, [] { return Text(u"0.1"); }},
        // Dates.
        {"DATE -> R8", [] { return Date(36526.5); }, VT_R8, 0, S_OK, [] { return CComVariant(36526.5); }},
        {"R8 -> DATE out of range", [] { return CComVariant(3e6); }, VT_DATE, 0, DISP_E_OVERFLOW, nullptr},
        {"DATE day -> BSTR", [] { return Date(36526.0); }, VT_BSTR, 0, S_OK, [] { return Text(u"01/01/2000"); }},
        {"DATE day+time -> BSTR", [] { return Date(36526.5); }, VT_BSTR, 0, S_OK, [] { return Text(u"01/01/2000 12:00:00"); }},
        {"negative DATE -> BSTR", [] { return Date(-1.25); }, VT_BSTR, 0, S_OK, [] { return Text(u"12/29/1899 06:00:00"); }},
        {"time only -> BSTR", [] { return Date(0.75); }, VT_BSTR, 0, S_OK, [] { return Text(u"18:00:00"); }},
        {"BSTR ISO -> DATE", [] { return Text(u"2000-01-01 12:00:00"); }, VT_DATE, 0, S_OK, [] { return Date(36526.5); }},
        {"BSTR ISO T -> DATE", [] { return Text(u"2000-01-01T06:00"); }, VT_DATE, 0, S_OK, [] { return Date(36526.25); }},
        {"BSTR US -> DATE", [] { return Text(u"01/01/2000"); }, VT_DATE, 0, S_OK, [] { return Date(36526.0); }},
        {"BSTR negative -> DATE", [] { return Text(u"12/29/1899 06:00:00"); }, VT_DATE, 0, S_OK, [] { return Date(-1.25); }},
        {"BSTR time -> DATE", [] { return Text(u"18:00"); }, VT_DATE, 0, S_OK, [] { return Date(0.75); }},
        {"BSTR Feb 30 -> DATE", [] { return Text(u"2000-02-30"); }, VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR 25:00 -> DATE", [] { return Text(u"25:00"); }, VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"BSTR junk -> DATE", [] { return Text(u"2000-01-01 x"); }, VT_DATE, 0, DISP_E_TYPEMISMATCH, nullptr},
        // Empty, null and the types that do not convert.
        {"EMPTY -> I4", [] { return CComVariant(); }, VT_I4, 0, S_OK, [] { return CComVariant(0); }},
        {"EMPTY -> BSTR", [] { return CComVariant(); }, VT_BSTR, 0, S_OK, [] { return Text(u""); }},
        {"I4 -> EMPTY", [] { return CComVariant(3); }, VT_EMPTY, 0, S_OK, [] { return CComVariant(); }},
        {"NULL -> I4",
         [] {
             // The type is set by hand, and no value is needed because VT_NULL carries none.
             CComVariant v;
             v.vt = VT_NULL;
             return v;
         },
         VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 -> NULL", [] { return CComVariant(3); }, VT_NULL, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 -> DISPATCH", [] { return CComVariant(3); }, VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"I4 -> ERROR", [] { return CComVariant(3); }, VT_ERROR, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"ERROR -> I4", [] { return CComVariant(int(E_FAIL), VT_ERROR); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {"to a by-reference type", [] { return CComVariant(3); }, VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, nullptr},
        {"to currency (unsupported)", [] { return CComVariant(3); }, 6, 0, DISP_E_BADVARTYPE, nullptr},
        {"to VT_VARIANT alone", [] { return CComVariant(3); }, VT_VARIANT, 0, DISP_E_BADVARTYPE, nullptr},
        {"from a bad type",
         [] {
             // A type number that the variant functions do not know, so the conversion has to fail
             // on the source before looking at its value.
             CComVariant v;
             v.vt = 0x0FFF;
             return v;
         },
         VT_I4, 0, DISP_E_BADVARTYPE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CComVariant src = c.source();
        // The destination starts with a string, so a success has to replace a value that owns
        // memory and a failure has something to preserve.
        CComVariant dest(u"previous");
        EXPECT_EQ(VariantChangeType(&dest, &src, c.flags, c.to), c.hr);
        if (c.hr == S_OK) {
            const CComVariant want = c.expected();
            // Types are compared on their own first, so that a result with the right value but the
            // wrong type gives a clear message.
            EXPECT_EQ(dest.vt, want.vt);
            EXPECT_TRUE(dest == want) << Describe(dest) << " instead of " << Describe(want);
        } else {
            EXPECT_TRUE(dest == CComVariant(u"previous")) << "a failed conversion changed the destination";
        }
    }
}

TEST(Variant, ChangeTypeReadsThroughReferencesAndConvertsInPlaceWithoutLeaks)
{
    const long bstrs = vt::LiveBstrCount();
    LONG value = 41;
    {
        CComVariant ref = Byref(&value);
        CComVariant out;
        ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_R8), S_OK);
        EXPECT_EQ(out.dblVal, 41.0);
        // Changed after the variant was made: the conversion must follow the pointer each time and
        // see 7, not the 41 read before.
        value = 7;
        ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
        EXPECT_EQ(vt::FromBstr(out.bstrVal), QStringLiteral("7"));
        // Drops the borrowed pointer by hand. Nothing has to be released, since value is a local
        // of the test.
        ref.vt = VT_EMPTY;

        CComVariant inner(u"12");
        CComVariant refVar;
        // Here the reference leads to another variant, so the conversion takes two steps: first to
        // inner, then from its text "12" to the number 12. The result also overwrites the string
        // "7" held by out, and the final count shows whether that was freed.
        refVar.vt = VT_BYREF | VT_VARIANT;
        refVar.pvarVal = &inner;
        ASSERT_EQ(VariantChangeType(&out, &refVar, 0, VT_I4), S_OK);
        EXPECT_EQ(out.vt, VT_I4);
        EXPECT_EQ(out.lVal, 12);

        CComVariant nullRef;
        nullRef.vt = VT_BYREF | VT_I4;
        nullRef.plVal = nullptr;
        // The type is valid but there is nothing to read, so this is a bad argument and not a type
        // mismatch.
        EXPECT_EQ(VariantChangeType(&out, &nullRef, 0, VT_I4), E_INVALIDARG);

        // In place: the BSTR source is replaced, and freed.
        CComVariant text(u"123");
        // Source and destination are the same variant, so the number must be worked out before the
        // string is freed.
        ASSERT_EQ(VariantChangeType(&text, &text, 0, VT_I4), S_OK);
        EXPECT_EQ(text.lVal, 123);
        // With no source given, the variant converts its own value.
        ASSERT_EQ(text.ChangeType(VT_BSTR), S_OK);
        EXPECT_EQ(vt::FromBstr(text.bstrVal), QStringLiteral("123"));
    }
    EXPECT_EQ(vt::LiveBstrCount(), bstrs);
}

TEST(Variant, InterfacesConvertByQueryInterfaceAndHoldOneReferenceEach)
{
    Life().Reset();
    {
        CComPtr<IAlpha> alpha = NewTwoFaced();
        CComVariant unk(static_cast<IUnknown*>(alpha));
        // One reference belongs to alpha and one to the variant.
        EXPECT_EQ(alpha->Refs(), 2);
        CComVariant dispatch;
        // The test object has no IDispatch.
        EXPECT_EQ(VariantChangeType(&dispatch, &unk, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
        // The failed query must not leave a half-made VT_DISPATCH behind.
        EXPECT_EQ(dispatch.vt, VT_EMPTY);
        CComVariant copy;
        // Copying an interface variant shares the object and adds a reference, which the clear
        // below gives back.
        ASSERT_EQ(VariantCopy(&copy, &unk), S_OK);
        EXPECT_EQ(alpha->Refs(), 3);
        ASSERT_EQ(VariantClear(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_EMPTY);
        EXPECT_EQ(alpha->Refs(), 2);
        CComVariant nullUnk(static_cast<IUnknown*>(nullptr));
        // There is no object to query, so a null interface converts to a null interface of the
        // requested type.
        ASSERT_EQ(VariantChangeType(&dispatch, &nullUnk, 0, VT_DISPATCH), S_OK);
        EXPECT_EQ(dispatch.vt, VT_DISPATCH);
        EXPECT_EQ(dispatch.pdispVal, nullptr);
    }
    // Checked after the inner block, when alpha and the variants have dropped their references.
    EXPECT_EQ(Life().Alive(), 0);
}

TEST(Variant, ClearAndCopyOwnWhatTheVariantHolds)
{
    const long bstrs = vt::LiveBstrCount();
    const long arrays = vt::LiveSafeArrayCount();
    {
        // The array has a zero in the middle and none at its end, so its length must be passed.
        // Code that stopped at the first zero would copy one character instead of three.
        const char16_t raw[] = {u'a', 0, u'b'};
        // Plain VARIANT structures have no destructor, so whatever they own in this test has to be
        // cleared explicitly.
        VARIANT text;
        VariantInit(&text);
        text.vt = VT_BSTR;
        text.bstrVal = SysAllocStringLen(raw, 3);

        VARIANT copy;
        VariantInit(&copy);
        ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
        EXPECT_NE(copy.bstrVal, text.bstrVal);
        EXPECT_EQ(SysStringLen(copy.bstrVal), 3u); // the embedded zero survives
        EXPECT_TRUE(vt::VariantEqual(copy, text));
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 2);

        // Copying over a held BSTR frees it; copying onto itself changes nothing.
        VARIANT number;
        VariantInit(&number);
        number.vt = VT_I4;
        number.lVal = 5;
        // The string held by copy goes away and only the one in text remains, which takes the
        // count from 2 to 1.
        ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 1);
        // Clearing the destination first, as an ordinary copy may do, would here free the string
        // that is about to be copied.
        ASSERT_EQ(VariantCopy(&text, &text), S_OK);
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 1);

        // A reference owns nothing: clearing it leaves the string alive.
        VARIANT ref;
        VariantInit(&ref);
        ref.vt = VT_BYREF | VT_BSTR;
        // Points at the field inside text, so ref is usable only while text is alive and in place.
        ref.pbstrVal = &text.bstrVal;
        VARIANT refCopy;
        VariantInit(&refCopy);
        ASSERT_EQ(VariantCopy(&refCopy, &ref), S_OK);
        // Copying a by-reference variant duplicates the pointer and not the string, so both refer
        // to the same field.
        EXPECT_EQ(refCopy.pbstrVal, &text.bstrVal);
        ASSERT_EQ(VariantClear(&refCopy), S_OK);
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 1);
        // ...while VariantCopyInd makes an owned copy of the referenced value.
        ASSERT_EQ(VariantCopyInd(&refCopy, &ref), S_OK);
        // The by-reference flag is gone from the result, which now owns a string and needs
        // clearing.
        EXPECT_EQ(refCopy.vt, VT_BSTR);
        EXPECT_NE(refCopy.bstrVal, text.bstrVal);
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 2);
        VariantClear(&refCopy);

        // Arrays are copied deeply and destroyed with the variant.
        VARIANT arr;
        VariantInit(&arr);
        arr.vt = VT_ARRAY | VT_BSTR;
        arr.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
        LONG i = 1;
        // The array stores its own copy of the string at index 1 and leaves index 0 null.
        SafeArrayPutElement(arr.parray, &i, text.bstrVal);
        VARIANT arrCopy;
        VariantInit(&arrCopy);
        ASSERT_EQ(VariantCopy(&arrCopy, &arr), S_OK);
        EXPECT_NE(arrCopy.parray, arr.parray);
        EXPECT_EQ(vt::LiveSafeArrayCount(), arrays + 2);
        // The three strings are the one in text and one in either array.
        EXPECT_EQ(vt::LiveBstrCount(), bstrs + 3);

        // A locked array cannot be cleared away; the variant stays as it was.
        ASSERT_EQ(SafeArrayLock(arr.parray), S_OK);
        EXPECT_EQ(VariantClear(&arr), DISP_E_ARRAYISLOCKED);
        // Keeping the type matters: had the variant been emptied, the array would be lost and
        // could not be cleared after the unlock.
        EXPECT_EQ(arr.vt, VT_ARRAY | VT_BSTR);
        ASSERT_EQ(SafeArrayUnlock(arr.parray), S_OK);

        EXPECT_EQ(VariantClear(&arr), S_OK);
        EXPECT_EQ(VariantClear(&arrCopy), S_OK);
        EXPECT_EQ(VariantClear(&text), S_OK);
        EXPECT_EQ(text.vt, VT_EMPTY);
    }
    EXPECT_EQ(vt::LiveBstrCount(), bstrs);
    EXPECT_EQ(vt::LiveSafeArrayCount(), arrays);
}

TEST(Variant, BadTypesAreRefusedWithoutTouchingTheVariants)
{
    // Besides unknown numbers, these are known types in forms that are not allowed: VT_VARIANT
    // needs a by-reference or array flag, while VT_EMPTY cannot be an array element and VT_NULL
    // cannot be referred to.
    const VARTYPE bad[] = {0x0FFF,        6 /* currency */,    14 /* decimal */,
                           VT_VARIANT,    VT_ARRAY | VT_EMPTY, VT_BYREF | VT_NULL,
                           0x8000 | VT_I4};
    for (VARTYPE t : bad) {
        SCOPED_TRACE(t);
        VARIANT v;
        VariantInit(&v);
        v.vt = t;
        // Not a usable address. If the type were checked too late, a pointer-like type could lead
        // the function to follow or free this value.
        v.llVal = 0x1234;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
        EXPECT_EQ(v.vt, t);
        VARIANT dest;
        VariantInit(&dest);
        dest.vt = VT_I4;
        dest.lVal = 9;
        // The source type must be checked before the destination is cleared, otherwise the I4 of 9
        // would be lost to a copy that then fails.
        EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE);
        EXPECT_EQ(dest.vt, VT_I4);
        EXPECT_EQ(dest.lVal, 9);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, nullptr), E_INVALIDARG);
}

TEST(Variant, EqualityComparesTypeAndValue)
{
    struct Case {
        const char* what;
        CComVariant a, b;
        bool equal;
    };
    // The type is part of the value: 1.0 as a date differs from 1.0 as R8, and 3 as I4 from 3 as
    // I2, although they would convert to each other. Strings compare by content and case, with a
    // null BSTR equal to an empty one.
    const Case cases[] = {
        {"same I4", CComVariant(3), CComVariant(3), true},
        {"I4 vs I2 of the same value", CComVariant(3), CComVariant(short(3)), false},
        {"different I4", CComVariant(3), CComVariant(4), false},
        {"BSTR content", CComVariant(u"abc"), CComVariant(u"abc"), true},
        {"BSTR case", CComVariant(u"abc"), CComVariant(u"ABC"), false},
        {"null and empty BSTR", CComVariant(static_cast<const OLECHAR*>(nullptr)), CComVariant(u""), true},
        {"DATE vs R8", CComVariant(1.0, VT_DATE), CComVariant(1.0), false},
        {"empties", CComVariant(), CComVariant(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vt::VariantEqual(c.a, c.b), c.equal);
        // The operator and the function must agree, since the conversion table relies on the
        // operator.
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

TEST(Variant, ExceptionRecordIsFilledFromTheResult)
{
    // Zeroed first, so the record starts with no strings in it.
    EXCEPINFO info{};
    // No description is passed, so it is derived from the result code and must match HResultText
    // for the same code.
    vt::FillExcepInfo(&info, E_ACCESSDENIED, QStringLiteral("Vantrel.Test"));
    EXPECT_EQ(info.scode, E_ACCESSDENIED);
    EXPECT_EQ(vt::FromBstr(info.bstrSource), QStringLiteral("Vantrel.Test"));
    EXPECT_EQ(vt::FromBstr(info.bstrDescription), vt::HResultText(E_ACCESSDENIED));
    // Clearing frees the strings and resets the fields, which makes the record ready to be filled
    // again below.
    vt::ClearExcepInfo(&info);
    EXPECT_EQ(info.bstrSource, nullptr);
    EXPECT_EQ(info.scode, 0);
    // A description passed by the caller takes the place of the derived one, and a source without
    // text is stored as a null BSTR.
    vt::FillExcepInfo(&info, E_FAIL, QString(), QStringLiteral("custom text"));
    EXPECT_EQ(info.bstrSource, nullptr);
    EXPECT_EQ(vt::FromBstr(info.bstrDescription), QStringLiteral("custom text"));
    // The record owns the description string, so the second filling needs a clear of its own.
    vt::ClearExcepInfo(&info);
}

} // namespace
