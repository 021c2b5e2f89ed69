// The base of every toolkit control whose visible part is a Qt widget: the widget (a further base
// of the concrete class, made without a Qt parent) lives inside one window of the window layer,
// which stands for it towards dialogs and parents (id, styles, z-order, focus, notifications),
// while Qt paints it and takes its input. The control translates the skin (colours, font, focus
// policy, enabled state) into the widget's palette, font and policies.
//
// The window is made when a dialog places the control (Create, ReplaceDlgItem) or when it becomes
// a pop-up (CreatePopup); until then the widget waits unparented and hidden. Qt's focus changes
// reach the window layer: focus coming into the widget makes the window the focus window, and
// focus leaving it sends the window WM_KIVQT_FOCUSLEAVE (the widget itself lost it) or
// WM_KIVQT_FOCUSLEAVECHILD (one of its Qt children did).
#pragma once

#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QWidget>

#include <vector>

#include "platform/ui/afxwin.h"
#include "ui/toolkit/kivcontrol.h"

constexpr UINT WM_KIVQT_FOCUSLEAVECHILD = 0x9DC;
constexpr UINT WM_KIVQT_FOCUSLEAVE = 0x9DD;

// Common-control notification codes the hosted controls send with WM_NOTIFY.
constexpr int NM_RETURN = -4;
constexpr int NM_SETFOCUS = -7;
constexpr int NM_KILLFOCUS = -8;

// The window classes of the placeholders Qt-hosted controls replace ("Edit", "ComboBox",
// "ListBox", "ScrollBar"): plain windows a dialog lays out. Once per process.
void RegisterKivQtPlaceholderClasses();

class CKivQTControl : public CWnd, public CKivControl {
public:
    CKivQTControl();
    ~CKivQTControl() override;

    // Makes the control a pop-up owned by owner at rect (screen coordinates).
    virtual bool CreatePopup(const RECT* rect, CWnd* owner);
    virtual void EnableControl(BOOL enable);
    // Rectangle in the parent's client coordinates (the screen's for a pop-up).
    virtual void SetGeometry(const RECT* rect);
    // The parent window, or the owner given for a pop-up.
    virtual CWnd* GetParentWnd() const;
    virtual void SetOwnerWnd(CWnd* owner) { m_pOwnerWnd = owner; }
    virtual void SetDisabledTextColor(COLORREF colour);
    virtual void SetDisabledBackColor(COLORREF colour);
    virtual BOOL IsWidgetVisible() const;
    // 1 raised, 2 sunken, any other plain; the frame's shape stays.
    virtual void SetFrameShadow(int kind);
    virtual void SetMouseTracking(BOOL on);
    virtual BOOL HasMouseTracking() const;
    // 0 tab, 1 click, 3 wheel, 4 none, any other strong focus.
    virtual void SetFocusMode(int kind);
    // Dots become "_" (dialogs name controls "Dialog.control"); at most 79 characters.
    virtual void SetObjectName(const char16_t* name);
    virtual QWidget* GetWidget() const = 0;
    virtual QFrame* GetFrame() const { return nullptr; }
    virtual void BuildPalette();
    virtual void AttachWidget();
    virtual void ApplyDefaultColors();
    virtual void SetDefaultColorList();
    virtual void SetActiveColorGroup(const std::vector<QColor>& colours);
    virtual void SetInactiveColorGroup(const std::vector<QColor>& colours);
    virtual void SetDisabledColorGroup(const std::vector<QColor>& colours);
    virtual void ApplyFont();
    virtual QColor GetDerivedColor(unsigned kind) const;
    virtual COLORREF GetDerivedColorRef(unsigned kind) const;
    virtual void PaintWidget();
    virtual UINT GetDlgCode();

    // The window hosts the widget once it exists.
    using CWnd::CreateEx;
    BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr) override;

    QColor GetQColor(int index) const;
    const QPalette& GetQtPalette() const { return m_palette; }

    // CKivControl
    void SetAmbientBackColor(COLORREF colour) override;
    void SetAmbientForeColor(COLORREF colour) override;
    void SetForeColor(COLORREF colour) override;
    void SetBackColor(COLORREF colour) override;
    void SetUseFocus(int policy) override;
    bool Create(UINT id, const RECT& rect, CWnd* parent) override;
    bool SetStyles(DWORD* style, DWORD* exStyle) override;
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;
    void Redraw() override;
    bool ShowWindow(int command) override;
    bool ReplaceDlgItem(UINT id, CWnd* parent, const char16_t* className) override;

    // Made from a COLORREF (0x00BBGGRR).
    static QColor ToQColor(COLORREF colour);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnSetFocus(CWnd* oldWnd) override;
    void OnKillFocus(CWnd* newWnd) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    // A press of a mouse button in the widget or its children; the window hears WM_MOUSEACTIVATE.
    virtual void OnWidgetPressed();
    // The styles of a text field: no border, frames, scroll bar, edges, context help or
    // right-to-left layout; then applied.
    bool SetFieldStyles(DWORD* style, DWORD* exStyle);
    // Sends a WM_NOTIFY code to the parent.
    void NotifyParent(int code);
    // The concrete class calls this first in its destructor, before its widget part goes.
    void DetachWidget();
    QPalette m_palette;
    CWnd* m_pOwnerWnd = nullptr;
    BOOL m_bColorsReady = FALSE;

private:
    friend class CKivQtRouter;
    bool EnsureWindow(DWORD style, DWORD exStyle, const RECT& rect, CWnd* parent, UINT id);
    void HostWidget();
    void FocusChanged(QWidget* old, QWidget* now);
    // Takes the widget out of the window's widget, which would delete it with its children.
    void UnhostWidget();
    bool m_attached = false;
    QWidget* m_widget = nullptr; // the concrete class's widget part, while attached
    QString m_strName;
};
