/*
 * Exercises the one-dimensional SAFEARRAY functions and the CComSafeArray wrapper over them,
 * checking ownership as well as results. The tests run in a fixture that records the live BSTR and
 * array counts before the body and compares them after it, so a test passes only if it releases
 * what it created. Raw arrays therefore have to be destroyed by hand, while wrappers, CComBSTR and
 * CComPtr let go when the body's scope ends, which is before the closing comparison. Tests that
 * need COM objects take them from NewTwoFaced and read the reference count through Refs().
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/safearray.h"
#include "platform/com/tests/core_test_objects.h"

namespace {

// The outermost LONG values, used where computing an upper bound or an element offset could wrap
// around.
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
constexpr LONG kLongMin = std::numeric_limits<LONG>::min();

// Checks that every BSTR, array and test object made in a test is gone at its end.
class SafeArray : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counters live in one static shared by the whole process, so they must start from
        // zero here for Alive() to speak of this test alone.
        Life().Reset();
        m_bstrs = vt::LiveBstrCount();
        m_arrays = vt::LiveSafeArrayCount();
    }
    void TearDown() override
    {
        // The body's locals are already destroyed at this point. A count above the baseline is a
        // leak and one below it an extra free, which is why equality is required.
        EXPECT_EQ(vt::LiveBstrCount(), m_bstrs) << "BSTRs leaked or freed twice";
        EXPECT_EQ(vt::LiveSafeArrayCount(), m_arrays) << "arrays leaked";
        EXPECT_EQ(Life().Alive(), 0) << "interface references leaked";
    }

private:
    long m_bstrs = 0;
    long m_arrays = 0;
};

TEST_F(SafeArray, DescribesItsOneDimension)
{
    struct Case {
        VARTYPE vt;
        UINT elemSize;
        USHORT feature;
    };
    const Case cases[] = {
        {VT_UI1, 1, 0},
        {VT_I2, 2, 0},
        {VT_BOOL, 2, 0},
        {VT_I4, 4, 0},
        {VT_UI4, 4, 0},
        {VT_R8, 8, 0},
        {VT_I8, 8, 0},
        {VT_DATE, 8, 0},
        {VT_BSTR, sizeof(BSTR), FADF_BSTR},
        {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(void*), FADF_DISPATCH},
        {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vt);
        // Three elements from lower bound 5 cover the indexes 5 to 5 + 3 - 1 = 7.
        SAFEARRAY* psa = SafeArrayCreateVector(c.vt, 5, 3);
        ASSERT_NE(psa, nullptr);
        LONG lb = 0, ub = 0;
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetDim(psa), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(psa), c.elemSize);
        EXPECT_EQ(SafeArrayGetVartype(psa, &type), S_OK);
        EXPECT_EQ(type, c.vt);
        // Other feature flags may be set as well, so only the four bits that tell how elements are
        // released are compared. The plain number types must have none of them.
        EXPECT_EQ(psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT), c.feature);
        EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
        EXPECT_EQ(lb, 5);
        EXPECT_EQ(ub, 7);
        // Dimensions are counted from 1, so both 2 and 0 fall outside an array with a single
        // dimension.
        EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(psa, 0, &ub), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }

    SAFEARRAY* empty = SafeArrayCreateVector(VT_I4, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG ub = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
    // With no elements the upper bound is 0 + 0 - 1 = -1, so a loop from lower to upper bound runs
    // zero times.
    EXPECT_EQ(ub, -1);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST_F(SafeArray, CreationRefusesWhatItCannotHold)
{
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    // Creation has no HRESULT to return: a wrong number of dimensions, missing bounds or an
    // unsupported element type all show as a null result.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, two), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(6 /* currency */, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_BYREF | VT_I4, 0, 1), nullptr);
    // The upper bound would not fit a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, kLongMax, 2), nullptr);
    // The edge that still fits: one element at kLongMax has kLongMax as its upper bound too, while
    // a second one would need kLongMax + 1.
    SAFEARRAY* last = SafeArrayCreateVector(VT_UI1, kLongMax, 1);
    EXPECT_NE(last, nullptr);
    SafeArrayDestroy(last);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST_F(SafeArray, ElementAccessStaysInsideTheBounds)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, -2, 4); // indexes -2..1
    ASSERT_NE(psa, nullptr);
    struct Case {
        LONG index;
        HRESULT hr;
    };
    const Case cases[] = {
        {-3, DISP_E_BADINDEX},      {-2, S_OK}, {0, S_OK}, {1, S_OK}, {2, DISP_E_BADINDEX}, {kLongMin, DISP_E_BADINDEX},
        {kLongMax, DISP_E_BADINDEX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        LONG index = c.index;
        // For a valid index the value is ten times the index, so -2 stores -20 and 1 stores 10.
        // For a refused one, out must keep 12345, which shows that a failed read writes nothing.
        LONG in = c.hr == S_OK ? c.index * 10 : 77, out = 12345;
        EXPECT_EQ(SafeArrayPutElement(psa, &index, &in), c.hr);
        EXPECT_EQ(SafeArrayGetElement(psa, &index, &out), c.hr);
        EXPECT_EQ(out, c.hr == S_OK ? in : 12345);
    }
    // Raw access shows the layout: an element sits at index minus lower bound, so index 1 is at 1
    // - (-2) = 3. The table skips index -1, which leaves slot 1 as creation made it.
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(static_cast<LONG*>(data)[0], -20); // index -2 is the first element
    EXPECT_EQ(static_cast<LONG*>(data)[1], 0); // never written: zeroed
    EXPECT_EQ(static_cast<LONG*>(data)[3], 10);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);

    // Index 0 is valid here, so the null pointer is the only possible reason for the errors that
    // follow.
    LONG index = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &index, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &index), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(psa, nullptr, &index), E_INVALIDARG);
    EXPECT_EQ(SafeArrayPutElement(psa, &index, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, LockedArraysCannotBeDestroyedOrResized)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
    ASSERT_NE(psa, nullptr);
    SAFEARRAYBOUND bigger{8, 0};
    // The lock count is unsigned, so an unlock at zero has to be refused instead of wrapping to a
    // huge count that would block destruction.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED); // never locked

    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK); // a second lock
    EXPECT_EQ(data, psa->pvData);
    EXPECT_EQ(psa->cLocks, 2u);
    // A lock holder may still be using the data pointer, which freeing or moving the storage would
    // leave dangling.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    // Elements can still be read and written while locked.
    LONG i = 3;
    BYTE b = 0xAB, got = 0;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &b), S_OK);
    EXPECT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(got, 0xAB);
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED); // one lock left
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    // The earlier refusals must have left the array intact, since the same resize and destroy
    // succeed once the last lock is gone.
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, LockCountIsExactUnderConcurrentLocking)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
    ASSERT_NE(psa, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([psa] {
            // The four threads make 40,000 balanced lock and unlock pairs on one array. If the
            // count were not changed atomically, lost updates would leave it off zero.
            for (int i = 0; i < 10000; ++i) {
                void* data = nullptr;
                if (SUCCEEDED(SafeArrayAccessData(psa, &data)))
                    SafeArrayUnaccessData(psa);
            }
        });
    // The threads hold the raw pointer, so all must finish before the count is read and the array
    // destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArray, BstrElementsAreCopiedInAndOutAndFreedWithTheArray)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 3);
    ASSERT_NE(psa, nullptr);
    // Taken after creation, because the new array's elements are null and add no strings.
    const long base = vt::LiveBstrCount();
    CComBSTR mine(u"camera 1");
    LONG i = 0;
    // For BSTR elements the string itself is passed, not its address. SafeArrayGetElement below
    // does take the address of a BSTR, to write the result there.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, mine.m_str), S_OK);
    EXPECT_EQ(vt::LiveBstrCount(), base + 2); // the array keeps its own copy
    CComBSTR other(u"camera 2");
    ASSERT_EQ(SafeArrayPutElement(psa, &i, other.m_str), S_OK); // replaces and frees the first copy
    // The three are mine, other and the array's current copy. Had the replaced copy not been freed
    // there would be four.
    EXPECT_EQ(vt::LiveBstrCount(), base + 3);
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, nullptr), S_OK); // a null BSTR is a value too

    BSTR got = nullptr;
    i = 0;
    // The caller receives a new string and must free it. The array's own string stays in place,
    // hence the differing addresses.
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_NE(got, static_cast<BSTR*>(psa->pvData)[0]);
    EXPECT_EQ(vt::FromBstr(got), QStringLiteral("camera 2"));
    SysFreeString(got);
    i = 1;
    // A marker that is not null proves that a null element is written out and not skipped. It is
    // no real string and must not be freed or read.
    got = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(1));
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(got, nullptr);

    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(vt::LiveBstrCount(), base + 2); // only mine and other are left
}

