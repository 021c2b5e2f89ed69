// A PTZ protocol plug-in loaded by file name, with its eight entry points found by name.
#pragma once

#include <memory>
#include <string>

#include "ptzhost/pddll.h"

namespace ptzhost {

class Plugin {
public:
    // The library at `path`, or null with the reason in `error` when it cannot be loaded or
    // lacks an entry point.
    static std::unique_ptr<Plugin> Load(const std::string& path, std::string& error);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    PddllGetModelListFn getModelList = nullptr;
    PddllGetCapabilitiesFn getCapabilities = nullptr;
    PddllInitFn init = nullptr;
    PddllReleaseFn release = nullptr;
    PddllMovePtzFn movePtz = nullptr;
    PddllExecuteFn execute = nullptr;
    PddllGetIconFn getIcon = nullptr;
    PddllHandleEventFn handleEvent = nullptr;

private:
    explicit Plugin(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace ptzhost
