// The SDK's own classes, its time object among them, register when its library loads; these
// tests load it by calling it once at the end.
#include <gtest/gtest.h>

#include "connector/plugins.h"

namespace {
struct SdkLoaded : ::testing::Environment {
    void TearDown() override { TNX::ShutdownPluginCores(); }
};
[[maybe_unused]] ::testing::Environment* const g_sdk = ::testing::AddGlobalTestEnvironment(new SdkLoaded);
} // namespace
