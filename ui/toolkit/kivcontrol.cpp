/*
 * Keeps the appearance state that skinned controls share and turns changes to it into
 * invalidations of the owner's window. Most setters store their value and end in Redraw, which
 * decides whether the owner is invalidated; painters later read the state back through GetColor,
 * GetDrawingFont and ShouldDrawFocus. DoPropExchange goes through the same virtual getters and
 * setters, so overrides in a derived control take part in loading and saving. FilterMessage
 * watches the owner's mouse and destroy messages to run the tooltip. The bitmap methods hold no
 * state of their own and pass the id on to the shared allocator.
 */
#include "ui/toolkit/kivcontrol.h"

#include <mutex>

#include "platform/time/oledate.h"
#include "ui/toolkit/ambient.h"
#include "ui/toolkit/bitmaputil.h"
#include "ui/toolkit/drawing.h"
#include "ui/toolkit/fontcache.h"
#include "ui/toolkit/language.h"
#include "ui/toolkit/localization.h"
#include "ui/toolkit/propexchange.h"

namespace {

// Measures with whatever font is selected into dc, so the caller selects the drawing font first.
// The extent starts at zero: a failed measurement reads as width 0, which GetFittingText takes as
// text that fits.
int TextWidth(HDC dc, const QString& text)
{
    SIZE s{};
    ::GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(text.utf16()), static_cast<int>(text.size()), &s);
    return s.cx;
}

// Setters that act only on a change share this shape.
template <class T, class Apply> void OnChange(T current, T wanted, Apply apply)
{
    // The callers pass the result of a virtual getter as current, so a derived control that
    // overrides the getter also decides what counts as a change. For an equal value neither the
    // store nor the redraw happens.
    if (current != wanted)
        apply();
}

} // namespace

void RegisterKivControlClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // CS_DBLCLKS is what makes Windows send double-click messages to a window of the class;
        // without it a fast second click arrives as another button-down.
        for (const auto& [name, style] : {std::pair{u"Button", CS_DBLCLKS}, std::pair{u"Static", 0u}}) {
            WNDCLASS wc;
            wc.style = style;
            wc.lpfnWndProc = &::DefWindowProc;
            wc.hInstance = AfxGetInstanceHandle();
            wc.lpszClassName = name;
            ::RegisterClass(&wc);
        }
    });
}

CKivControl::CKivControl(CWnd* owner)
    : m_pOwner(owner), m_tooltip(owner), m_pAmbient(std::make_unique<CKivAmbient>()),
      m_pLocalization(std::make_unique<CKivLocalization>())
{
    m_numberFormat.NumDigits = CKivLocalization::GetNumberOfDigits();
    m_numberFormat.LeadingZero = 0;
    m_numberFormat.Grouping = CKivLocalization::GetGrouping();
    // NUMBERFMTW holds bare pointers to its separators, so the text is kept in members and the
    // pointers are taken only after both strings are filled. Assigning to either string later
    // would need its pointer set again.
    m_decimalSeparator = CKivLocalization::GetDecimalSeparator().toStdU16String();
    m_thousandSeparator = CKivLocalization::GetThousandSeparator().toStdU16String();
    m_numberFormat.lpDecimalSep = m_decimalSeparator.data();
    m_numberFormat.lpThousandSep = m_thousandSeparator.data();
    m_numberFormat.NegativeOrder = static_cast<UINT>(CKivLocalization::GetNegativeNumberOrder());
}

CKivControl::~CKivControl()
{
    // The owner's WM_DESTROY normally removes the tooltip window in FilterMessage; this covers a
    // control that goes away without that message having passed through.
    if (m_tooltip.GetSafeHwnd())
        m_tooltip.DestroyWindow();
}

void CKivControl::SetUseAmbientFont(bool on)
{
    OnChange(GetUseAmbientFont(), on, [&] {
        m_useAmbientFont = on;
        Redraw();
    });
}

