/*
 * Drives one camera by forwarding calls to the plug-in's functions with the context that init
 * made. The stored parameters go out once as a text document and can later change from either
 * side, through ChangeParameter or through the plug-in's callback. Frames travel the other way,
 * from the plug-in through a static callback into the sink, and a failed write is remembered on
 * the camera.
 */
#include "outside/ptz-host/camera.h"

#include <utility>

namespace ptzhost {

Camera::Camera(const Plugin& plugin, Parameters parameters, FrameSink sink)
    : plugin_(plugin), parameters_(std::move(parameters)), sink_(std::move(sink))
{
}

std::unique_ptr<Camera> Camera::Create(const Plugin& plugin, int id, Parameters parameters, FrameSink sink,
                                       std::string& error)
{
    for (const auto& [name, value] : parameters)
        if (!IsCarried(name) || !IsCarried(value)) {
            error = "parameter " + name + " cannot be handed to the plug-in";
            return nullptr;
        }
    std::unique_ptr<Camera> camera(new Camera(plugin, std::move(parameters), std::move(sink)));
    const std::string document = ParameterDocument(camera->parameters_);
    // The camera's own address is the user pointer the callbacks cast back, so the object lives on
    // the heap and can be neither copied nor moved.
    camera->context_ = plugin.init(camera.get(), id, document.c_str(), &OnSend, &OnSetParameter);
    if (camera->context_ == nullptr) {
        error = "the plug-in made no camera context";
        return nullptr;
    }
    return camera;
}

Camera::~Camera()
{
    // Null when init failed and Create drops the half-made camera; there is then nothing to
    // release.
    if (context_ != nullptr)
        plugin_.release(context_);
}

int Camera::Move(int pan, int tilt, int zoom)
{
    return plugin_.movePtz(context_, pan, tilt, zoom);
}

int Camera::Execute(unsigned int command, int value)
{
    return plugin_.execute(context_, command, value);
}

int Camera::ChangeParameter(const std::string& name, const std::string& value)
{
    if (!IsCarried(name) || !IsCarried(value))
        return PDDLL_BAD_ARGUMENT;
    // Stored before the plug-in is told, and kept whatever it answers; a callback made during the
    // call can overwrite the entry.
    parameters_[name] = value;
    return plugin_.handleEvent(context_, name.c_str(), value.c_str());
}

std::string Camera::ParameterDocument(const Parameters& parameters)
{
    std::string document = "<parameters>\n";
    for (const auto& [name, value] : parameters)
        document += "<parameter name='" + name + "'>" + value + "</parameter>\n";
    return document + "</parameters>";
}

bool Camera::IsCarried(const std::string& text)
{
    return !text.empty() && text.size() <= 64 && text.find_first_of("'\"<") == std::string::npos;
}

int Camera::OnSend(void* user, const unsigned char* frame, int length)
{
    auto* camera = static_cast<Camera*>(user);
    if (frame == nullptr || length <= 0)
        return -1;
    if (!camera->sink_(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(length)))) {
        // Stays set: later good frames do not clear it.
        camera->lineFailed_ = true;
        return -1;
    }
    return 0;
}

int Camera::OnSetParameter(void* user, const char* name, const char* value)
{
    if (name == nullptr || value == nullptr || !IsCarried(name) || !IsCarried(value))
        return PDDLL_BAD_ARGUMENT;
    static_cast<Camera*>(user)->parameters_[name] = value;
    return 0;
}

} // namespace ptzhost
