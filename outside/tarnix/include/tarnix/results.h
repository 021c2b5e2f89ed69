// The Tarnix SDK's own result codes (facility ITF) and their fixed texts.
// 0x800400xx device access, 0x800401xx search, 0x800402xx authentication, 0x800403xx files;
// the plug-in contracts add a few more without texts.
#pragma once

#include <string_view>

#include "platform/base/hresult.h"

namespace TNX {

// X(name, value, text); texts are the SDK's, typos included. Every code with a text is here.
#define TNX_RESULT_TEXTS(X)                                                                             \
    X(hrUnableToContactDevice, 0x80040001, u"Unable to contact the device.")                            \
    X(hrConnectionPending, 0x80040002, u"A connection attempt is already pending for this device.")     \
    X(hrIncompatibleDevice, 0x80040003, u"Device is not compatible with Tarnix.")                       \
    X(hrCommunicationTimeout, 0x80040004, u"Communication to the device timed out.")                    \
    X(hrNoAccessRights, 0x80040005, u"No access rights for this operation")                             \
    X(hrCommunicationError, 0x80040006, u"An error occured while communicating to device")              \
    X(hrDeviceUnavailable, 0x80040007,                                                                  \
      u"The operation could not be completed because the device is currently unavailable.")             \
    X(hrCameraNotControllable, 0x80040008, u"Camera not controllable")                                  \
    X(hrNoTrackFound, 0x80040101, u"No track was found for given time range.")                          \
    X(hrAuthenticationNotSupported, 0x80040201, u"The media database does not support authentication.") \
    X(hrAuthenticationFailed, 0x80040202, u"The authenticity could not be verified.")                   \
    X(hrFileOpenFailure, 0x80040301, u"A failure occurred while opening a file.")                       \
    X(hrUnexpectedEndOfFile, 0x80040302, u"Unexpected end of file was reached.")                        \
    X(hrCorruptedData, 0x80040303, u"Corrupted data was encountered during an operation.")

// The SDK's TarnixHresultEnum, as HRESULT constants.
#define TNX_DEFINE_RESULT(name, value, text) inline constexpr HRESULT name = MakeHr(value);
TNX_RESULT_TEXTS(TNX_DEFINE_RESULT)
#undef TNX_DEFINE_RESULT

// Codes of the plug-in contracts, without texts of the SDK.
// A playback cursor reached the end of the recorded data.
inline constexpr HRESULT hrEndOfFileNotification = MakeHr(0x80040026);
// IOpenStreamItems::AddItem took the item with a notice; callers treat it as success.
inline constexpr HRESULT hrStreamItemNotice = MakeHr(0x8004F007);
// The archive file writer refused a sample: the file set reached its size limit.
inline constexpr HRESULT hrFileSetSizeLimit = MakeHr(0x8004F00A);
// The archive file writer's disk is full (the Win32 ERROR_DISK_FULL as HRESULT).
inline constexpr HRESULT hrDiskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
static_assert(hrDiskFull == MakeHr(0x80070070));

struct ResultTextEntry {
    HRESULT code;
    std::u16string_view text;
};

#define TNX_RESULT_ENTRY(name, value, text) ResultTextEntry{name, text},
inline constexpr ResultTextEntry kResultTexts[] = {TNX_RESULT_TEXTS(TNX_RESULT_ENTRY)};
#undef TNX_RESULT_ENTRY

// The SDK's fixed text of one of its result codes; empty for any other code.
constexpr std::u16string_view ResultText(HRESULT hr)
{
    for (const ResultTextEntry& e : kResultTexts)
        if (e.code == hr)
            return e.text;
    return {};
}

} // namespace TNX
