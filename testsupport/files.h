// Files of a test: a fresh folder per test below the process's state folder, whole-file reads
// and writes, and waiting for a file another process creates.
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

namespace vt::testing {

// An empty folder named after the running test.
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

inline std::string ReadAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines but empty ones; none when it cannot be read.
inline QStringList FileLines(const std::filesystem::path& p)
{
    return QString::fromStdString(ReadAll(p)).split(u'\n', Qt::SkipEmptyParts);
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Polls for a file that another process creates; generous for a loaded machine.
inline bool WaitForFile(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(p)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline QString Q(const std::filesystem::path& p)
{
    return QString::fromStdString(p.string());
}

// Bytes this process has read through read calls so far (-1: no counter): what a reading path
// costs, counted by the kernel.
inline long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

} // namespace vt::testing
