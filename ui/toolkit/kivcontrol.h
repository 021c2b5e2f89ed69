// The second base of every skinned control: what they all share beside their window class.
// Colours (own, ambient, indexed from a colour list or from palettes per look), the own and the
// ambient font, the text and tooltip, the focus-cue policy, the enabled and redraw flags, the
// user's number format and date and time texts, making the control in place of a dialog item or
// adopting one, and the pictures of the process-wide bitmap cache.
//
// The control hands its own window object over as the owner; every window operation acts on it.
// Most setters work before the window exists: the stored value is used once it does. Property
// changes only invalidate (no synchronous paint), and a redraw requested while one of the same
// control runs is dropped.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/bstr.h"
#include "platform/text/locale.h"
#include "platform/ui/afxwin.h"
#include "ui/toolkit/tooltip.h"

class CKivAmbient;
class CKivLocalization;
class CPropExchange;
struct CKivDefaultFont;

// The window classes of the dialog items that the skinned controls make or adopt ("Button"
// with double clicks, "Static"): plain windows until a control subclasses them. Once per process.
void RegisterKivControlClasses();

class CKivControl {
public:
    explicit CKivControl(CWnd* owner);
    virtual ~CKivControl() = 0;
    CKivControl(const CKivControl&) = delete;
    CKivControl& operator=(const CKivControl&) = delete;

    virtual bool GetUseAmbientFont() const { return m_useAmbientFont; }
    virtual void SetUseAmbientFont(bool on);
    virtual bool GetUseAmbientForeColor() const { return m_useAmbientForeColor; }
    virtual void SetUseAmbientForeColor(bool on);
    virtual bool GetUseAmbientBackColor() const { return m_useAmbientBackColor; }
    virtual void SetUseAmbientBackColor(bool on);
    virtual void SetAmbientBackColor(COLORREF colour);
    virtual void SetAmbientForeColor(COLORREF colour);
    // Arial of the height (a negative one becomes -8) and weight; as SetLogFont. Returns 1.
    virtual int SetFont(int height, int weight);
    virtual int SetLogFont(const LOGFONTW& font);
    virtual void RequestFocus(bool focus);
    virtual const QString& GetCaption() const { return m_text; }
    // What painters show.
    virtual const QString& GetDisplayText() const { return m_text; }
    virtual COLORREF GetForeColor() const { return m_foreColor; }
    virtual void SetForeColor(COLORREF colour);
    virtual COLORREF GetBackColor() const { return m_backColor; }
    virtual void SetBackColor(COLORREF colour);
    virtual bool GetContainerValidate() const { return m_containerValidate; }
    virtual void SetContainerValidate(bool on) { m_containerValidate = on; }
    virtual bool IsEnabled() const { return m_enabled; }
    virtual void SetEnabled(bool on);
    virtual COLORREF GetKeyingColor() const { return m_keyingColor; }
    virtual void SetKeyingColor(COLORREF colour);
    // 0 never, 1 on keyboard focus only, 2 always.
    virtual int GetUseFocus() const { return m_useFocus; }
    virtual void SetUseFocus(int policy);
    // The focus-cue decision of an owner-drawn paint with the item action.
    virtual bool ShouldDrawFocus(UINT itemAction, bool setByMouse);
    virtual bool HasFocus() const;
    // A new copy; the caller frees it with SysFreeString.
    virtual BSTR GetToolTip() const;
    virtual void SetToolTip(const QString& text);
    virtual bool GetUsePalette() const { return m_usePalette; }
    virtual void SetUsePalette(bool on);
    virtual bool GetBuildInactiveFromActivePalette() const { return m_buildInactiveFromActive; }
    virtual void SetBuildInactiveFromActivePalette(bool on);
    virtual bool GetBuildDisabledFromActivePalette() const { return m_buildDisabledFromActive; }
    virtual void SetBuildDisabledFromActivePalette(bool on);
    virtual bool GetElideText() const { return m_elideText; }
    virtual void SetElideText(bool on);
    virtual UINT GetStringId() const { return 0; }
    virtual void SetStringId(UINT) {}
    virtual void SetInactive(bool on);
    virtual bool IsInactive() const { return m_inactive; }
    virtual bool GetRedrawControl() const { return m_redrawControl; }
    virtual void SetRedrawControl(bool on);
    // Makes the control's window at the rectangle (parent's client coordinates).
    virtual bool Create(UINT id, const RECT& rect, CWnd* parent) = 0;
    // The owner directly below upper (when given), and lower directly below the owner.
    virtual bool SetZOrder(CWnd* upper, CWnd* lower);
    // Replaces all style and extended style bits (a null pointer leaves that word); the control
    // id survives.
    virtual bool SetStyles(DWORD* style, DWORD* exStyle);
    // 0 active, 1 inactive, 2 disabled; other kinds store nothing. Redraws in every case.
    virtual void SetPalette(int kind, const std::vector<COLORREF>& colours);
    // The language module's string, else the program's; an unknown id gives "".
    virtual void SetTextId(UINT id);
    virtual void SetText(const QString& text);
    virtual const QString& GetText() const { return m_text; }
    virtual void DoPropExchange(CPropExchange* px);
    virtual void Redraw();
    virtual bool IsDlgItemOfClass(UINT id, CWnd* parent, const char16_t* className) const;
    virtual bool MoveWindow(const RECT& rect);
    virtual bool GetClientRect(RECT* rect) const;
    virtual bool GetWindowRect(RECT* rect) const;
    virtual bool ShowWindow(int command);
    // Attaches the control to the parent's item of its window class.
    virtual bool SubclassDlgItem(UINT id, CWnd* parent) = 0;
    // -1 with both texts empty when the text fits the client width less twice the margin;
    // else the control id, the whole text and its longest prefix of whole characters that is
    // narrower than that width.
    virtual int GetFittingText(QString& full, QString& fitting, int margin);
    virtual bool SubclassDlgItemOfClass(UINT id, CWnd* parent, const char16_t* className);
    // The control made in the item's place (rectangle, z-order, enabled state), the item gone.
    // FALSE, with the item left as it was, when there is no such item or the control cannot be
    // made.
    virtual bool ReplaceDlgItem(UINT id, CWnd* parent, const char16_t* className);
    virtual void EnableWindow(bool enable);
    virtual bool IsWindow() const;
    virtual bool CanRegisterBitmaps() const { return true; }
    virtual COLORREF GetPaletteColor(UINT index) const;
    // -1 background, -2 foreground; others from the palettes or the colour list.
    virtual COLORREF GetColor(int index) const;
    virtual void SetColors(const std::vector<COLORREF>& colours) { m_colours = colours; }
    // kind 2 with seconds, 1 hours and minutes, else hours; "" for an invalid time.
    virtual QString FormatTime(int hour, int minute, int second, int kind, bool useLocale, bool hours24);
    // order 0 month-day-year, 1 day-month-year, 2 year-month-day; "" for an invalid date.
    virtual QString FormatDate(int day, int month, int year, int order, bool useLocale, bool shortFormat);
    virtual void SetGrouping(UINT grouping) { m_numberFormat.Grouping = grouping; }
    // Valid while the control lives: the separators point into it.
    virtual NUMBERFMTW GetNumberFormat() const { return m_numberFormat; }
    virtual UINT GetLocaleGrouping() const;
    virtual int SetNumDigits(int digits);
    virtual bool AdjustStyles(DWORD*, DWORD*) { return false; }
    // Every message of the owner passes here before its dispatch; never consumes one.
    virtual BOOL FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual CKivDefaultFont* GetDefaultFont() const;
    virtual void SetControlBitmap(UINT id);
    virtual CBitmap* GetControlBitmap(UINT id) const;
    virtual bool GetBitmapSize(UINT id, SIZE* size) const;
    virtual COLORREF SetBitmapKeyColor(UINT id, COLORREF key);
    virtual bool HasBitmap(UINT id) const;
    virtual bool HitTestBitmap(UINT id, const POINT* point) const;
    virtual void UpdateBitmapRegion(UINT id, BOOL force);
    virtual int GetBitmapRegion(UINT id, CRgn* region) const;

