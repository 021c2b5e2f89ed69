/*
 * Checks how result codes are built and taken apart, the texts given for them, and the last-error
 * value kept for each thread. System errors are wrapped into results first, so their texts are
 * looked up through the same function as the COM codes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/hresult.h"

namespace {
TEST(HResult, StandardCodesAndMacros)
{
    EXPECT_EQ(static_cast<std::uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
    // Error 2 becomes failure bit 0x80000000, facility 7 in the bits from 16 up, and code 2 at the
    // bottom: 0x80070002. Zero is the exception and stays S_OK, or success would turn into a
    // failure.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), MakeHr(0x80070002));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FACILITY(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), FACILITY_WIN32);
    EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), ERROR_DISK_FULL);
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x201), MakeHr(0x80040201));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
}

TEST(HResult, TextsOfKnownAndUnknownCodes)
{
    EXPECT_EQ(vt::HResultText(E_NOINTERFACE), QStringLiteral("No such interface supported"));
    EXPECT_EQ(vt::HResultText(E_FAIL), QStringLiteral("Unspecified error"));
    EXPECT_EQ(vt::HResultText(MakeHr(0x8004ABCD)), QStringLiteral("Unknown error 0x8004ABCD"));
}

// What the registry store and the module loader fail with reads as text, not as a number.
TEST(HResult, SystemErrorsCarriedInAResultHaveTheirTexts)
{
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_CANTREAD, "The configuration registry key could not be read."},
        {ERROR_CANTWRITE, "The configuration registry key could not be written."},
        {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ERROR_BAD_PATHNAME, "The specified path is invalid."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::HResultText(HRESULT_FROM_WIN32(c.code)), QString::fromLatin1(c.text)) << c.code;
}

TEST(HResult, LastErrorIsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at a value other than ERROR_SUCCESS, so the check below passes only if the new thread
    // really wrote its own, still untouched value.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}
} // namespace
