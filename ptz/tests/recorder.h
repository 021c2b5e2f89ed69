// A plug-in loaded as the host loads it, with a context whose callbacks record what the plug-in
// sends and which parameters it reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "label.h"
#include "outside/ptz-host/plugin.h"

namespace ptztest {

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<Bytes>;

// "FF 40 01": the bytes written in hex.
inline Bytes Hex(const char* text)
{
    Bytes out;
    std::istringstream in(text);
    unsigned int byte = 0;
    while (in >> std::hex >> byte)
        out.push_back(static_cast<std::uint8_t>(byte));
    return out;
}

inline const ptzhost::Plugin& LoadedPlugin(const std::string& path)
{
    // Loaded once per process and kept: the tests' contexts point into it.
    static std::vector<std::pair<std::string, std::unique_ptr<ptzhost::Plugin>>> loaded;
    for (const auto& [p, plugin] : loaded)
        if (p == path)
            return *plugin;
    std::string error;
    auto plugin = ptzhost::Plugin::Load(path, error);
    if (!plugin)
        ADD_FAILURE() << error;
    loaded.emplace_back(path, std::move(plugin));
    return *loaded.back().second;
}

class Recorder {
public:
    explicit Recorder(const ptzhost::Plugin& plugin, const char* document = nullptr, int setParameterResult = 0)
        : plugin_(plugin), setParameterResult_(setParameterResult)
    {
        context = plugin.init(this, 7, document, &OnSend, &OnSetParameter);
    }
    ~Recorder()
    {
        if (context != nullptr)
            plugin_.release(context);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    int Move(int pan, int tilt, int zoom) { return plugin_.movePtz(context, pan, tilt, zoom); }
    int Execute(unsigned int command, int value) { return plugin_.execute(context, command, value); }
    int Event(const char* name, const char* value) { return plugin_.handleEvent(context, name, value); }
    // The frames sent since the last call.
    Frames Take() { return std::exchange(frames, {}); }

    void* context = nullptr;
    Frames frames;
    std::vector<std::pair<std::string, std::string>> reported;

private:
    static int OnSend(void* user, const unsigned char* frame, int length)
    {
        static_cast<Recorder*>(user)->frames.emplace_back(frame, frame + length);
        return 0;
    }
    static int OnSetParameter(void* user, const char* name, const char* value)
    {
        auto* r = static_cast<Recorder*>(user);
        r->reported.emplace_back(name, value);
        return r->setParameterResult_;
    }

    const ptzhost::Plugin& plugin_;
    int setParameterResult_;
};

} // namespace ptztest
