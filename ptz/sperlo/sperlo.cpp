// The speed-dome plug-in: pan, tilt, zoom, focus, iris and presets as the dome's RS485 frames,
// FF group address command [data] check, the check being the XOR of the bytes between.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "ptz/common/entrypoints.h"

namespace {

// Turns the host's movements and commands into frames for the dome. The entry points choose a
// group and a command byte, and Send adds the lead, the address and the check before passing the
// frame to the host's callback. The context made by pddll_init remembers which movements are
// running, so a zero sends a stop only if something was moving, and whether automatic mode is on.
// Pan and tilt values are reduced to speeds 1 to 3 and packed into the command byte.
const char* const kModels[] = {"Darvo KLR36 / TMQ 318 / TMQ 118", nullptr};
const char kCapabilities[] = "<caps><presetRange>1-254</presetRange><supports ptz='1' focus='auto' iris='manual'/>"
                             "<parameter name='address'>1</parameter><interface><type>RS485</type>"
                             "<settings>9600,8E1</settings></interface><timerInterval>1000</timerInterval></caps>";

constexpr std::uint8_t kLead = 0xFF;
constexpr std::uint8_t kGroupMove = 0x40;
constexpr std::uint8_t kGroupPreset = 0x50;
constexpr std::uint8_t kGroupAuto = 0x60;

constexpr std::uint8_t kZoomStop = 0x30;
constexpr std::uint8_t kZoomWide = 0x31;
constexpr std::uint8_t kZoomTele = 0x32;
constexpr std::uint8_t kPanStop = 0x10;
constexpr std::uint8_t kPanNegative = 0x11;
constexpr std::uint8_t kPanPositive = 0x12;
constexpr std::uint8_t kTiltStop = 0x20;
constexpr std::uint8_t kTiltNegative = 0x21;
constexpr std::uint8_t kTiltPositive = 0x22;
constexpr std::uint8_t kAutoCommand = 0xD0;
constexpr std::uint8_t kPresetSet = 0x81;
constexpr std::uint8_t kPresetCall = 0x82;

// The same value may give different speeds on the two axes: 5000 is 2.5 for pan, cut to 2, and 4
// for tilt, limited to 3.
constexpr double kPanSpeedFactor = 0.0005;
constexpr double kTiltSpeedFactor = 0.0008;
// The speed sits in bits 2 and 3 of the command byte, between the direction bits and the
// function in the high nibble; a larger speed would turn a pan into another function.
constexpr int kMaxSpeed = 3;

// The same range as presetRange in the capability document; change both together.
constexpr int kMinPreset = 1;
constexpr int kMaxPreset = 254;

enum Command : unsigned int {
    kFocus = 19,
    kIris = 20,
    kAutoOff = 32,
    kAutoOn = 33,
    kSetPreset = 102,
    kCallPreset = 103,
};

// pddll_init fills the fields by position, so a change of their order must be made there too.
struct Context {
    void* user;
    PddllSendFn send;
    PddllSetParameterFn setParameter;
    // Zero when no zoom is running; otherwise the last zoom value sent, which makes the next zero
    // send a stop.
    int lastZoom;
    bool autoMode;
    int address;
    bool panMoving;
    bool tiltMoving;
};

// The buffer leaves room for at most three data bytes besides lead, group, address, command and
// check. Calling preset 5 at address 1 gives FF 50 01 82 05 D6.
void Send(const Context& c, std::uint8_t group, std::uint8_t command, std::initializer_list<std::uint8_t> data = {})
{
    std::uint8_t frame[8];
    int n = 0;
    frame[n++] = kLead;
    frame[n++] = group;
    frame[n++] = static_cast<std::uint8_t>(c.address & 0xFF);
    frame[n++] = command;
    for (std::uint8_t d : data)
        frame[n++] = d;
    std::uint8_t check = 0;
    for (int i = 1; i < n; ++i)
        check ^= frame[i];
    frame[n++] = check;
    // Without a callback the frame is dropped, while the callers still update their state.
    if (c.send != nullptr)
        c.send(c.user, frame, n);
}

void SendAuto(const Context& c)
{
    Send(c, kGroupAuto, kAutoCommand, {0xFA, 0x00});
}

int Speed(int value, double factor)
{
    // Converted to double before taking the absolute value, because INT_MIN has no positive
    // counterpart as an int.
    const double speed = std::trunc(std::fabs(static_cast<double>(value)) * factor);
    // A small value truncates to 0 and is raised to 1, so a requested movement never goes out with
    // speed 0.
    return static_cast<int>(std::clamp(speed, 1.0, static_cast<double>(kMaxSpeed)));
}

// Expects a nonzero value, as zero would count as positive. Pan 5000 has speed 2, so 8 is combined
// with 12 hexadecimal to 1A; -5000 gives 19.
std::uint8_t Directed(int value, double factor, std::uint8_t negative, std::uint8_t positive)
{
    return static_cast<std::uint8_t>(((Speed(value, factor) * 4) | (value < 0 ? negative : positive)) & 0xFF);
}

std::uint8_t BySign(int value, std::uint8_t zero, std::uint8_t negative, std::uint8_t positive)
{
    return value == 0 ? zero : value < 0 ? negative : positive;
}

// One axis: a movement is sent every time, a stop only after a movement.
void MoveAxis(const Context& c, int value, bool& moving, double factor, std::uint8_t stop, std::uint8_t negative,
              std::uint8_t positive)
{
    // The flag is the context's own, passed by reference, so it carries over to the next call and
    // repeated zeros send a single stop.
    if (value != 0) {
        Send(c, kGroupMove, Directed(value, factor, negative, positive));
        moving = true;
    } else if (moving) {
        Send(c, kGroupMove, stop);
        moving = false;
    }
}

} // namespace