    CWnd* GetOwnerWindow() const { return m_pOwner; }
    const LOGFONTW& GetLogFont() const { return m_logFont; }
    // The font painters select: the ambient one when asked for, else the own one (which may
    // be null before any SetFont).
    HFONT GetDrawingFont() const;
    CTooltip& GetControlTooltip() { return m_tooltip; }
    const CKivAmbient& Ambient() const { return *m_pAmbient; }
    const std::vector<COLORREF>& GetColors() const { return m_colours; }

protected:
    // Runs Redraw's body at depth 1 only; derived redraws share the depth.
    int& RedrawDepth() { return m_redrawDepth; }
    COLORREF m_ambientBackColor = 0x523E38;
    COLORREF m_ambientForeColor = 0xFFFFFF;
    bool m_focusVisible = false;
    bool m_focusRequested = false;

private:
    CWnd* m_pOwner;
    int m_redrawDepth = 0;
    CTooltip m_tooltip;
    LOGFONTW m_logFont{};
    HFONT m_hFont = nullptr;
    std::unique_ptr<CKivAmbient> m_pAmbient;
    std::unique_ptr<CKivLocalization> m_pLocalization;
    std::vector<COLORREF> m_activePalette;
    std::vector<COLORREF> m_inactivePalette;
    std::vector<COLORREF> m_disabledPalette;
    std::vector<COLORREF> m_colours;
    bool m_containerValidate = false;
    bool m_enabled = true;
    bool m_inactive = false;
    bool m_useAmbientFont = false;
    bool m_useAmbientForeColor = true;
    bool m_useAmbientBackColor = true;
    bool m_usePalette = false;
    bool m_buildInactiveFromActive = true;
    bool m_buildDisabledFromActive = true;
    bool m_redrawControl = true;
    bool m_elideText = true;
    bool m_trackingLeave = false;
    COLORREF m_foreColor = 0xFFFFFF;
    COLORREF m_backColor = 0x523E38;
    COLORREF m_keyingColor = 0xFF00FF;
    int m_useFocus = 1;
    QString m_toolTipText;
    QString m_text;
    NUMBERFMTW m_numberFormat{};
    std::u16string m_decimalSeparator;
    std::u16string m_thousandSeparator;
};

// Runs a redraw body once per nesting: the depth rises for the guard's life.
class CKivRedrawScope {
public:
    explicit CKivRedrawScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~CKivRedrawScope() { --m_depth; }
    CKivRedrawScope(const CKivRedrawScope&) = delete;
    CKivRedrawScope& operator=(const CKivRedrawScope&) = delete;
    bool Outermost() const { return m_depth == 1; }

private:
    int& m_depth;
};
