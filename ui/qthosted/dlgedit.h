// The dialog-item adapter for "Edit" items: the Qt-hosted edit box takes the item's place with
// the item's text, a password item echoes bullets, and the dialog font is 10 pixels at weight 400.
#pragma once

#include "ui/qthosted/editbox.h"

constexpr DWORD ES_PASSWORD = 0x0020;

class CKivEdit : public CKivEditBox {
public:
    bool SubclassDlgItem(UINT id, CWnd* parent) override;
    // The low style bits 0x0B join the window's style.
    void PreSubclassWindow() override;
    bool AdjustStyles(DWORD* style, DWORD* exStyle) override;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
