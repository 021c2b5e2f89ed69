/*
 * Opens a plug-in library and fills a table of function pointers from its exported names. Load
 * hands out the object only when every name was found, so callers can use the pointers without
 * checking them; they are valid until the destructor unloads the library.
 */
#include "outside/ptz-host/plugin.h"

#include <dlfcn.h>

namespace ptzhost {
namespace {

template <typename Fn> bool Resolve(void* handle, const char* name, Fn& fn, std::string& error)
{
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("no entry point ") + name;
        return false;
    }
    fn = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

std::unique_ptr<Plugin> Plugin::Load(const std::string& path, std::string& error)
{
    // Local binding: two plug-ins export the same names and must not see each other's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + path;
        return nullptr;
    }
    // Owned from here on, so a missing entry point closes the library through the destructor.
    std::unique_ptr<Plugin> p(new Plugin(handle));
    // The chain stops at the first missing name, which is the one the error reports.
    if (!Resolve(handle, "pddll_getModelList", p->getModelList, error) ||
        !Resolve(handle, "pddll_getCapabilities", p->getCapabilities, error) ||
        !Resolve(handle, "pddll_init", p->init, error) || !Resolve(handle, "pddll_release", p->release, error) ||
        !Resolve(handle, "pddll_movePtz", p->movePtz, error) || !Resolve(handle, "pddll_execute", p->execute, error) ||
        !Resolve(handle, "pddll_getIcon", p->getIcon, error) ||
        !Resolve(handle, "pddll_handleEvent", p->handleEvent, error))
        return nullptr;
    return p;
}

Plugin::~Plugin()
{
    dlclose(handle_);
}

} // namespace ptzhost
