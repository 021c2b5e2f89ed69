// What the system-layer tests share: the helper program (files and folders: testsupport/files.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include <QString>
#include <QStringList>

#include "platform/system/module.h"
#include "platform/system/process.h"
#include "testsupport/files.h"

namespace vt::testing {

inline std::filesystem::path HelperPath()
{
    return vt::ProgramFolder() / "vt_system_test_helper";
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
