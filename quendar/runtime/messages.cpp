/*
 * Maps a HookMessage to its registered window-message name and to its id, both through one clamped
 * index into a name table whose order must match the enum.
 */
#include "quendar/runtime/messages.h"

#include <array>

#include "platform/win32/message.h"

namespace Quendar {

namespace {
constexpr std::array<const char16_t*, 15> kNames = {
    nullptr,
    u"WM_AW_ESTIMATIONPROGRESSEVENT",
    u"WM_AW_RECORDINGPROGRESSEVENT",
    u"WM_AW_SIZEESTIMATIONEVENT",
    u"WM_DATASTREAM_DISCONNECTED",
    u"WM_DATASTREAM_CONNECTIONSTATECHANGED",
    u"WM_DATASTREAM_VOLUMECHANGED",
    u"WM_DATASTREAM_TEXTMESSAGE",
    u"WM_MEDIADATABASE_PROGRESS",
    u"WM_SEARCHSESSION_PROGRESS",
    u"WM_SEARCHSESSION_RESULTAVAILABLE",
    u"WM_SEARCHSESSION_TEXTRESULTAVAILABLE",
    u"WM_SEARCHSESSION_TIMELINEAVAILABLE",
    u"WM_SEARCHSESSION_TRACKAVAILABLE",
    u"WM_SEARCHSESSION_VCACONFIGAVAILABLE",
};
static_assert(kNames.size() == static_cast<std::size_t>(HookMessage::SearchSessionVcaConfigAvailable) + 1);

// A value past the table falls to slot 0, so it gets the null name and id 0, just as None does.
std::size_t Index(HookMessage message)
{
    const auto i = static_cast<std::size_t>(message);
    return i < kNames.size() ? i : 0;
}
} // namespace

const char16_t* HookMessageName(HookMessage message)
{
    return kNames[Index(message)];
}

UINT HookMessageId(HookMessage message)
{
    // The initializer runs once even if several threads make the first call. Its loop starts at 1,
    // so None's slot keeps the id 0.
    static const std::array<UINT, kNames.size()> ids = [] {
        std::array<UINT, kNames.size()> registered{};
        for (std::size_t i = 1; i < kNames.size(); ++i)
            registered[i] = RegisterWindowMessage(kNames[i]);
        return registered;
    }();
    return ids[Index(message)];
}

} // namespace Quendar
