// One camera driven through a plug-in: the plug-in's context, the camera's stored parameters
// (handed to the plug-in as its parameter document, updated when the plug-in changes one), and
// where its frames go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "outside/ptz-host/plugin.h"

namespace ptzhost {

using Parameters = std::map<std::string, std::string>;

class Camera {
public:
    // Takes each frame in order; false when it could not be written.
    using FrameSink = std::function<bool(std::span<const std::uint8_t>)>;

    // The plug-in's context for camera `id`, or null with the reason in `error`. `plugin` must
    // outlive the camera.
    static std::unique_ptr<Camera> Create(const Plugin& plugin, int id, Parameters parameters, FrameSink sink,
                                          std::string& error);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    int Move(int pan, int tilt, int zoom);
    int Execute(unsigned int command, int value);
    // Stores the parameter and tells the plug-in, whose answer is returned. A name or value the
    // parameter document cannot carry is refused with PDDLL_BAD_ARGUMENT.
    int ChangeParameter(const std::string& name, const std::string& value);

    const Parameters& StoredParameters() const { return parameters_; }
    // Whether a frame could not be written since the camera was made.
    bool LineFailed() const { return lineFailed_; }

    // The document the plug-in reads its parameters from; elements are kept apart, since the
    // plug-ins skip an element that follows another directly.
    static std::string ParameterDocument(const Parameters& parameters);
    // What the document can carry: 1 to 64 characters, no quote and no "<".
    static bool IsCarried(const std::string& text);

private:
    Camera(const Plugin& plugin, Parameters parameters, FrameSink sink);
    static int OnSend(void* user, const unsigned char* frame, int length);
    static int OnSetParameter(void* user, const char* name, const char* value);

    const Plugin& plugin_;
    Parameters parameters_;
    FrameSink sink_;
    void* context_ = nullptr;
    bool lineFailed_ = false;
};

} // namespace ptzhost