TEST_F(SafeArray, InterfaceAndVariantElementsHoldTheirOwnReferences)
{
    CComPtr<IAlpha> alpha = NewTwoFaced();
    SAFEARRAY* unks = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    SAFEARRAY* vars = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    ASSERT_TRUE(unks && vars);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(unks, &i, static_cast<IUnknown*>(alpha)), S_OK);
    EXPECT_EQ(alpha->Refs(), 2);
    // Storing the pointer that is already there must take the new reference and drop the old one,
    // leaving the count at 2: alpha and the array.
    ASSERT_EQ(SafeArrayPutElement(unks, &i, static_cast<IUnknown*>(alpha)), S_OK); // same again
    EXPECT_EQ(alpha->Refs(), 2);
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(unks, &i, &got), S_OK);
    EXPECT_EQ(alpha->Refs(), 3);
    got->Release();

    // The variant adds a third reference, and storing it in vars adds the fourth.
    CComVariant v(static_cast<IUnknown*>(alpha));
    // Unlike BSTR and interface elements, a VARIANT element is passed by its address.
    ASSERT_EQ(SafeArrayPutElement(vars, &i, &v), S_OK);
    EXPECT_EQ(alpha->Refs(), 4);
    i = 1;
    CComVariant text(u"x");
    ASSERT_EQ(SafeArrayPutElement(vars, &i, &text), S_OK);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(SafeArrayGetElement(vars, &i, &out), S_OK);
    EXPECT_TRUE(vt::VariantEqual(out, text));
    EXPECT_NE(out.bstrVal, text.bstrVal);
    VariantClear(&out);

    // Copies hold references of their own; destroying releases them.
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(vars, &copy), S_OK);
    EXPECT_EQ(alpha->Refs(), 5);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(vars), S_OK);
    EXPECT_EQ(SafeArrayDestroy(unks), S_OK);
    // copy, vars and unks gave back one reference apiece, so 5 - 3 = 2 remain.
    EXPECT_EQ(alpha->Refs(), 2); // alpha and v
}

