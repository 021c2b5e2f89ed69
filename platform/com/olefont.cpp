/*
 * Implements a COM font object whose attributes are read and written through IFont directly, or by
 * dispid through IFontDisp. Both routes end in the same methods, which work on one Desc; the
 * setters store the value and notify nobody. The member table connects dispids with those methods,
 * and OleCreateFontIndirect creates an object, fills its Desc from a FONTDESC and returns the
 * interface asked for.
 */
#include "platform/com/olefont.h"

#include <QString>

#include "platform/com/comobject.h"
#include "platform/com/dispatch.h"

namespace {

constexpr short kNormalWeight = 400, kBoldWeight = 700;

class OleFont : public CComObjectRootEx<CComSingleThreadModel>,
                public vt::DispatchImpl<OleFont, IFontDisp>,
                public IFont {
public:
    using ComInterfaces = vt::InterfaceMap<IFont, IFontDisp, vt::Via<IDispatch, IFontDisp>>;
    static const vt::DispatchTable<OleFont> kDispatchTable;

    struct Desc {
        QString name;
        // The raw integer of a CY, which is scaled by 10000: 82500 means 8.25.
        LONGLONG size = 0;
        short weight = kNormalWeight, charset = 0;
        bool italic = false, underline = false, strikethrough = false;
        // Compares every field, and IsEqual depends on it. A field added to Desc must also be
        // fetched there, or it would be compared with its default.
        bool operator==(const Desc&) const = default;
    } desc;

    // The getters and setters use the comma operator to do the assignment and then yield S_OK. The
    // caller owns the returned string.
    HRESULT get_Name(BSTR* p) override { return p ? (*p = vt::ToBstr(desc.name), S_OK) : E_POINTER; }
    HRESULT put_Name(BSTR v) override { return desc.name = vt::FromBstr(v), S_OK; }
    HRESULT get_Size(CY* p) override { return p ? (p->int64 = desc.size, S_OK) : E_POINTER; }
    // A negative size is refused and the old one stays; zero is accepted.
    HRESULT put_Size(CY v) override { return v.int64 < 0 ? E_INVALIDARG : (desc.size = v.int64, S_OK); }
    // Bold is a weight above the half-way mark between normal and bold.
    HRESULT get_Bold(VARIANT_BOOL* p) override { return Flag(desc.weight > 550, p); }
    // Bold has no storage of its own, so writing it replaces the weight. A weight of 600 already
    // reads as bold, yet setting Bold to true turns it into 700, and setting it to false into 400.
    HRESULT put_Bold(VARIANT_BOOL v) override { return desc.weight = v ? kBoldWeight : kNormalWeight, S_OK; }
    HRESULT get_Italic(VARIANT_BOOL* p) override { return Flag(desc.italic, p); }
    // Any nonzero value counts as true, so 1 works as well as VARIANT_TRUE; reading gives back
    // exactly VARIANT_TRUE through Flag.
    HRESULT put_Italic(VARIANT_BOOL v) override { return desc.italic = v != 0, S_OK; }
    HRESULT get_Underline(VARIANT_BOOL* p) override { return Flag(desc.underline, p); }
    HRESULT put_Underline(VARIANT_BOOL v) override { return desc.underline = v != 0, S_OK; }
    HRESULT get_Strikethrough(VARIANT_BOOL* p) override { return Flag(desc.strikethrough, p); }
    HRESULT put_Strikethrough(VARIANT_BOOL v) override { return desc.strikethrough = v != 0, S_OK; }
    HRESULT get_Weight(short* p) override { return p ? (*p = desc.weight, S_OK) : E_POINTER; }
    HRESULT put_Weight(short v) override { return desc.weight = v, S_OK; }
    HRESULT get_Charset(short* p) override { return p ? (*p = desc.charset, S_OK) : E_POINTER; }
    HRESULT put_Charset(short v) override { return desc.charset = v, S_OK; }
    HRESULT Clone(IFont** p) override
    {
        if (!p)
            return E_POINTER;
        *p = nullptr;
        CComObject<OleFont>* copy = nullptr;
        if (const HRESULT hr = CComObject<OleFont>::CreateInstance(&copy); FAILED(hr))
            return hr;
        copy->desc = desc;
        // CreateInstance follows the ATL convention of returning an object with no references, so
        // this call takes the first one, for the caller.
        return copy->QueryInterface(p);
    }
    // Reads the other font through its interface, since it may be a different implementation.
    // Weights are compared exactly: 600 and 700 are both bold but not equal. S_FALSE is a success
    // code, so callers have to compare the result with S_OK.
    HRESULT IsEqual(IFont* other) override
    {
        if (!other)
            return E_POINTER;
        Desc theirs;
        CComBSTR name;
        CY size;
        VARIANT_BOOL italic = 0, underline = 0, strike = 0;
        other->get_Name(&name);
        other->get_Size(&size);
        other->get_Weight(&theirs.weight);
        other->get_Charset(&theirs.charset);
        other->get_Italic(&italic);
        other->get_Underline(&underline);
        other->get_Strikethrough(&strike);
        theirs.name = name.ToQString();
        theirs.size = size.int64;
        theirs.italic = italic != 0;
        theirs.underline = underline != 0;
        theirs.strikethrough = strike != 0;
        return theirs == desc ? S_OK : S_FALSE;
    }

private:
    static HRESULT Flag(bool v, VARIANT_BOOL* p)
    {
        return p ? (*p = v ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_POINTER;
    }
};

constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT;
// A getter and its setter share a dispid and are told apart by the property flag. VT_BOOL is named
// for the flag getters because VARIANT_BOOL is a short, the same C++ type that Weight and Charset
// return. Dispid 0 makes Name the default property.
const vt::DispMember<OleFont> kFontMembers[] = {
    {0, u"Name", kGet, vt::DispFn<&IFont::get_Name>},
    {0, u"Name", kPut, vt::DispFn<&IFont::put_Name>},
    {3, u"Bold", kGet, vt::DispFn<&IFont::get_Bold, VT_BOOL>},
    {3, u"Bold", kPut, vt::DispFn<&IFont::put_Bold>},
    {4, u"Italic", kGet, vt::DispFn<&IFont::get_Italic, VT_BOOL>},
    {4, u"Italic", kPut, vt::DispFn<&IFont::put_Italic>},
    {5, u"Underline", kGet, vt::DispFn<&IFont::get_Underline, VT_BOOL>},
    {5, u"Underline", kPut, vt::DispFn<&IFont::put_Underline>},
    {6, u"Strikethrough", kGet, vt::DispFn<&IFont::get_Strikethrough, VT_BOOL>},
    {6, u"Strikethrough", kPut, vt::DispFn<&IFont::put_Strikethrough>},
    {7, u"Weight", kGet, vt::DispFn<&IFont::get_Weight>},
    {7, u"Weight", kPut, vt::DispFn<&IFont::put_Weight>},
    {8, u"Charset", kGet, vt::DispFn<&IFont::get_Charset>},
    {8, u"Charset", kPut, vt::DispFn<&IFont::put_Charset>},
};

} // namespace

// Defined down here because it needs the member table, which in turn needs the complete class.
const vt::DispatchTable<OleFont> OleFont::kDispatchTable{kFontMembers, {}, u"StdFont"};

HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!desc)
        return E_POINTER;
    CComObject<OleFont>* font = nullptr;
    if (const HRESULT hr = CComObject<OleFont>::CreateInstance(&font); FAILED(hr))
        return hr;
    // Takes the first reference, so the font is freed on return if the QueryInterface below fails.
    // The cast picks one base, as OleFont reaches IUnknown through both of its interfaces.
    CComPtr<IUnknown> hold(static_cast<IFont*>(font));
    font->desc.name = vt::FromBstr(desc->lpstrName);
    // Unlike put_Size, a negative size does not fail here but becomes 0.
    font->desc.size = desc->cySize.int64 < 0 ? 0 : desc->cySize.int64;
    font->desc.weight = desc->sWeight;
    font->desc.charset = desc->sCharset;
    font->desc.italic = desc->fItalic != 0;
    font->desc.underline = desc->fUnderline != 0;
    font->desc.strikethrough = desc->fStrikethrough != 0;
    return hold->QueryInterface(riid, ppv);
}
