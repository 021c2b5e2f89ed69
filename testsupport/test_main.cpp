// Every test process gets a fresh writable root, so no test touches the real home folder
// and tests never see each other's settings or registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/locations.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string templ = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    const char* dir = ::mkdtemp(templ.data());
    if (!dir) {
        std::perror("mkdtemp");
        return 2;
    }
    ::setenv(vt::kStateDirVariable, dir, 1);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    if (!std::getenv("VANTREL_KEEP_TEST_DIR"))
        std::filesystem::remove_all(dir, ec);
    return rc;
}