void CKivControl::SetUseAmbientForeColor(bool on)
{
    OnChange(GetUseAmbientForeColor(), on, [&] {
        m_useAmbientForeColor = on;
        Redraw();
    });
}

void CKivControl::SetUseAmbientBackColor(bool on)
{
    OnChange(GetUseAmbientBackColor(), on, [&] {
        m_useAmbientBackColor = on;
        Redraw();
    });
}

void CKivControl::SetAmbientBackColor(COLORREF colour)
{
    // Stored whether or not the ambient colour is in use: GetColor(-1) returns it only while
    // m_useAmbientBackColor is set.
    m_ambientBackColor = colour;
    Redraw();
}

void CKivControl::SetAmbientForeColor(COLORREF colour)
{
    m_ambientForeColor = colour;
    Redraw();
}

int CKivControl::SetFont(int height, int weight)
{
    LOGFONTW lf{};
    FillArialFont(lf, height < 0 ? -8 : height, weight);
    return SetLogFont(lf);
}

int CKivControl::SetLogFont(const LOGFONTW& font)
{
    m_logFont = font;
    // The handle comes from the font cache and is not deleted by this class, neither here when it
    // is replaced nor in the destructor.
    m_hFont = GetCachedFont(m_logFont);
    Redraw();
    return 1;
}

void CKivControl::RequestFocus(bool focus)
{
    // The flag is set before the focus moves, because SetFocus sends its messages at once and a
    // paint they cause must already find the request in ShouldDrawFocus. Passing false withdraws a
    // pending request but leaves the focus where it is.
    m_focusRequested = focus;
    if (focus && IsWindow())
        m_pOwner->SetFocus();
}

void CKivControl::SetForeColor(COLORREF colour)
{
    OnChange(GetForeColor(), colour, [&] {
        m_foreColor = colour;
        Redraw();
    });
}

void CKivControl::SetBackColor(COLORREF colour)
{
    OnChange(GetBackColor(), colour, [&] {
        m_backColor = colour;
        Redraw();
    });
}

void CKivControl::SetEnabled(bool on)
{
    // Before the window exists only the flag is stored, since EnableWindow then does nothing. The
    // flag also selects the disabled look in GetPaletteColor.
    OnChange(IsEnabled(), on, [&] {
        m_enabled = on;
        EnableWindow(on);
        Redraw();
    });
}

void CKivControl::SetKeyingColor(COLORREF colour)
{
    OnChange(GetKeyingColor(), colour, [&] {
        m_keyingColor = colour;
        Redraw();
    });
}

void CKivControl::SetUseFocus(int policy)
{
    m_useFocus = policy;
    Redraw();
}

// Works out whether the cue shows and remembers it in m_focusVisible between paints. A request
// from RequestFocus overrides the policy and lasts until a paint with ODA_FOCUS uses it up.
// Otherwise only focus and selection paints decide anew; a full repaint keeps the last decision.
// The action is compared as a whole value, so combined flags count as neither.
bool CKivControl::ShouldDrawFocus(UINT itemAction, bool setByMouse)
{
    if (m_focusRequested) {
        m_focusVisible = true;
        if (itemAction == ODA_FOCUS)
            m_focusRequested = false;
    } else if (itemAction == ODA_FOCUS || itemAction == ODA_SELECT) {
        switch (m_useFocus) {
        case 0:
            m_focusVisible = false;
            break;
        case 1:
            // With policy 1, tabbing to the control (ODA_FOCUS, not by mouse) shows the cue, and a
            // following ODA_SELECT paint hides it again until the next keyboard focus.
            m_focusVisible = itemAction == ODA_FOCUS && !setByMouse;
            break;
        case 2:
            m_focusVisible = true;
            break;
        default:
            break;
        }
    }
    // Losing the focus hides the cue without changing the remembered decision.
    return m_focusVisible && HasFocus();
}

