// The parameter handling both PTZ plug-ins share: the camera address read from the host's
// parameter document, and a changed parameter the host reports.
#pragma once

#include <string>

#include "ptzhost/pddll.h"

namespace ptz {

// One "<parameter name='...'>...</parameter>" element at `text`: a quoted name and a value of
// 1 to 64 characters each, white space allowed where the element's layout has it. Returns the
// length of the element, or 0 when `text` does not start with one.
std::size_t MatchParameterElement(const char* text, std::string& name, std::string& value);

// The address the document sets, or `address` when no "address" element matches. The search for
// elements starts at the document's second character and goes on one character after each match.
int AddressFromDocument(const char* document, int address);

// A changed parameter: only "address" is known; its value is clamped to 1..127 and becomes
// `address`. A clamped value is reported back through `setParameter`, whose result is returned;
// otherwise the number read. Another name returns the sign of its comparison with "address";
// a null name or value returns PDDLL_BAD_ARGUMENT and changes nothing.
int HandleAddressEvent(int& address, void* user, PddllSetParameterFn setParameter, const char* name, const char* value);

inline constexpr int kMinAddress = 1;
inline constexpr int kMaxAddress = 127;

} // namespace ptz
