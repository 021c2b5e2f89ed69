// Drives both plug-ins' entry points with hostile parameter documents, names, values, numbers
// and null contexts, and checks every frame they send: well formed, the address in force, and
// a movement's frames only of the movement's functions.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/ptz-host/plugin.h"
#include "ptz/common/parameters.h"

namespace {

// Decodes the fuzzer's bytes into a sequence of plug-in calls and aborts at the first broken
// expectation. The first byte picks the plug-in and which callbacks it is given, then a context is
// opened and each step spends one byte on choosing a call. Frames come back through OnSend into
// Host, which also holds the address the plug-in should be using. That address is worked out here
// separately from the plug-in's own context, and the frames left at the end of a step are compared
// with it.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)

struct Loaded {
    std::unique_ptr<ptzhost::Plugin> sperlo;
    std::unique_ptr<ptzhost::Plugin> ockra;
};

const Loaded& Plugins()
{
    // Loaded on the first call and kept for the whole process, so an input costs no library
    // loading.
    static const Loaded loaded = [] {
        std::string error;
        Loaded l{ptzhost::Plugin::Load(SPERLO_LIBRARY, error), ptzhost::Plugin::Load(OCKRA_LIBRARY, error)};
        if (!l.sperlo || !l.ockra) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return l;
    }();
    return loaded;
}

// Decodes values from the input in reading order. Reading past the end gives zeros instead of
// failing, so callers need no length checks and a truncated input still decodes the same way each
// time.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word()
    {
        // The first byte read ends up highest: 00 00 07 D0 gives 2000.
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | Byte();
        return w;
    }
    int Int()
    {
        // Mostly the edges and the speed steps, sometimes anything.
        static const int kValues[] = {0,    1,    -1,   1999,  2000,    5999,    6000, 8000, 40000, 128000,
                                      1250, 1300, 3750, 10000, INT_MAX, INT_MIN, 254,  255,  127,   128};
        const uint8_t pick = Byte();
        // The table has 20 entries and picks 0 to 39 reach each of them twice: 23 selects entry 3,
        // which is 1999. A larger pick takes the next four bytes as the number.
        if (pick < 2 * std::size(kValues))
            return kValues[pick % std::size(kValues)];
        return static_cast<int>(Word());
    }
    // A text of up to 255 bytes (NUL bytes end it early for the plug-in), or nothing.
    std::optional<std::string> Text()
    {
        const uint8_t n = Byte();
        // No text and an empty text are different cases: 0xFF becomes a null pointer in Ptr,
        // length 0 a pointer to an empty string.
        if (n == 0xFF)
            return std::nullopt;
        std::string s;
        for (uint8_t i = 0; i < n && !Empty(); ++i)
            s += static_cast<char>(Byte());
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The pointer belongs to the caller's string, which must outlive the call that uses it.
const char* Ptr(const std::optional<std::string>& s)
{
    return s ? s->c_str() : nullptr;
}

// The user pointer of the plug-in's callbacks. The address must follow each document and event
// given to the plug-in, or CheckFrame compares with a stale one.
struct Host {
    bool sperlo = true;
    int address = 1;
    std::vector<std::vector<uint8_t>> frames;
};

int OnSend(void* user, const unsigned char* frame, int length)
{
    FUZZ_CHECK(user != nullptr && frame != nullptr && length > 0 && length <= 16);
    // The bytes are copied because the plug-ins build a frame in a local array that is gone after
    // the call.
    static_cast<Host*>(user)->frames.emplace_back(frame, frame + length);
    return 0;
}

int OnSetParameter(void* user, const char* name, const char* value)
{
    FUZZ_CHECK(user != nullptr && name != nullptr && value != nullptr);
    FUZZ_CHECK(std::strcmp(name, "address") == 0);
    const long v = std::strtol(value, nullptr, 10);
    FUZZ_CHECK(v >= ptz::kMinAddress && v <= ptz::kMaxAddress);
    // A fixed answer, so that the event step can recognise the callback's result when handleEvent
    // passes it on.
    return 5;
}

void CheckFrame(const Host& h, const std::vector<uint8_t>& f)
{
    // An address from a document is not clamped, so only its low byte can be expected in a frame:
    // 300 appears as 2C.
    const uint8_t address = static_cast<uint8_t>(h.address & 0xFF);
    if (h.sperlo) {
        FUZZ_CHECK(f.size() >= 5 && f.size() <= 7 && f[0] == 0xFF && f[2] == address);
        uint8_t check = 0;
        // The lead byte and the check itself stay out of the XOR: FF 40 01 10 carries the check
        // 51.
        for (size_t i = 1; i + 1 < f.size(); ++i)
            check ^= f[i];
        FUZZ_CHECK(f.back() == check);
    } else {
        FUZZ_CHECK(f.size() == 6 && f[0] == 0xC5 && f[1] == 0x5F && f[3] == 0 && f[4] == address);
        FUZZ_CHECK(f[2] == 0x0C || f[2] == 0x7F || f[2] == 0x7B);
        // The sum wraps at one byte: C5 5F 0C 00 01 adds up to 131 hexadecimal, so the check is
        // 31.
        FUZZ_CHECK(f[5] == static_cast<uint8_t>(f[0] + f[1] + f[2] + f[3] + f[4]));
    }
}

// A movement of the dome sends at most zoom, pan, tilt and the auto frame, in that order, and
// each carries its own function: no speed turns one into another.
void CheckMovement(const std::vector<std::vector<uint8_t>>& frames)
{
    static const uint8_t kOrder[] = {0x30, 0x10, 0x20};
    size_t next = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        if (f[1] == 0x60) {
            FUZZ_CHECK(i + 1 == frames.size() && f[3] == 0xD0);
            continue;
        }
        FUZZ_CHECK(f[1] == 0x40 && f.size() == 5);
        // The position only moves forward, so functions may be left out but not swapped: a pan
        // after a tilt runs off the end and fails. The mask removes speed and direction, so 1E
        // still counts as pan.
        while (next < std::size(kOrder) && (f[3] & 0xF0) != kOrder[next])
            ++next;
        FUZZ_CHECK(next < std::size(kOrder));
        // Stepping past the match makes a second frame of the same function fail.
        ++next;
    }
}

// Holds the hand-written reader against the sscanf pattern it replaces: both must accept the same
// texts and agree on length, name and value.
void CheckElementReader(const std::string& text)
{
    std::string name;
    std::string value;
    const size_t length = ptz::MatchParameterElement(text.c_str(), name, value);
    char n[65] = {};
    char v[65] = {};
    // sscanf returns 2 as soon as both fields are read, even if the closing tag is wrong. Only a
    // full match reaches %n, so an end still at -1 means no element.
    int end = -1;
    const bool scanned =
        std::sscanf(text.c_str(), "<parameter name = %*c%64[^'\"]%*c >%64[^<]</parameter>%n", n, v, &end) == 2 &&
        end >= 0;
    FUZZ_CHECK(scanned == (length != 0));
    if (scanned)
        FUZZ_CHECK(length == static_cast<size_t>(end) && name == n && value == v);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Plugins();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    // Bit 0 selects the plug-in, bit 1 withholds the send callback and bit 2 the parameter
    // callback: 5 runs ockra with sending but without parameter reports.
    const uint8_t setup = in.Byte();
    Host host;
    host.sperlo = (setup & 1) == 0;
    const ptzhost::Plugin& p = host.sperlo ? *Plugins().sperlo : *Plugins().ockra;
    const PddllSendFn send = (setup & 2) ? nullptr : &OnSend;
    const PddllSetParameterFn setParameter = (setup & 4) ? nullptr : &OnSetParameter;

    auto open = [&](const std::optional<std::string>& document) {
        void* c = p.init(&host, static_cast<int>(in.Word()), Ptr(document), send, setParameter);
        FUZZ_CHECK(c != nullptr);
        // Starts from 1 because both plug-ins begin with that address when the document sets none.
        host.address = ptz::AddressFromDocument(Ptr(document), 1);
        return c;
    };
    void* context = open(in.Text());

    // The step limit bounds the time a long input can take.
    for (int steps = 0; !in.Empty() && steps < 256; ++steps) {
        host.frames.clear();
        switch (in.Byte() % 7) {
        case 0: {
            // Read in separate statements because C++ leaves the order of evaluating call
            // arguments open; the same input must give the same movement everywhere.
            const int pan = in.Int();
            const int tilt = in.Int();
            const int zoom = in.Int();
            FUZZ_CHECK(p.movePtz(context, pan, tilt, zoom) == 0);
            if (host.sperlo)
                CheckMovement(host.frames);
            else
                FUZZ_CHECK(host.frames.size() == (send ? (zoom == 0 ? 2u : 1u) : 0u));
            break;
        }
        case 1: {
            static const unsigned int kCommands[] = {19, 20, 32, 33, 102, 103};
            const uint8_t pick = in.Byte();
            const unsigned int command = pick < 12 ? kCommands[pick % 6] : in.Word();
            const int value = in.Int();
            const int result = p.execute(context, command, value);
            FUZZ_CHECK(result == 0 || (host.sperlo && (result == -1 || result == -2)));
            // A refused command must not have sent anything.
            FUZZ_CHECK(host.frames.size() <= 1 && (result == 0 || host.frames.empty()));
            break;
        }
        case 2: {
            const auto name = in.Text();
            const auto value = in.Text();
            const int before = host.address;
            const int result = p.handleEvent(context, Ptr(name), Ptr(value));
            if (!name || !value) {
                FUZZ_CHECK(result == -1);
            } else if (std::strcmp(name->c_str(), "address") == 0) {
                // Repeats the plug-in's clamping: "300" becomes 127, and the result is then the
                // callback's 5, or 127 without a callback.
                host.address = static_cast<int>(
                    std::clamp<long>(std::strtol(value->c_str(), nullptr, 10), ptz::kMinAddress, ptz::kMaxAddress));
                FUZZ_CHECK(result == host.address || result == (setParameter ? 5 : host.address));
            } else {
                FUZZ_CHECK(result == 1 || result == -1);
            }
            FUZZ_CHECK(host.frames.empty());
            // Runs after the check for no frames, since the probe itself may send one. Calls with
            // a null name or value are probed too, because they must leave the address as it was.
            if (host.address != before || !name || !value) {
                // The address in force shows in the next frame.
                FUZZ_CHECK(p.execute(context, 19, 0) == 0);
            }
            break;
        }
        case 3:
            FUZZ_CHECK(p.movePtz(nullptr, in.Int(), in.Int(), in.Int()) == -1);
            FUZZ_CHECK(p.execute(nullptr, in.Word(), in.Int()) == -1);
            FUZZ_CHECK(p.handleEvent(nullptr, "address", "5") == -1);
            p.release(nullptr);
            FUZZ_CHECK(host.frames.empty());
            break;
        case 4:
            // The old context is released before its pointer is overwritten; the new document also
            // resets the expected address.
            p.release(context);
            context = open(in.Text());
            break;
        case 5: {
            const char* const* models = p.getModelList();
            FUZZ_CHECK(models != nullptr && models[0] != nullptr && models[1] == nullptr);
            FUZZ_CHECK(p.getCapabilities() != nullptr && std::strstr(p.getCapabilities(), "<settings>") != nullptr);
            FUZZ_CHECK(p.getIcon() == nullptr);
            break;
        }
        case 6:
            if (const auto text = in.Text())
                CheckElementReader(*text);
            break;
        }
        // Must come after the switch, when the host's address already includes this step's event.
        for (const auto& f : host.frames)
            CheckFrame(host, f);
    }
    p.release(context);
    return 0;
}