TEST_F(SafeArray, CopyIsDeepAndRedimFreesOrZeroes)
{
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 1, 3);
    ASSERT_NE(psa, nullptr);
    for (LONG i = 1; i <= 3; ++i) {
        CComBSTR s(QString::number(i));
        ASSERT_EQ(SafeArrayPutElement(psa, &i, s.m_str), S_OK);
    }
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    LONG lb = 0;
    SafeArrayGetLBound(copy, 1, &lb);
    EXPECT_EQ(lb, 1);
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(psa->pvData)[0]);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    // The copy outlives the original.
    EXPECT_EQ(vt::FromBstr(static_cast<BSTR*>(copy->pvData)[2]), QStringLiteral("3"));

    const long before = vt::LiveBstrCount();
    // A bound is the element count followed by the lower bound, so this keeps one element and also
    // moves the array's start from 1 to 0. Elements keep their position, not their index: "1"
    // remains first, while "2" and "3" are freed.
    SAFEARRAYBOUND shorter{1, 0};
    ASSERT_EQ(SafeArrayRedim(copy, &shorter), S_OK);
    EXPECT_EQ(vt::LiveBstrCount(), before - 2);
    LONG ub = 0;
    SafeArrayGetUBound(copy, 1, &ub);
    EXPECT_EQ(ub, 0);
    SAFEARRAYBOUND longer{4, 0};
    ASSERT_EQ(SafeArrayRedim(copy, &longer), S_OK);
    EXPECT_EQ(vt::FromBstr(static_cast<BSTR*>(copy->pvData)[0]), QStringLiteral("1"));
    // The slots gained by growing must be null, as destroying or shrinking the array frees
    // whatever they hold.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[i], nullptr);
    SAFEARRAYBOUND none{0, 0};
    ASSERT_EQ(SafeArrayRedim(copy, &none), S_OK);
    EXPECT_EQ(vt::LiveBstrCount(), before - 3);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    SAFEARRAY* nothing = reinterpret_cast<SAFEARRAY*>(static_cast<std::uintptr_t>(1));
    EXPECT_EQ(SafeArrayCopy(nullptr, &nothing), S_OK);
    EXPECT_EQ(nothing, nullptr);
}

// ---- CComSafeArray -------------------------------------------------------------------------