PDDLL_COMMON_ENTRY_POINTS(Context, kModels, kCapabilities)

PDDLL_EXPORT void* pddll_init(void* user, int /*id*/, const char* parameters, PddllSendFn send,
                              PddllSetParameterFn setParameter)
{
    return ptz::NewContext(Context{user, send, setParameter, 0, false, 1, false, false}, parameters);
}

PDDLL_EXPORT int pddll_movePtz(void* context, int pan, int tilt, int zoom)
{
    if (context == nullptr)
        return PDDLL_BAD_ARGUMENT;
    Context& c = *static_cast<Context*>(context);
    bool zoomStopped = false;
    if (zoom != 0) {
        // Zoom has no speed: only the sign of the value reaches the frame.
        Send(c, kGroupMove, zoom < 0 ? kZoomWide : kZoomTele);
        c.lastZoom = zoom;
    } else if (c.lastZoom != 0) {
        Send(c, kGroupMove, kZoomStop);
        c.lastZoom = 0;
        // Noted here but used only after pan and tilt, so that the auto frame comes last.
        zoomStopped = true;
    }
    MoveAxis(c, pan, c.panMoving, kPanSpeedFactor, kPanStop, kPanNegative, kPanPositive);
    MoveAxis(c, tilt, c.tiltMoving, kTiltSpeedFactor, kTiltStop, kTiltNegative, kTiltPositive);
    // In automatic mode a zoom stop is followed by the auto frame, which keeps the dome in it.
    if (zoomStopped && c.autoMode)
        SendAuto(c);
    return 0;
}

PDDLL_EXPORT int pddll_execute(void* context, unsigned int command, int value)
{
    if (context == nullptr)
        return PDDLL_BAD_ARGUMENT;
    Context& c = *static_cast<Context*>(context);
    switch (command) {
    case kFocus:
        // The codes are passed in the order zero, negative, positive; here the negative direction
        // has the higher code, unlike zoom, pan and tilt.
        Send(c, kGroupMove, BySign(value, 0x40, 0x42, 0x41));
        return 0;
    case kIris:
        Send(c, kGroupMove, BySign(value, 0x50, 0x52, 0x51));
        return 0;
    case kAutoOff:
    case kAutoOn:
        // Remembered because pddll_movePtz repeats the auto frame after a zoom stop while this is
        // set.
        c.autoMode = command == kAutoOn;
        SendAuto(c);
        return 0;
    case kSetPreset:
    case kCallPreset:
        // Checked before the value is narrowed to one byte, where 300 would turn into preset 44.
        if (value < kMinPreset || value > kMaxPreset)
            return PDDLL_VALUE_OUT_OF_RANGE;
        Send(c, kGroupPreset, command == kSetPreset ? kPresetSet : kPresetCall, {static_cast<std::uint8_t>(value)});
        return 0;
    default:
        return PDDLL_UNKNOWN_COMMAND;
    }
}
