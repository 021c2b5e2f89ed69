#include "ptz/common/parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ptz {
namespace {

constexpr std::size_t kFieldMax = 64;

// The white space of the C locale, which the element's layout allows between its words.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

class Cursor {
public:
    explicit Cursor(const char* at) : at_(at) {}

    bool Literal(const char* text)
    {
        const std::size_t n = std::strlen(text);
        if (std::strncmp(at_, text, n) != 0)
            return false;
        at_ += n;
        return true;
    }
    void SkipSpace()
    {
        while (IsSpace(*at_))
            ++at_;
    }
    bool AnyChar()
    {
        if (*at_ == '\0')
            return false;
        ++at_;
        return true;
    }
    // 1 to kFieldMax characters, none of them in `stop`.
    bool Field(const char* stop, std::string& out)
    {
        std::size_t n = 0;
        while (n < kFieldMax && at_[n] != '\0' && std::strchr(stop, at_[n]) == nullptr)
            ++n;
        if (n == 0)
            return false;
        out.assign(at_, n);
        at_ += n;
        return true;
    }
    const char* At() const { return at_; }

private:
    const char* at_;
};

} // namespace

std::size_t MatchParameterElement(const char* text, std::string& name, std::string& value)
{
    // Read by hand rather than by sscanf: glibc's sscanf measures the whole rest of the
    // document at every "<", which makes a long document quadratic.
    Cursor c(text);
    if (!c.Literal("<parameter"))
        return 0;
    c.SkipSpace();
    if (!c.Literal("name"))
        return 0;
    c.SkipSpace();
    if (!c.Literal("="))
        return 0;
    c.SkipSpace();
    if (!c.AnyChar() || !c.Field("'\"", name) || !c.AnyChar())
        return 0;
    c.SkipSpace();
    if (!c.Literal(">") || !c.Field("<", value) || !c.Literal("</parameter>"))
        return 0;
    return static_cast<std::size_t>(c.At() - text);
}

int AddressFromDocument(const char* document, int address)
{
    if (document == nullptr || document[0] == '\0')
        return address;
    std::string name;
    std::string value;
    const char* at = std::strchr(document + 1, '<');
    while (at != nullptr) {
        const std::size_t length = MatchParameterElement(at, name, value);
        if (length == 0) {
            at = std::strchr(at + 1, '<');
            continue;
        }
        if (name == "address")
            address = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        const char* end = at + length;
        at = *end == '\0' ? nullptr : std::strchr(end + 1, '<');
    }
    return address;
}

int HandleAddressEvent(int& address, void* user, PddllSetParameterFn setParameter, const char* name, const char* value)
{
    if (name == nullptr || value == nullptr)
        return PDDLL_BAD_ARGUMENT;
    const int order = std::strcmp(name, "address");
    if (order != 0)
        return order < 0 ? -1 : 1;
    const long read = std::strtol(value, nullptr, 10);
    const int clamped = static_cast<int>(std::clamp<long>(read, kMinAddress, kMaxAddress));
    address = clamped;
    if (clamped == read)
        return clamped;
    char text[16];
    std::snprintf(text, sizeof text, "%d", clamped);
    // A host without the callback keeps no parameters; the address in force is the answer then.
    return setParameter != nullptr ? setParameter(user, name, text) : clamped;
}

} // namespace ptz
