// Dialog items turned into skinned controls: a dialog keeps its plain "Button", "Static" and
// "msctls_progress32" items and adopts them (SubclassDlgItem) or has them replaced; each adapter
// adds only the skin defaults of its kind and, for buttons, the bridge from the window text to
// the control's text.
#pragma once

#include "ui/toolkit/bitmapbutton.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/progressbar.h"

class CKivButton : public CKivBitmapButton {
public:
    // The frame look, white bold text 16 pixels high, never a focus cue.
    void PreSubclassWindow() override;

protected:
    // The creation's window text becomes the control's; a new window text is painted but the
    // window keeps its own.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CKivStatic : public CKivLabel {
public:
    // Centred vertically, 16 pixels at weight 500, on the dialog's background. The item's own
    // text is not shown: the dialog sets the text.
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT dis);
};

class CKivProgressCtrl : public CKivProgressBar {
public:
    // A 13-pixel bar, the first value without range, the second 0 to 100, the range's ends shown.
    void PreSubclassWindow() override;
    void DrawItem(LPDRAWITEMSTRUCT dis);
};
