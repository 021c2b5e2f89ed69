// Shared pieces of the system-layer tests: a fresh folder per test, the helper program, waiting
// for a file another process creates.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <QString>
#include <QStringList>

#include "platform/base/locations.h"
#include "platform/system/module.h"
#include "platform/system/process.h"

namespace vt::testing {

inline std::filesystem::path FreshFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path p = std::filesystem::path(std::getenv(vt::kStateDirVariable)) / "t" / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

inline std::filesystem::path HelperPath() { return vt::ProgramFolder() / "vt_system_test_helper"; }

inline std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Polls for a file that another process creates; generous for a loaded machine.
inline bool WaitForFile(const std::filesystem::path& p,
                        std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(p)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the helper to its end; its exit code, or -1 when it could not start or did not end.
inline int RunHelper(const QStringList& args)
{
    QString error;
    auto p = vt::StartProcess(Q(HelperPath()), args, {}, &error);
    if (!p) {
        ADD_FAILURE() << error.toStdString();
        return -1;
    }
    if (!p->waitFor(120000)) {
        p->terminate(1);
        ADD_FAILURE() << "helper did not end: " << args.join(' ').toStdString();
        return -1;
    }
    return static_cast<int>(*p->exitCode());
}

} // namespace vt::testing
