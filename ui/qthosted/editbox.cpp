/*
 * Links a Qt line edit to the dialog that hosts it: Qt's signals are checked against the refused
 * characters and go on to the parent as window messages. Qt holds the text shown and CKivControl
 * the stored one, which is the last accepted text and what a refused edit falls back to.
 * m_bSettingText keeps changes made by SetText from being reported as the user's, and m_bModified
 * carries an accepted edit over to the loss of focus.
 */
#include "ui/qthosted/editbox.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "ui/qthosted/qthostedstrings.h"
#include "ui/toolkit/language.h"

namespace {

QColor Ref(COLORREF colour)
{
    return CKivQTControl::ToQColor(colour);
}

} // namespace

CKivEditBox::CKivEditBox() : QLineEdit(nullptr), CComponent(static_cast<CWnd*>(this))
{
    AttachWidget();
    connect(this, &QLineEdit::returnPressed, this, [this] { OnReturnPressed(); });
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { OnTextChanged(text); });
    connect(this, &QLineEdit::selectionChanged, this, [this] { OnSelectionChanged(); });
    setFrame(true);
}

CKivEditBox::~CKivEditBox()
{
    DetachWidget();
}

void CKivEditBox::SetInvalidChars(const QString& chars)
{
    m_invalidChars = chars;
}

bool CKivEditBox::SubclassDlgItem(UINT id, CWnd* parent)
{
    return ReplaceDlgItem(id, parent, u"Edit");
}

bool CKivEditBox::AdjustStyles(DWORD* style, DWORD* exStyle)
{
    return SetFieldStyles(style, exStyle);
}

void CKivEditBox::SetText(const QString& text)
{
    // setText emits textChanged before it returns, and OnTextChanged sees the flag and ignores
    // that signal. With "/:" refused, "a:b" is shown as "a_b" while the stored text stays "a:b".
    m_bSettingText = true;
    QString shown = text;
    for (QChar c : m_invalidChars)
        shown.replace(c, u'_');
    setText(shown);
    // Qt emits no textChanged when the text is the same, so the flag is cleared here too; left
    // set, it would swallow the user's next edit.
    m_bSettingText = false;
    CKivControl::SetText(text); // stores and redraws when it differs
}

void CKivEditBox::SetInactive(bool on)
{
    if (on == IsInactive())
        return;
    setReadOnly(on);
    CKivControl::SetInactive(on);
}

void CKivEditBox::OnTextChanged(const QString& text)
{
    if (m_bSettingText) {
        m_bSettingText = false;
        return;
    }
    bool invalid = false;
    for (qsizetype i = m_invalidChars.size(); i-- > 0 && !invalid;)
        invalid = text.contains(m_invalidChars[i]);
    if (invalid) {
        SetText(GetText()); // the last accepted text comes back
        QString message;
        if (m_invalidChars.size() > 1) {
            QString list;
            // Walks backwards, so "/:" is listed as ": / ".
            for (qsizetype i = m_invalidChars.size(); i-- > 0;)
                list += m_invalidChars[i] + QLatin1Char(' ');
            message = LoadKivString(IDS_INVALID_CHARACTERS).replace(QLatin1String("%s"), list);
        } else {
            message = LoadKivString(IDS_INVALID_CHARACTER).replace(QLatin1String("%s"), m_invalidChars);
        }
        const QPoint caret = cursorRect().center();
        ShowTooltip(message, caret.x(), caret.y());
    } else {
        CKivControl::SetText(text);
        m_bModified = true;
        SendText(WM_KIVEDIT_CHANGE, text);
        ShowTooltip(QString(), 0, 0);
    }
    m_bSettingText = false;
}

void CKivEditBox::OnReturnPressed()
{
    const QString current = text();
    CKivControl::SetText(current);
    SendText(WM_KIVEDIT_RETURN, current);
}

void CKivEditBox::OnSelectionChanged()
{
    SendText(WM_KIVEDIT_SELCHANGE, selectedText());
}

void CKivEditBox::SendText(UINT message, const QString& text)
{
    CWnd* parent = GetParentWnd();
    if (!parent || !m_hWnd)
        return;
    // SendMessage returns only after the parent has handled the message, so the pointer stays
    // valid until then even if the handler changes the field.
    const QString copy = text; // zero-terminated for the call's length
    ::SendMessage(parent->m_hWnd, message, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(copy.utf16()));
}

void CKivEditBox::OnKillFocus(CWnd* newWnd)
{
    const QString current = GetText();
    SendText(WM_KIVEDIT_KILLFOCUS, current);
    if (m_bModified) {
        // Cleared before sending, so that a focus loss caused by the parent's handler does not
        // report the same edit twice.
        m_bModified = false;
        SendText(WM_KIVEDIT_MODIFIED, current);
    }
    CKivQTControl::OnKillFocus(newWnd);
}

int CKivEditBox::GetFittingText(QString& full, QString& fitting, int)
{
    full = text();
    fitting = full;
    const QFontMetrics metrics(font());
    // Drops one character at a time until the rest fits the widget's width. The control id tells
    // the caller that something was cut, -1 that the whole text fits.
    while (!fitting.isEmpty() && metrics.horizontalAdvance(fitting) > width())
        fitting.chop(1);
    return fitting.size() < full.size() ? GetDlgCtrlID() : -1;
}

void CKivEditBox::BuildPalette()
{
    CKivQTControl::BuildPalette();
    if (GetUseAmbientBackColor()) {
        const QColor readOnly(71, 81, 104);
        m_palette.setColor(QPalette::Active, QPalette::Base, isReadOnly() ? readOnly : QColor(100, 117, 146));
        m_palette.setColor(QPalette::Inactive, QPalette::Base, readOnly);
        setPalette(m_palette);
    }
    // Copied only after the ambient colours are in m_palette, so the menu starts from the field's
    // final colours.
    m_menuPalette = m_palette;
    const QColor white(255, 255, 255);
    const QColor button = Ref(0x523E38);
    for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::Window, QPalette::Light})
        m_menuPalette.setColor(QPalette::Active, role, white);
    m_menuPalette.setColor(QPalette::Active, QPalette::Button, button);
    m_menuPalette.setColor(QPalette::Inactive, QPalette::Button, button);
    m_menuPalette.setColor(QPalette::Inactive, QPalette::ButtonText, white);
    m_menuPalette.setColor(QPalette::Inactive, QPalette::WindowText, white);
    m_menuPalette.setColor(QPalette::Disabled, QPalette::Button, button);
    m_menuPalette.setColor(QPalette::Disabled, QPalette::Text, Ref(0x8F807A));
    m_menuPalette.setColor(QPalette::Disabled, QPalette::Highlight, button);
    m_menuPalette.setColor(QPalette::Disabled, QPalette::Light, button);
    m_menuPalette.setColor(QPalette::Disabled, QPalette::WindowText, white);
}

void CKivEditBox::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    menu->setPalette(m_menuPalette);
    // popup() returns at once and the menu belongs to the caller of createStandardContextMenu, so
    // it deletes itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
