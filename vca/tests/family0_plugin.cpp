// Plug-ins of the algorithm family 0 for the loader's choice by algorithm list: each build lists
// the ids it is given (PLUGIN_FIRST, PLUGIN_SECOND; 0 ends the list) and answers "name" with
// its PLUGIN_TAG, followed by "-v2" when the object came from createUiPluginV2 (only builds with
// PLUGIN_V2 export it).
#include <cstdio>
#include <string_view>

#include "vca/vcaplugin.h"

namespace {

const std::uint32_t kAlgorithms[] = {PLUGIN_FIRST, PLUGIN_SECOND, 0};

class Tagged final : public vca::VcaUiPlugin {
public:
    explicit Tagged(bool v2) : m_v2(v2) {}
    void Destroy(std::int32_t flags) override
    {
        if (flags & 1)
            delete this;
        else
            this->~Tagged();
    }
    std::int32_t Configure(std::int32_t, std::int32_t, std::int32_t) override { return 1; }
    std::int32_t ProcessData(std::uint32_t, std::uint32_t, const std::uint8_t*, std::uint32_t,
                             const std::uint8_t*) override
    {
        return 1;
    }
    std::int32_t SetAlgorithm(std::uint32_t, const std::uint8_t*, std::uint32_t) override { return 1; }
    std::int32_t SetAlarmCallback(vca::VcaAlarmCallback, void*) override { return 1; }
    std::int32_t GetOption(const char* name, char* buffer, std::int32_t size) override
    {
        if (std::string_view(name) != "name")
            return 0;
        return std::snprintf(buffer, static_cast<std::size_t>(size), "%s%s", PLUGIN_TAG, m_v2 ? "-v2" : "") + 1;
    }

private:
    bool m_v2;
};

} // namespace

extern "C" {
__attribute__((visibility("default"))) const std::uint32_t* getSupportedAlgorithms()
{
    return kAlgorithms;
}
__attribute__((visibility("default"))) vca::VcaUiPlugin* createUiPlugin(const char*, const char*, std::int32_t, void*)
{
    return new Tagged(false);
}
#ifdef PLUGIN_V2
__attribute__((visibility("default"))) vca::VcaUiPlugin* createUiPluginV2(const char*, const char*, std::int32_t, void*,
                                                                          std::int32_t)
{
    return new Tagged(true);
}
#endif
}
