// The root base of the program's model and device-access classes: every live instance is
// entered in one process-wide registry under its address, with a serial number that tells
// creation order.
#pragma once

#include <cstddef>
#include <cstdint>

class CObjectTracker {
public:
    CObjectTracker();
    // A copy is a new object and gets its own entry.
    CObjectTracker(const CObjectTracker&);
    // Assignment changes no identity.
    CObjectTracker& operator=(const CObjectTracker&) { return *this; }
    virtual ~CObjectTracker();

    // The serial under which an address is registered, 0 when no live object is there.
    // Serials start at 1 and grow with every construction.
    static std::uint64_t SerialOf(const void* object);
    static std::size_t LiveCount();
};
