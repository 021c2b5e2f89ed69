// The parameter types of the events of outgoing dispatch interfaces, as their interfaces
// declare them, and the check of fired arguments against them. Debug builds check every
// event FireDispatchEvent fires: a mismatch is a programming error in the firing code
// (a `long` that became VT_I8, a DATE sent as VT_R8), reported before the sinks see it.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>

#include "platform/com/unknwn.h"
#include "platform/com/variant.h"

namespace vt {

// One event: its dispid and its parameter types in call order.
struct EventParameters {
    DISPID dispid;
    std::initializer_list<VARTYPE> types;
};

// Declares the events of the outgoing interface `iid` for the process. Made as a static object
// beside the interface; a declaration made again (by another module) must say the same.
class EventDeclaration {
public:
    EventDeclaration(const IID& iid, std::initializer_list<EventParameters> events);
};

// Empty when `args` (in call order) fit the declared types of the event, or when the interface
// is not declared; otherwise what does not fit.
std::string CheckEventArguments(const IID& iid, DISPID dispid, std::span<const VARIANT> args);

// What FireDispatchEvent does with a mismatch in a debug build; by default it prints the text
// and aborts. Returns the handler in force before.
using EventMismatchHandler = std::function<void(const std::string&)>;
EventMismatchHandler SetEventMismatchHandler(EventMismatchHandler handler);

// The check FireDispatchEvent makes; does nothing in a release build.
void DebugCheckEventArguments(const IID& iid, DISPID dispid, std::span<const VARIANT> args);

} // namespace vt
