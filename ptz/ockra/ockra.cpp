// The zoom-camera plug-in: only the zoom moves, in frames C5 5F command 00 address check, the
// check being the sum of the bytes before it.
#include <cstdint>

#include "ptz/common/entrypoints.h"

namespace {

const char* const kModels[] = {"Krevo TQ-RLM35", nullptr};
const char kCapabilities[] = "<caps><presetRange>0-0</presetRange><supports ptz='1'/>"
                             "<parameter name='address'>1</parameter><interface><type>RS485</type>"
                             "<settings>9600,8N1</settings></interface></caps>";

constexpr std::uint8_t kZoomStop = 0x0C;
constexpr std::uint8_t kZoomWide = 0x7F;
constexpr std::uint8_t kZoomTele = 0x7B;

struct Context {
    void* user;
    PddllSendFn send;
    PddllSetParameterFn setParameter;
    int address;
};

void Send(const Context& c, std::uint8_t command)
{
    std::uint8_t frame[6] = {0xC5, 0x5F, command, 0x00, static_cast<std::uint8_t>(c.address & 0xFF), 0};
    for (int i = 0; i < 5; ++i)
        frame[5] = static_cast<std::uint8_t>(frame[5] + frame[i]);
    if (c.send != nullptr)
        c.send(c.user, frame, 6);
}

} // namespace

PDDLL_COMMON_ENTRY_POINTS(Context, kModels, kCapabilities)

PDDLL_EXPORT void* pddll_init(void* user, int /*id*/, const char* parameters, PddllSendFn send,
                              PddllSetParameterFn setParameter)
{
    return ptz::NewContext(Context{user, send, setParameter, 1}, parameters);
}

PDDLL_EXPORT int pddll_movePtz(void* context, int /*pan*/, int /*tilt*/, int zoom)
{
    if (context == nullptr)
        return PDDLL_BAD_ARGUMENT;
    const Context& c = *static_cast<Context*>(context);
    const std::uint8_t command = zoom == 0 ? kZoomStop : zoom < 0 ? kZoomWide : kZoomTele;
    Send(c, command);
    // A stop goes out twice: a camera that missed one must not keep zooming.
    if (zoom == 0)
        Send(c, command);
    return 0;
}

PDDLL_EXPORT int pddll_execute(void* context, unsigned int /*command*/, int /*value*/)
{
    return context == nullptr ? PDDLL_BAD_ARGUMENT : 0;
}