bool CKivControl::HasFocus() const
{
    if (!IsWindow())
        return false;
    const HWND focus = ::GetFocus();
    // Focus in a descendant window counts as the control's own.
    return focus && (focus == m_pOwner->m_hWnd || ::IsChild(m_pOwner->m_hWnd, focus));
}

BSTR CKivControl::GetToolTip() const
{
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(m_toolTipText.utf16()),
                             static_cast<UINT>(m_toolTipText.size()));
}

void CKivControl::SetToolTip(const QString& text)
{
    m_toolTipText = text;
    m_tooltip.SetText(text);
}

void CKivControl::SetUsePalette(bool on)
{
    m_usePalette = on;
    Redraw();
}

void CKivControl::SetBuildInactiveFromActivePalette(bool on)
{
    m_buildInactiveFromActive = on;
    Redraw();
}

void CKivControl::SetBuildDisabledFromActivePalette(bool on)
{
    m_buildDisabledFromActive = on;
    Redraw();
}

void CKivControl::SetElideText(bool on)
{
    OnChange(GetElideText(), on, [&] {
        m_elideText = on;
        Redraw();
    });
}

void CKivControl::SetInactive(bool on)
{
    m_inactive = on;
    Redraw();
}

void CKivControl::SetRedrawControl(bool on)
{
    // Requests made while the flag is off are dropped, not queued. Since the flag is stored before
    // Redraw runs, switching it on invalidates the whole control and so catches up with those
    // changes.
    OnChange(GetRedrawControl(), on, [&] {
        m_redrawControl = on;
        Redraw();
    });
}

bool CKivControl::SetZOrder(CWnd* upper, CWnd* lower)
{
    // Only the stacking order may change: position, size and the active window stay as they are.
    constexpr UINT kFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    bool result = true;
    if (upper)
        result = m_pOwner->SetWindowPos(upper, 0, 0, 0, 0, kFlags) != FALSE;
    if (lower)
        result = lower->SetWindowPos(m_pOwner, 0, 0, 0, 0, kFlags) != FALSE;
    return result;
}

bool CKivControl::SetStyles(DWORD* style, DWORD* exStyle)
{
    const HWND h = m_pOwner->m_hWnd;
    const LONG_PTR id = ::GetWindowLongPtr(h, GWLP_ID);
    if (style)
        ::SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(*style));
    if (exStyle)
        ::SetWindowLongPtr(h, GWL_EXSTYLE, static_cast<LONG_PTR>(*exStyle));
    ::SetWindowLongPtr(h, GWLP_ID, id);
    return true;
}

void CKivControl::SetPalette(int kind, const std::vector<COLORREF>& colours)
{
    switch (kind) {
    case 0:
        m_activePalette = colours;
        break;
    case 1:
        m_inactivePalette = colours;
        break;
    case 2:
        m_disabledPalette = colours;
        break;
    default:
        break;
    }
    Redraw();
}

void CKivControl::SetTextId(UINT id)
{
    SetText(LoadKivString(id));
}

void CKivControl::SetText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    Redraw();
}

