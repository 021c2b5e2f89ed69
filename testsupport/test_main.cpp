// Every test process gets a fresh writable root, so no test touches the real home folder
// and tests never see each other's settings or registry.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/base/locations.h"

namespace {

// A test process that ends through std::terminate (a thread joining itself, an exception
// escaping a thread) says what and where, so that a rare one can be traced from the log.
[[noreturn]] void Terminated()
{
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "terminate: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "terminate: a non-standard exception\n");
        }
    }
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    std::abort();
}

} // namespace

int main(int argc, char** argv)
{
    std::set_terminate(Terminated);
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
