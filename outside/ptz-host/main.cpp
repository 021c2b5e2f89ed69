// ptzhost: drives a camera through a PTZ plug-in over a serial line.
//   ptzhost PLUGIN --info
//   ptzhost PLUGIN DEVICE [--id N] [--param NAME=VALUE]... ACTION...
// with the actions "move PAN TILT ZOOM", "exec COMMAND VALUE" and "set NAME VALUE", run in
// order; each prints the plug-in's result. The line takes the settings the plug-in announces.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ptz-host/camera.h"
#include "outside/ptz-host/serialline.h"

namespace {

// Exit status 2 marks a wrong command line, against 1 from Fail for a run that went wrong.
int Usage()
{
    std::fprintf(stderr, "usage: ptzhost PLUGIN --info\n"
                         "       ptzhost PLUGIN DEVICE [--id N] [--param NAME=VALUE]... "
                         "[move PAN TILT ZOOM | exec COMMAND VALUE | set NAME VALUE]...\n");
    return 2;
}

// The whole text must be the number: "12" passes, while "12x", "+5", an empty text and a value too
// large for T fail. A minus sign is read for signed types only.
template <typename T> bool Number(std::string_view text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "ptzhost: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return Usage();
    std::string error;
    const auto plugin = ptzhost::Plugin::Load(args[0], error);
    if (!plugin)
        return Fail(error);
    if (args[1] == "--info") {
        // The list ends at a null pointer; a null list prints no model.
        for (const char* const* model = plugin->getModelList(); model != nullptr && *model != nullptr; ++model)
            std::printf("model: %s\n", *model);
        std::printf("capabilities: %s\n", plugin->getCapabilities());
        return 0;
    }

    const std::string capabilities = plugin->getCapabilities() != nullptr ? plugin->getCapabilities() : "";
    const auto text = ptzhost::SettingsText(capabilities);
    const auto settings = text ? ptzhost::LineSettings::Parse(*text) : std::nullopt;
    if (!settings)
        return Fail("the plug-in announces no usable line settings");
    // Declared after the plug-in and before the camera: locals die in reverse order, so the
    // camera's release can still call plug-in code and send frames through an open line.
    ptzhost::SerialLine line;
    if (!line.Open(args[1], *settings, error))
        return Fail(error);

    std::size_t i = 2;
    int id = 0;
    ptzhost::Parameters parameters;
    // Options come in pairs of name and value. An option left without its value ends this loop and
    // is then refused as an unknown action.
    for (; i + 1 < args.size() && args[i].starts_with("--"); i += 2) {
        const std::size_t eq = args[i + 1].find('=');
        if (args[i] == "--id" && Number(args[i + 1], id))
            continue;
        if (args[i] == "--param" && eq != std::string::npos && eq > 0) {
            // Split at the first equals sign: "a=b=c" stores "b=c" under "a". A repeated name
            // keeps the last value.
            parameters[args[i + 1].substr(0, eq)] = args[i + 1].substr(eq + 1);
            continue;
        }
        return Usage();
    }
    auto camera = ptzhost::Camera::Create(
        *plugin, id, parameters, [&line](std::span<const std::uint8_t> frame) { return line.Write(frame); }, error);
    if (!camera)
        return Fail(error);

    // Arguments are checked one action at a time, so actions before a malformed one have already
    // run when the usage text appears.
    while (i < args.size()) {
        const std::string& action = args[i];
        int result = 0;
        int a = 0;
        int b = 0;
        int c = 0;
        unsigned int command = 0;
        if (action == "move" && i + 3 < args.size() && Number(args[i + 1], a) && Number(args[i + 2], b) &&
            Number(args[i + 3], c)) {
            result = camera->Move(a, b, c);
            i += 4;
        } else if (action == "exec" && i + 2 < args.size() && Number(args[i + 1], command) && Number(args[i + 2], a)) {
            result = camera->Execute(command, a);
            i += 3;
        } else if (action == "set" && i + 2 < args.size()) {
            result = camera->ChangeParameter(args[i + 1], args[i + 2]);
            i += 3;
        } else {
            return Usage();
        }
        std::printf("%s: %d\n", action.c_str(), result);
        // The printed result is the plug-in's own; plug-ins ignore what the send callback returns,
        // so a lost frame is caught here.
        if (camera->LineFailed())
            return Fail("the line failed");
    }
    return 0;
}
