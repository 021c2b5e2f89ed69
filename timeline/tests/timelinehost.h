// A timeline window (the full timeline or the compact one) on a main window of its own over the
// fakes of the system, its database and its player: a test's set-up fills the database and
// opens the windows, its tear-down closes them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QString>

#include "testsupport/guidriver.h"
#include "testsupport/timeline/fakes.h"
#include "timeline/cache.h"
#include "timeline/rows.h"

namespace timeline::testing {

template <class Window, class Database = FakeDatabase> struct TimelineHost {
    // Tracks 1 to n, named "Track n", recorded from a day before `at` to a day after; the
    // database is the system's manager and its only one; the player is at `at`.
    void Record(int tracks, DATE at)
    {
        for (ULONG t = 1; t <= static_cast<ULONG>(tracks); ++t)
            db.tracks[t] = {Track(t), QStringLiteral("Track %1").arg(t), QString()};
        db.first = at - 1;
        db.last = at + 1;
        system.manager = &db;
        system.databases = {&db};
        player.time = at;
    }
    // The main window of the size, and the timeline filling it; `made` runs between the making of
    // the timeline and the creation of its window. Neither is shown yet.
    void Open(int width, int height, const QString& title, DWORD style, const std::function<void(Window&)>& made = {})
    {
        ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP, 0, 0, width, height, nullptr, nullptr));
        wnd = new Window(withoutPlayer ? static_cast<ITimelinePlayer*>(nullptr) : &player, &system);
        if (made)
            made(*wnd);
        ASSERT_TRUE(wnd->Create(title, style, CRect(0, 0, width, height), &main, 7));
    }
    void Close()
    {
        if (wnd)
            wnd->Destroy();
        main.DestroyWindow();
        guitest::Drain();
    }

    CameraId Track(ULONG t) const { return db.Track(t); }
    std::vector<CameraId> Tracks(int n) const { return db.Tracks(n); }
    CTNXTimelineCache& Cache() { return wnd->GetCache(); }
    CTNXTimelineMarksWnd& Rows() { return wnd->GetDataWnd().GetMarksWnd(); }

    Database db;
    FakeSystem system;
    FakePlayer player;
    // The timeline follows no player.
    bool withoutPlayer = false;
    CWnd main;
    Window* wnd = nullptr;
};

} // namespace timeline::testing