TEST_F(SafeArray, WrapperAddsSetsAndReadsElementsWithAbsoluteIndexes)
{
    CComSafeArray<LONG> numbers;
    EXPECT_EQ(numbers.GetCount(), 0u);
    // The count comes first and the lower bound second, giving the indexes 10 and 11.
    ASSERT_EQ(numbers.Create(2, 10), S_OK);
    EXPECT_EQ(numbers.SetAt(10, 100), S_OK);
    EXPECT_EQ(numbers.SetAt(11, 110), S_OK);
    EXPECT_EQ(numbers.SetAt(12, 120), DISP_E_BADINDEX);
    EXPECT_EQ(numbers.SetAt(9, 90), DISP_E_BADINDEX);
    // Add grows the array by one at its end and keeps the lower bound, so the new element gets
    // index 12, which SetAt refused just before.
    ASSERT_EQ(numbers.Add(120), S_OK);
    EXPECT_EQ(numbers.GetCount(), 3u);
    EXPECT_EQ(numbers.GetLowerBound(), 10);
    EXPECT_EQ(numbers.GetUpperBound(), 12);
    EXPECT_EQ(numbers[10], 100);
    EXPECT_EQ(numbers.GetAt(12), 120);
    // GetAt returns the element and has no room for an HRESULT, so a bad index is reported by an
    // exception.
    try {
        (void)numbers.GetAt(13);
        ADD_FAILURE() << "no error for a bad index";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), DISP_E_BADINDEX);
    }

    CComSafeArray<BSTR> texts;
    CComBSTR a(u"first");
    ASSERT_EQ(texts.Add(a), S_OK); // copied
    ASSERT_EQ(texts.Add(SysAllocString(u"second"), false), S_OK); // taken over
    EXPECT_EQ(vt::FromBstr(texts.GetAt(0)), QStringLiteral("first"));
    EXPECT_NE(texts.GetAt(0), a.m_str);
    EXPECT_EQ(vt::FromBstr(texts.GetAt(1)), QStringLiteral("second"));

    CComSafeArray<BSTR> copy(texts);
    EXPECT_NE(copy.m_psa, texts.m_psa);
    EXPECT_NE(copy.GetAt(1), texts.GetAt(1));
    // The source must be left empty, or both wrappers would destroy the same array.
    CComSafeArray<BSTR> moved(std::move(copy));
    EXPECT_EQ(copy.m_psa, nullptr);
    EXPECT_EQ(moved.GetCount(), 2u);

    CComSafeArray<IUnknown*> objects;
    CComPtr<IAlpha> alpha = NewTwoFaced();
    ASSERT_EQ(objects.Add(alpha), S_OK);
    EXPECT_EQ(alpha->Refs(), 2);
    // Storing null releases the reference held by the element it replaces.
    ASSERT_EQ(objects.SetAt(0, nullptr), S_OK);
    EXPECT_EQ(alpha->Refs(), 1);

    CComSafeArray<VARIANT> variants(1);
    ASSERT_EQ(variants.SetAt(0, CComVariant(u"v")), S_OK);
    EXPECT_EQ(variants.GetAt(0).vt, VT_BSTR);
}

TEST_F(SafeArray, WrapperAttachesOnlyItsElementTypeAndDetachesOwnership)
{
    CComSafeArray<LONG> numbers;
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
    EXPECT_EQ(numbers.Attach(bytes), E_INVALIDARG);
    EXPECT_EQ(numbers.m_psa, nullptr);
    // A refused Attach does not take ownership, so the caller still has to destroy the array.
    EXPECT_EQ(SafeArrayDestroy(bytes), S_OK);

    SAFEARRAY* ints = SafeArrayCreateVector(VT_INT, 0, 2); // same storage as LONG
    ASSERT_EQ(numbers.Attach(ints), S_OK);
    EXPECT_EQ(numbers.GetCount(), 2u);
    // Detach empties the wrapper and hands the array to the caller, who must now destroy it.
    SAFEARRAY* back = numbers.Detach();
    EXPECT_EQ(back, ints);
    EXPECT_EQ(numbers.m_psa, nullptr);
    EXPECT_EQ(SafeArrayDestroy(back), S_OK);

    // An out parameter fills an empty wrapper, which then owns the array.
    CComSafeArray<BSTR> received;
    *received.GetSafeArrayPtr() = SafeArrayCreateVector(VT_BSTR, 0, 1);
    EXPECT_EQ(received.GetCount(), 1u);

    // The variant makes a deep copy, so it and the wrapper can both destroy their own array at the
    // end of the scope.
    CComVariant inVariant(static_cast<const SAFEARRAY*>(received));
    EXPECT_EQ(inVariant.vt, VT_ARRAY | VT_BSTR);
    EXPECT_NE(inVariant.parray, received.m_psa);
}

} // namespace
