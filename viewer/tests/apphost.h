// The application object of a test process: one for the process (it is the Qt application),
// started and shut down per test with its own options, and an open dialog that answers what
// the test set.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include "testsupport/guidriver.h"
#include "testsupport/pump.h"
#include "viewer/appmain.h"
#include "viewer/frmmain.h"

#include <string>

// A rectangle as text, so that a failed comparison shows it.
inline std::string Text(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") - (" + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}

namespace viewertest {

class TestApp : public CAppMain {
public:
    // What the open dialog answers (empty: cancelled) and the folders it was started in.
    QString dialogAnswer;
    QStringList dialogFolders;
    // The program's own dialog runs instead, for a test that drives it as a user.
    bool realDialog = false;

protected:
    QString RunOpenDialog(const QString& folder) override
    {
        dialogFolders.append(folder);
        return realDialog ? CAppMain::RunOpenDialog(folder) : dialogAnswer;
    }
};

inline QStringList OutsideLibraries()
{
    return {QStringLiteral(VORPP4_LIBRARY), QStringLiteral(WALPA2_LIBRARY)};
}

inline TestApp& App()
{
    static TestApp* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* made = new TestApp;
        guitest::EnsureApplication();
        return made;
    }();
    return *app;
}

inline CAppMain::Options Options(const QStringList& arguments)
{
    CAppMain::Options options;
    options.outsideLibraries = OutsideLibraries();
    options.arguments = arguments;
    options.showFailures = false;
    return options;
}

// Starts the application with the arguments; stops it at the end of the scope.
class Started {
public:
    explicit Started(const QStringList& arguments) : Started(Options(arguments)) {}
    explicit Started(CAppMain::Options options)
    {
        App().SetOptions(std::move(options));
        started = App().InitInstance() != FALSE;
        if (started)
            guitest::Show(Frame().GetSafeHwnd());
    }
    ~Started()
    {
        if (CFrmMain* frame = App().GetMainFrame(); frame && frame->GetSafeHwnd())
            frame->DestroyWindow();
        guitest::Drain();
        App().Shutdown();
        vt::testing::PumpPending();
    }
    CFrmMain& Frame() const { return *App().GetMainFrame(); }
    bool started = false;
};

} // namespace viewertest
