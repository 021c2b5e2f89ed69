// The export dialog's location control: the file and folder browser with labels for its path
// and name rows and a check box that decides whether the export's folder joins the user's export
// monitor locations (the folders the export-folder watcher scans). With more than nine such
// locations a hint tells that adding one drops the last.
#pragma once

#include <functional>

#include "common/objecttracker.h"
#include "ui/qthosted/browser.h"
#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/label.h"

class CAppBrowser : public CKivBrowser, public CObjectTracker {
public:
    static constexpr UINT kFieldLabelId = 12401; // both field labels
    static constexpr UINT kAddToMonitorId = 12428;
    static constexpr UINT kMonitorLabelId = 12429;
    static constexpr UINT kLimitHintId = 12430;
    static constexpr COLORREF kBackground = 0x523E38;
    // More locations than this show the hint.
    static constexpr std::size_t kLocationsWithoutHint = 9;

    CAppBrowser();
    ~CAppBrowser() override;

    // The base's children, then the labels and the check box (checked); false when the base
    // could not make its children.
    int CreateChildren(int rootKind, const QString& rootPath, bool deferFill) override;
    // Places every child in a client area of that size.
    void LayoutChildren(int width, int height);

    // Read by the export dialog when the export is started.
    bool IsAddToMonitorChecked() const { return m_addToMonitor.GetCheck() == 1; }
    // How many export monitor locations the current user has; by default the user profile's.
    void SetMonitorLocationCount(std::function<std::size_t()> count) { m_locationCount = std::move(count); }

    CKivLabel& LocationLabel() { return m_locationLabel; }
    CKivLabel& NameLabel() { return m_nameLabel; }
    CKivLabel& MonitorLabel() { return m_monitorLabel; }
    CKivLabel& LimitHint() { return m_limitHint; }
    CKivBitmapButton& AddToMonitorBox() { return m_addToMonitor; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    std::size_t MonitorLocationCount() const;

    CKivLabel m_locationLabel;
    CKivLabel m_nameLabel;
    CKivLabel m_monitorLabel;
    CKivLabel m_limitHint;
    CKivBitmapButton m_addToMonitor;
    bool m_childrenMade = false;
    std::function<std::size_t()> m_locationCount;
};