void CKivControl::DoPropExchange(CPropExchange* px)
{
    // Booleans travel as BOOL and apply as true when non-zero; every default but the string
    // id's is the current value, so a load leaves absent keys alone.
    const auto key = [](const char* name) { return QString::fromLatin1(name); };
    SetUseAmbientForeColor(PX_BoolOf(px, key("UseAmbientForeColor"), GetUseAmbientForeColor()));
    SetUseAmbientBackColor(PX_BoolOf(px, key("UseAmbientBackColor"), GetUseAmbientBackColor()));
    SetContainerValidate(PX_BoolOf(px, key("ContainerValidate"), GetContainerValidate()));
    SetEnabled(PX_BoolOf(px, key("Enabled"), IsEnabled()));
    SetUsePalette(PX_BoolOf(px, key("UsePalette"), GetUsePalette()));
    SetBuildInactiveFromActivePalette(
        PX_BoolOf(px, key("BuildInactiveFromActivePalette"), GetBuildInactiveFromActivePalette()));
    SetBuildDisabledFromActivePalette(
        PX_BoolOf(px, key("BuildDisabledFromActivePalette"), GetBuildDisabledFromActivePalette()));
    SetRedrawControl(PX_BoolOf(px, key("RedrawControl"), GetRedrawControl()));
    // In this class GetStringId gives 0 and SetStringId ignores its argument, so the key matters
    // only to a derived control that overrides them.
    LONG stringId = static_cast<LONG>(GetStringId());
    PX_Long(px, key("StringId"), stringId, 0);
    SetStringId(static_cast<UINT>(stringId));
    SetUseFocus(PX_LongOf(px, key("UseFocus"), GetUseFocus()));
    // Colours travel as signed LONG values and are cast back unchanged: the default keying colour
    // 0xFF00FF is exchanged as 16711935.
    const auto colour = [&](const char* name, COLORREF current) {
        return static_cast<COLORREF>(PX_LongOf(px, key(name), static_cast<LONG>(current)));
    };
    SetKeyingColor(colour("KeyingColor", GetKeyingColor()));
    SetBackColor(colour("BackColor", GetBackColor()));
    SetForeColor(colour("ForeColor", GetForeColor()));
    // GetToolTip hands over a fresh BSTR, so it is copied into a QString and freed before the
    // exchange. The explicit length keeps the copy independent of a terminator.
    BSTR tip = GetToolTip();
    const QString tooltip = tip ? QString::fromUtf16(tip, SysStringLen(tip)) : QString();
    SysFreeString(tip);
    SetToolTip(PX_StringOf(px, key("ToolTip"), tooltip));
    SetText(PX_StringOf(px, key("Text"), GetText()));
}

void CKivControl::Redraw()
{
    // The scope raises the shared depth to 1 for a first call and to 2 for one made inside it,
    // which then does nothing. A derived redraw that opens its own scope on RedrawDepth and calls
    // this method within it is therefore nested too, and has to invalidate by itself.
    CKivRedrawScope scope(m_redrawDepth);
    if (scope.Outermost() && IsWindow() && m_redrawControl)
        m_pOwner->InvalidateRect(nullptr, TRUE);
}

bool CKivControl::IsDlgItemOfClass(UINT id, CWnd* parent, const char16_t* className) const
{
    if (!parent || !className)
        return false;
    const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    WCHAR buffer[49] = {};
    if (!item || ::GetClassName(item, buffer, 49) <= 0)
        return false;
    // The comparison is case-sensitive, unlike Windows' own lookup of class names: "button" does
    // not match "Button". The buffer holds at most 48 characters and the terminator.
    return std::u16string_view(buffer) == std::u16string_view(className);
}

bool CKivControl::MoveWindow(const RECT& rect)
{
    if (!IsWindow())
        return false;
    m_pOwner->MoveWindow(&rect, TRUE);
    return true;
}

bool CKivControl::GetClientRect(RECT* rect) const
{
    return rect && ::GetClientRect(m_pOwner->m_hWnd, rect) != FALSE;
}

bool CKivControl::GetWindowRect(RECT* rect) const
{
    return rect && ::GetWindowRect(m_pOwner->m_hWnd, rect) != FALSE;
}

bool CKivControl::ShowWindow(int command)
{
    // As with the Windows call, the result tells whether the window was visible before, not
    // whether the command succeeded.
    return m_pOwner->ShowWindow(command) != FALSE;
}

