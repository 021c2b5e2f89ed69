/*
 * Keeps one process-wide table of declared event signatures and compares the variant types of
 * fired arguments with it. EventDeclaration objects fill the table, CheckEventArguments turns a
 * difference into text, and DebugCheckEventArguments hands that text to the installed handler or
 * prints it and aborts. The table and the handler share one mutex, which is released before the
 * handler runs.
 */
#include "platform/com/eventcheck.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/com/activation.h"

namespace vt {
namespace {

struct Declared {
    std::mutex mutex;
    std::map<std::pair<GUID, DISPID>, std::vector<VARTYPE>> events;
    std::set<GUID> interfaces;
    EventMismatchHandler handler;
};

Declared& Registry()
{
    // Never deleted, so it stays usable while static objects are still being destroyed at exit.
    static Declared* const declared = new Declared; // used by static objects of every module
    return *declared;
}

std::string IidText(const IID& iid)
{
    OLECHAR text[40] = {};
    // The braced form takes 38 characters and a terminator, which fits in 40.
    StringFromGUID2(iid, text, 40);
    std::string out;
    for (const OLECHAR* p = text; *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

std::string TypeList(const VARTYPE* types, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += (i ? ", " : "") + std::to_string(types[i]);
    return out;
}

} // namespace

EventDeclaration::EventDeclaration(const IID& iid, std::initializer_list<EventParameters> events)
{
    Declared& r = Registry();
    std::lock_guard lock(r.mutex);
    // Recorded apart from the events: an interface missing here passes the check, while one
    // declared without a given dispid makes that event a mismatch.
    r.interfaces.insert(iid);
    for (const EventParameters& e : events)
        r.events[{iid, e.dispid}] = std::vector<VARTYPE>(e.types);
}

std::string CheckEventArguments(const IID& iid, DISPID dispid, std::span<const VARIANT> args)
{
    std::vector<VARTYPE> declared;
    {
        Declared& r = Registry();
        std::lock_guard lock(r.mutex);
        if (!r.interfaces.contains(iid))
            return {};
        const auto it = r.events.find({iid, dispid});
        if (it == r.events.end())
            return "event " + std::to_string(dispid) + " of " + IidText(iid) + " is not declared";
        declared = it->second;
    }
    std::vector<VARTYPE> fired;
    for (const VARIANT& a : args)
        fired.push_back(a.vt);
    // Count, order and exact type must agree, with no coercion: a VT_I8 fired where VT_I4 is
    // declared reads "types (20), declared (3)".
    if (fired == declared)
        return {};
    return "event " + std::to_string(dispid) + " of " + IidText(iid) + " fired with types (" +
           TypeList(fired.data(), fired.size()) + "), declared (" + TypeList(declared.data(), declared.size()) + ")";
}

EventMismatchHandler SetEventMismatchHandler(EventMismatchHandler handler)
{
    Declared& r = Registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.handler, std::move(handler));
}

void DebugCheckEventArguments([[maybe_unused]] const IID& iid, [[maybe_unused]] DISPID dispid,
                              [[maybe_unused]] std::span<const VARIANT> args)
{
#ifndef NDEBUG
    const std::string mismatch = CheckEventArguments(iid, dispid, args);
    if (mismatch.empty())
        return;
    EventMismatchHandler handler;
    {
        Declared& r = Registry();
        std::lock_guard lock(r.mutex);
        // Copied so that it runs unlocked; a handler that calls SetEventMismatchHandler would
        // otherwise lock the same mutex twice.
        handler = r.handler;
    }
    if (handler) {
        handler(mismatch);
        return;
    }
    std::fprintf(stderr, "%s\n", mismatch.c_str());
    std::abort();
#endif
}

} // namespace vt
