// The entry points both plug-ins have in common. The libraries are built with hidden
// visibility, so only names marked PDDLL_EXPORT leave them.
#pragma once

#include <new>

#include "ptz/common/parameters.h"

#define PDDLL_EXPORT extern "C" __attribute__((visibility("default")))

namespace ptz {

// A context made from `initial` with the address the parameter document sets; null when
// there is no memory for it.
template <class Context> void* NewContext(const Context& initial, const char* parameters)
{
    auto* c = new (std::nothrow) Context(initial);
    if (c != nullptr)
        c->address = AddressFromDocument(parameters, c->address);
    return c;
}

template <class Context> int HandleEvent(void* context, const char* name, const char* value)
{
    if (context == nullptr)
        return PDDLL_BAD_ARGUMENT;
    auto& c = *static_cast<Context*>(context);
    return HandleAddressEvent(c.address, c.user, c.setParameter, name, value);
}

} // namespace ptz

// The model list, the capability document, releasing a context, the icon (there is none) and
// parameter changes, for a plug-in whose context type `Context` has the fields user,
// setParameter and address.
#define PDDLL_COMMON_ENTRY_POINTS(Context, models, capabilities)                           \
    PDDLL_EXPORT const char* const* pddll_getModelList(void)                               \
    {                                                                                      \
        return models;                                                                     \
    }                                                                                      \
    PDDLL_EXPORT const char* pddll_getCapabilities(void)                                   \
    {                                                                                      \
        return capabilities;                                                               \
    }                                                                                      \
    PDDLL_EXPORT void pddll_release(void* context)                                         \
    {                                                                                      \
        delete static_cast<Context*>(context);                                             \
    }                                                                                      \
    PDDLL_EXPORT void* pddll_getIcon(void)                                                 \
    {                                                                                      \
        return nullptr;                                                                    \
    }                                                                                      \
    PDDLL_EXPORT int pddll_handleEvent(void* context, const char* name, const char* value) \
    {                                                                                      \
        return ptz::HandleEvent<Context>(context, name, value);                            \
    }