// Measures the text in the font that painting uses and shortens it only when it is too wide. The
// result -1 also covers the case where no device context could be had.
int CKivControl::GetFittingText(QString& full, QString& fitting, int margin)
{
    full.clear();
    fitting.clear();
    const QString text = m_text;
    RECT client{};
    GetClientRect(&client);
    const HWND hwnd = m_pOwner->m_hWnd;
    const HDC dc = ::GetDC(hwnd);
    if (!dc)
        return -1;
    // Before any SetFont the own font is null, so the cache is asked for a font matching the
    // stored description instead.
    HFONT font = GetDrawingFont();
    if (!font)
        font = GetCachedFont(m_logFont);
    const HGDIOBJ old = ::SelectObject(dc, font);
    // A client width of 100 with margin 4 leaves 92. Text exactly 92 wide still fits and gives -1;
    // at 93 the prefix search starts.
    const int available = (client.right - client.left) - 2 * margin;
    int result = -1;
    if (TextWidth(dc, text) > available) {
        result = m_pOwner->GetDlgCtrlID();
        full = text;
        fitting = LongestFittingPrefix(text, available, [dc](const QString& s) { return TextWidth(dc, s); });
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(hwnd, dc);
    return result;
}

bool CKivControl::SubclassDlgItemOfClass(UINT id, CWnd* parent, const char16_t* className)
{
    if (!parent)
        return false;
    const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    if (!item)
        return false;
    // Another class is adopted all the same: the caller names the item it means.
    (void)IsDlgItemOfClass(id, parent, className);
    m_pOwner->SubclassWindow(item);
    return true;
}

// Reads all it needs from the placeholder, creates the control beside it, takes over its place and
// destroys the placeholder last. For a moment both windows carry the same id, so the placeholder
// is addressed by its handle throughout.
bool CKivControl::ReplaceDlgItem(UINT id, CWnd* parent, const char16_t* className)
{
    if (!parent)
        return false;
    const HWND item = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
    if (!item)
        return false;
    (void)IsDlgItemOfClass(id, parent, className);
    CRect rect;
    ::GetWindowRect(item, &rect);
    // Create and MoveWindow expect the parent's client coordinates, while GetWindowRect gives
    // screen coordinates.
    parent->ScreenToClient(&rect);
    // The neighbours are read before Create, since the new sibling could otherwise turn up as one
    // of them.
    const HWND previous = ::GetWindow(item, GW_HWNDPREV);
    const HWND next = ::GetWindow(item, GW_HWNDNEXT);
    const bool enabled = ::IsWindowEnabled(item) != FALSE;
    // Without the control the placeholder stays: the dialog keeps an item in that place.
    if (!Create(id, rect, parent) || !IsWindow())
        return false;
    // For siblings A, item, B the owner first goes below A (A, owner, item, B), then B goes below
    // the owner (A, owner, B, item). Destroying the item leaves A, owner, B. A missing neighbour
    // skips its step.
    SetZOrder(previous ? CWnd::FromHandle(previous) : nullptr, next ? CWnd::FromHandle(next) : nullptr);
    MoveWindow(rect);
    SetEnabled(enabled);
    return ::DestroyWindow(item) != FALSE;
}

// Changes the window only; the stored flag that IsEnabled reports belongs to SetEnabled.
void CKivControl::EnableWindow(bool enable)
{
    if (IsWindow())
        m_pOwner->EnableWindow(enable ? TRUE : FALSE);
}

bool CKivControl::IsWindow() const
{
    return m_pOwner->m_hWnd && ::IsWindow(m_pOwner->m_hWnd);
}

// Picks the palette for the current look, with disabled taking precedence over inactive. A look's
// own palette is used only if it is filled and its build flag is off; as both flags start on,
// setting a disabled palette alone has no visible effect. Otherwise the active entry is converted
// by ColorFromPalette.
COLORREF CKivControl::GetPaletteColor(UINT index) const
{
    const std::vector<COLORREF>* palette = &m_activePalette;
    bool derived = false;
    if (!IsEnabled()) {
        if (!m_disabledPalette.empty() && !m_buildDisabledFromActive)
            palette = &m_disabledPalette;
        else
            derived = true;
    } else if (IsInactive()) {
        if (!m_inactivePalette.empty() && !m_buildInactiveFromActive)
            palette = &m_inactivePalette;
        else
            derived = true;
    }
    // Index 5 in a palette of four entries reads as 0, and in a derived look that 0 is still
    // converted.
    const COLORREF entry = index < palette->size() ? (*palette)[index] : 0;
    return derived ? ColorFromPalette(3, GetRValue(entry), GetGValue(entry), GetBValue(entry)) : entry;
}

COLORREF CKivControl::GetColor(int index) const
{
    if (index == -1)
        return m_useAmbientBackColor ? m_ambientBackColor : m_backColor;
    if (index == -2)
        return m_useAmbientForeColor ? m_ambientForeColor : m_foreColor;
    // The two special indexes are settled before this, so they do not depend on the palette
    // switch. Any other negative index becomes a very large unsigned one and falls outside the
    // palette.
    if (m_usePalette)
        return GetPaletteColor(static_cast<UINT>(index));
    // An index outside the list is the caller's fault; it reads black rather than past the end.
    return index >= 0 && static_cast<size_t>(index) < m_colours.size() ? m_colours[static_cast<size_t>(index)] : 0;
}

// With useLocale the localization code writes the text and hours24 plays no part. Otherwise the
// fields are joined with colons: 13, 5, 9 with kind 2 and hours24 false gives "01:05:09 PM".
QString CKivControl::FormatTime(int hour, int minute, int second, int kind, bool useLocale, bool hours24)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return {};
    if (useLocale) {
        SYSTEMTIME st{};
        // Only the time is wanted; a fixed valid date fills the remaining fields.
        st.wYear = 100;
        st.wMonth = 1;
        st.wDay = 1;
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        st.wSecond = static_cast<WORD>(second);
        QString text;
        CKivLocalization::FormatTime(&st, kind == 2 ? 2 : kind == 1 ? 1 : 0, text);
        return text;
    }
    QString suffix;
    int h = hour;
    if (!hours24) {
        suffix = hour > 11 ? QStringLiteral(" PM") : QStringLiteral(" AM");
        // Midnight and noon both leave remainder 0 and are written as 12: hour 0 gives "12 AM" and
        // hour 12 gives "12 PM".
        h = hour % 12;
        if (h == 0)
            h = 12;
    }
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    QString text = two(h);
    if (kind == 1 || kind == 2)
        text += QLatin1Char(':') + two(minute);
    if (kind == 2)
        text += QLatin1Char(':') + two(second);
    return text + suffix;
}

