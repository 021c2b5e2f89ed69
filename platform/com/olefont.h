// The OLE font object, as small as the controls that take a font need: its description
// (name, size, weight, character set, italic, underline, strikethrough), equality and copies,
// and late binding of those properties through IFontDisp. It draws nothing: a control that
// keeps one hands its description to its painting.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/com/variant.h"

// A currency amount in ten-thousandths: a font's size in points × 10000.
struct CY {
    LONGLONG int64 = 0;
};

struct FONTDESC {
    UINT cbSizeofstruct = sizeof(FONTDESC);
    LPOLESTR lpstrName = nullptr;
    CY cySize;
    short sWeight = 400; // normal
    short sCharset = 0;
    BOOL fItalic = FALSE, fUnderline = FALSE, fStrikethrough = FALSE;
};

struct IFont : IUnknown {
    virtual HRESULT get_Name(BSTR* p) = 0;
    virtual HRESULT put_Name(BSTR v) = 0;
    virtual HRESULT get_Size(CY* p) = 0;
    virtual HRESULT put_Size(CY v) = 0;
    virtual HRESULT get_Bold(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Bold(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Italic(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Italic(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Underline(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Underline(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Strikethrough(VARIANT_BOOL* p) = 0;
    virtual HRESULT put_Strikethrough(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Weight(short* p) = 0;
    virtual HRESULT put_Weight(short v) = 0;
    virtual HRESULT get_Charset(short* p) = 0;
    virtual HRESULT put_Charset(short v) = 0;
    // A new font of the same description.
    virtual HRESULT Clone(IFont** p) = 0;
    // S_OK when other has the same description, S_FALSE when not.
    virtual HRESULT IsEqual(IFont* other) = 0;

protected:
    ~IFont() = default;
};
VT_DEFINE_IID(IFont, "{BEF6E002-A874-101A-8BBA-00AA00300CAB}");

// The font's dispatch interface: Name (DISPID_VALUE), Bold 3, Italic 4, Underline 5,
// Strikethrough 6, Weight 7, Charset 8 (Size, a currency, has no variant type here).
struct IFontDisp : IDispatch {
protected:
    ~IFontDisp() = default;
};
VT_DEFINE_IID(IFontDisp, "{BEF6E003-A874-101A-8BBA-00AA00300CAB}");

// A font of the description (a null name gives an empty one), asked for riid (IFont, IFontDisp,
// IDispatch or IUnknown).
HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** ppv);