// order is used only without useLocale, and shortFormat only with it. For 5 March 2024, order 0
// gives "03-05-2024", 1 gives "05-03-2024" and 2 gives "2024-03-05"; another order gives an empty
// text.
QString CKivControl::FormatDate(int day, int month, int year, int order, bool useLocale, bool shortFormat)
{
    // The upper limits come before the narrowing to WORD, where a day of 65537 would turn into 1
    // and pass as valid.
    if (day < 1 || month < 1 || year < 0 || day > 0xFFFF || month > 0xFFFF || year > 0xFFFF)
        return {};
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    DATE variant = 0;
    SYSTEMTIME back{};
    // The calendar check is a round trip through the variant date: a date is accepted only if it
    // comes back the same. Were 31 April carried over to 1 May, for instance, month 5 would not
    // match 4 and the date would be refused.
    if (!SystemTimeToVariantTime(&st, &variant) || !VariantTimeToSystemTime(variant, &back) || back.wYear != st.wYear ||
        back.wMonth != st.wMonth || back.wDay != st.wDay || back.wHour || back.wMinute || back.wSecond)
        return {};
    if (useLocale) {
        QString text;
        CKivLocalization::FormatDate(&back, shortFormat ? 0 : 1, text);
        return text;
    }
    const QString y = QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
    const QString m = QStringLiteral("%1").arg(month, 2, 10, QLatin1Char('0'));
    const QString d = QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
    const QChar dash = QLatin1Char('-');
    switch (order) {
    case 0:
        return m + dash + d + dash + y;
    case 1:
        return d + dash + m + dash + y;
    case 2:
        return y + dash + m + dash + d;
    default:
        return {};
    }
}

UINT CKivControl::GetLocaleGrouping() const
{
    // Asks the localization code afresh, so a value stored by SetGrouping does not show here.
    return CKivLocalization::GetGrouping();
}

int CKivControl::SetNumDigits(int digits)
{
    // A negative count means the user's own setting; the count actually stored is returned.
    if (digits < 0)
        digits = CKivLocalization::GetNumberOfDigits();
    m_numberFormat.NumDigits = static_cast<UINT>(digits);
    return digits;
}

BOOL CKivControl::FilterMessage(UINT message, WPARAM, LPARAM, LRESULT*)
{
    switch (message) {
    case WM_MOUSEMOVE:
        // TrackMouseEvent reports one leave per request. The flag keeps later moves from asking
        // again and from showing the tooltip anew; WM_MOUSELEAVE clears it, so the next entry
        // starts over.
        if (!m_trackingLeave) {
            m_trackingLeave = true;
            TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_pOwner->m_hWnd, 0};
            ::TrackMouseEvent(&track);
            m_tooltip.ShowAtCursor(m_pOwner, false, -1, -1);
        }
        break;
    case WM_MOUSELEAVE:
        m_trackingLeave = false;
        m_tooltip.Hide();
        break;
    case WM_DESTROY:
        m_tooltip.Hide();
        // The tooltip may have no window at this point, so the handle is checked first.
        if (m_tooltip.GetSafeHwnd())
            m_tooltip.DestroyWindow();
        break;
    default:
        break;
    }
    return FALSE;
}

CKivDefaultFont* CKivControl::GetDefaultFont() const
{
    return GetSharedDefaultFont();
}

HFONT CKivControl::GetDrawingFont() const
{
    return m_useAmbientFont ? m_pAmbient->GetFont() : m_hFont;
}

void CKivControl::SetControlBitmap(UINT id)
{
    // Id 0 stands for no picture, and a derived control can refuse registration altogether through
    // CanRegisterBitmaps.
    if (id != 0 && CanRegisterBitmaps())
        CKivBitmapAllocator::SetControlBitmap(id, TRUE);
}

CBitmap* CKivControl::GetControlBitmap(UINT id) const
{
    const HBITMAP bitmap = CKivBitmapAllocator::GetBitmap(id);
    // As usual with MFC's FromHandle, the object may be temporary: use it at once and do not store
    // or delete it.
    return bitmap ? CBitmap::FromHandle(bitmap) : nullptr;
}

bool CKivControl::GetBitmapSize(UINT id, SIZE* size) const
{
    // HasBitmap is asked first, so for an unknown id the size query is not made and size keeps its
    // old contents.
    return HasBitmap(id) && CKivBitmapAllocator::GetBitmapSize(id, size) != FALSE;
}

COLORREF CKivControl::SetBitmapKeyColor(UINT id, COLORREF key)
{
    // The key colour is set for the id in the shared allocator, not for this control alone.
    return CKivBitmapAllocator::SetKeyColor(id, key);
}

bool CKivControl::HasBitmap(UINT id) const
{
    // Asked of ids never registered too (picture id 0): the cache's handle answers quietly.
    return CKivBitmapAllocator::GetBitmap(id) != nullptr;
}

bool CKivControl::HitTestBitmap(UINT id, const POINT* point) const
{
    return CKivBitmapAllocator::PtInRegion(id, point) != FALSE;
}

void CKivControl::UpdateBitmapRegion(UINT id, BOOL force)
{
    CKivBitmapAllocator::BuildRegion(id, force);
}

int CKivControl::GetBitmapRegion(UINT id, CRgn* region) const
{
    return CKivBitmapAllocator::GetRegion(id, region);
}
