// The control's properties saved as bytes, in a stream or in a storage, and the Font property.
#include "fixture.h"

#include <functional>

namespace branwel::testing {
namespace {

// What a host can read back of the persisted properties.
struct Persisted {
    OLE_COLOR back = 0, border = 0;
    LONG style = 0, width = 0;
    VARIANT_BOOL enabled = 0;
    QString face;
    CY size;
    short weight = 0;
    bool italic = false;

    // Every value goes through the control's public getters, so two controls can be compared
    // without knowing how either stores its state. Without a font the face stays empty, the weight
    // 0 and italic false, which is how a test sees that a font is gone.
    static Persisted Of(IBranwelCtrl* ctrl)
    {
        Persisted p;
        ctrl->get_BackColor(&p.back);
        ctrl->get_BorderColor(&p.border);
        ctrl->get_BorderStyle(&p.style);
        ctrl->get_BorderWidth(&p.width);
        ctrl->get_Enabled(&p.enabled);
        CComPtr<IFontDisp> disp;
        ctrl->get_Font(&disp.p);
        CComPtr<IFont> font;
        // The font's attributes are read through IFont, which the font object offers beside its
        // dispatch interface. The null check covers a control that holds no font.
        if (disp && SUCCEEDED(disp->QueryInterface(&font.p))) {
            CComBSTR name;
            font->get_Name(&name);
            p.face = name.ToQString();
            font->get_Size(&p.size);
            font->get_Weight(&p.weight);
            VARIANT_BOOL italic = 0;
            font->get_Italic(&italic);
            // VARIANT_BOOL true is -1, not 1, so the value is tested against 0.
            p.italic = italic != 0;
        }
        return p;
    }
    // Fonts are compared by their attributes and not by pointer, since a load may build a new font
    // object that equals the saved one.
    bool operator==(const Persisted& o) const
    {
        return back == o.back && border == o.border && style == o.style && width == o.width && enabled == o.enabled &&
               face == o.face && size.int64 == o.size.int64 && weight == o.weight && italic == o.italic;
    }
};

// The size is a CY, which counts in ten-thousandths: 95000 stands for 9.5 points and 120000 for
// 12.
CComPtr<IFontDisp> MakeFont(const char16_t* face, LONGLONG size, short weight, bool italic)
{
    FONTDESC d;
    CComBSTR name(QString::fromUtf16(face));
    // The descriptor only points at the text, so name has to live until the font has been created.
    d.lpstrName = name;
    d.cySize.int64 = size;
    d.sWeight = weight;
    d.fItalic = italic;
    CComPtr<IFontDisp> font;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(OleCreateFontIndirect(&d, vt::uuidof<IFontDisp>(), reinterpret_cast<void**>(&font.p)), S_OK);
    return font;
}

// The puts also leave the control dirty, which the round trip test relies on before it saves.
CComPtr<IBranwelCtrl> Configured()
{
    auto ctrl = MakeControl();
    ctrl->put_BackColor(0x112233);
    ctrl->put_BorderColor(0x445566);
    ctrl->put_BorderStyle(0);
    ctrl->put_BorderWidth(-3); // kept bit for bit, as the bag keeps it
    ctrl->put_Enabled(VARIANT_FALSE);
    ctrl->putref_Font(MakeFont(u"Tahoma", 95000, 700, true));
    return ctrl;
}

// The returned pointer owns the reference that QueryInterface added. As a temporary it lasts to
// the end of the full expression, long enough for a call such as As<I>(x)->Save(...).
template <class I> CComPtr<I> As(IUnknown* u)
{
    CComPtr<I> p;
    EXPECT_EQ(u->QueryInterface(&p.p), S_OK);
    return p;
}

// One round trip through a medium. The name becomes the suffix of the test's name, so it must be
// unique and made of letters and digits.
struct Way {
    const char* name;
    const char* face; // of the font that comes back; empty for none
    // Saves from into a medium and loads it into to; the results of both.
    std::function<std::pair<HRESULT, HRESULT>(IBranwelCtrl* from, IBranwelCtrl* to)> run;
};

class BranwelSavedAsBytes : public ::testing::TestWithParam<Way> {};

TEST_P(BranwelSavedAsBytes, PropertiesAndFontComeBack)
{
    auto from = Configured();
    auto to = MakeControl();
    // Guards against an empty success: if a new control already equalled the configured one, a
    // load that did nothing would pass.
    ASSERT_FALSE(Persisted::Of(to) == Persisted::Of(from));
    // The dirty mark is read through this interface for the storage way too, so a save through
    // IPersistStorage has to clear the same mark.
    auto stream = As<IPersistStreamInit>(from);
    EXPECT_EQ(stream->IsDirty(), S_OK);
    const auto [saved, loaded] = GetParam().run(from, to);
    ASSERT_EQ(saved, S_OK);
    ASSERT_EQ(loaded, S_OK);
    EXPECT_EQ(stream->IsDirty(), S_FALSE) << "saving cleared the dirty mark";
    const Persisted got = Persisted::Of(to);
    EXPECT_EQ(got.face, GetParam().face);
    // Checked against the literal as well: had the setter changed -3, both controls would hold the
    // changed value and the comparison below would still pass.
    EXPECT_EQ(got.width, -3);
    // The source is read only now, after run, because the way without a font takes the font away
    // from it first.
    EXPECT_TRUE(got == Persisted::Of(from));
    EXPECT_EQ(As<IPersistStreamInit>(to)->IsDirty(), S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Ways, BranwelSavedAsBytes,
                         ::testing::Values(Way{"stream", "Tahoma",
                                               [](IBranwelCtrl* from, IBranwelCtrl* to) {
                                                   CComPtr<IStream> s;
                                                   vt::CreateMemoryStream({}, &s.p);
                                                   const HRESULT saved = As<IPersistStreamInit>(from)->Save(s, TRUE);
                                                   // Saving leaves the position behind the last byte
                                                   // written, and Load reads from the current position,
                                                   // so the stream is rewound first.
                                                   s->Seek(0, STREAM_SEEK_SET, nullptr);
                                                   return std::pair{saved, As<IPersistStreamInit>(to)->Load(s)};
                                               }},
                                           Way{"storage", "Tahoma",
                                               [](IBranwelCtrl* from, IBranwelCtrl* to) {
                                                   // No rewinding is needed here, since the data is
                                                   // found by its name in the storage.
                                                   CComPtr<IStorage> st;
                                                   vt::CreateMemoryStorage(&st.p);
                                                   const HRESULT saved = As<IPersistStorage>(from)->Save(st, FALSE);
                                                   // Into a storage the control holds its bytes as the stream
                                                   // "Contents".
                                                   CComPtr<IStream> contents;
                                                   EXPECT_EQ(
                                                       st->OpenStream(u"Contents", nullptr, STGM_READ, 0, &contents.p),
                                                       S_OK);
                                                   return std::pair{saved, As<IPersistStorage>(to)->Load(st)};
                                               }},
                                           Way{"streamWithoutFont", "",
                                               [](IBranwelCtrl* from, IBranwelCtrl* to) {
                                                   from->putref_Font(nullptr);
                                                   // The target starts with a font of its own, so the
                                                   // load has to remove it. A load that merely skipped
                                                   // a missing font would leave Arial and fail the
                                                   // check of the face.
                                                   to->putref_Font(MakeFont(u"Arial", 10000, 400, false));
                                                   CComPtr<IStream> s;
                                                   vt::CreateMemoryStream({}, &s.p);
                                                   const HRESULT saved = As<IPersistStreamInit>(from)->Save(s, TRUE);
                                                   s->Seek(0, STREAM_SEEK_SET, nullptr);
                                                   return std::pair{saved, As<IPersistStreamInit>(to)->Load(s)};
                                               }}),
                         [](const auto& param) { return std::string(param.param.name); });

// Bytes cut short anywhere, of another version, with a wrong type or an absurd name length are
// refused, and the control keeps every property as it was.
TEST(BranwelSavedAsBytes, DamagedBytesChangeNothing)
{
    auto from = Configured();
    CComPtr<IStream> s;
    vt::CreateMemoryStream({}, &s.p);
    ULONGLONG size = 0;
    ASSERT_EQ(As<IPersistStreamInit>(from)->GetSizeMax(&size), S_OK);
    ASSERT_EQ(As<IPersistStreamInit>(from)->Save(s, TRUE), S_OK);
    const std::vector<std::uint8_t> good = vt::ReadWholeStream(s);
    // The size announced before saving must be the exact number of bytes, not just an upper bound.
    EXPECT_EQ(size, good.size());

    auto to = MakeControl();
    // Background and font differ from those in the saved bytes, so a load that applies some
    // properties before it fails shows up in the comparison.
    to->put_BackColor(0xABCDEF);
    to->putref_Font(MakeFont(u"Arial", 10000, 400, false));
    const Persisted before = Persisted::Of(to);
    // Takes its bytes by value, so each call damages and gives away its own copy. The same target
    // serves every call, so a change let through by one load also fails the later ones.
    const auto refused = [&](std::vector<std::uint8_t> bytes) {
        CComPtr<IStream> bad;
        vt::CreateMemoryStream(std::move(bytes), &bad.p);
        const HRESULT hr = As<IPersistStreamInit>(to)->Load(bad);
        return FAILED(hr) && Persisted::Of(to) == before;
    };
    // Runs from the empty stream up to one byte short of the whole.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_TRUE(refused({good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)})) << "cut at " << n;
    auto version = good;
    // This byte lies in the four bytes that precede the first property.
    version[2] = 2;
    EXPECT_TRUE(refused(version));
    auto type = good;
    type[4] = VT_BSTR; // the first property's type
    EXPECT_TRUE(refused(type));
    // The face name's count follows the properties, VT_DISPATCH and the font's byte.
    const size_t count = 4 + (2 + 4) * 2 + (2 + 2) + (2 + 4) * 4 + (2 + 2) + (2 + 4) + 2 + 1;
    // The sum above is 57: the four leading bytes, then a two-byte type with a two- or four-byte
    // value for each property. The check stops the test if the layout moves, before the wrong byte
    // is damaged below.
    ASSERT_EQ(good[count], 6u) << "Tahoma";
    auto huge = good;
    // The highest byte of the little-endian count: 6 becomes 0x7F000006, over two billion
    // characters.
    huge[count + 3] = 0x7F;
    EXPECT_TRUE(refused(huge));
    EXPECT_EQ(As<IPersistStreamInit>(to)->Load(nullptr), E_POINTER);

    CComPtr<IStorage> empty;
    vt::CreateMemoryStorage(&empty.p);
    // An empty storage has no "Contents" stream, and that error reaches the caller.
    EXPECT_EQ(As<IPersistStorage>(to)->Load(empty), STG_E_FILENOTFOUND);
    EXPECT_TRUE(Persisted::Of(to) == before);
}

// The Font property holds the host's object with a reference; the property bag carries it as
// VT_DISPATCH, and a value that is no font leaves the font as it was.
TEST(BranwelFont, HeldAsGivenAndCarriedByTheBag)
{
    auto ctrl = MakeControl();
    CComPtr<IFontDisp> none;
    ASSERT_EQ(ctrl->get_Font(&none.p), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(ctrl->get_Font(nullptr), E_POINTER);
    auto font = MakeFont(u"Verdana", 120000, 400, false);
    ASSERT_EQ(ctrl->putref_Font(font), S_OK);
    CComPtr<IFontDisp> got;
    ASSERT_EQ(ctrl->get_Font(&got.p), S_OK);
    // The same pointer comes back, not a copy, so the change made through font below also reaches
    // the control's font.
    EXPECT_EQ(got.p, font.p);

    // Late binding of the font object: Bold through its dispatch interface moves the weight.
    CComVariant bold(true);
    // A property put must name its single argument DISPID_PROPERTYPUT, hence one argument and one
    // named argument in the structure.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&bold, &named, 1, 1};
    ASSERT_EQ(font->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    short weight = 0;
    As<IFont>(font)->get_Weight(&weight);
    // The font was made with weight 400; bold raises it to 700.
    EXPECT_EQ(weight, 700);

    CComObject<Bag>* bag = nullptr;
    CComObject<Bag>::CreateInstance(&bag);
    // CreateInstance returns an object without a reference. This pointer takes the first one and
    // frees the bag at the end, while bag stays usable for reaching values.
    CComPtr<IPropertyBag> hold(bag);
    ASSERT_EQ(As<IPersistPropertyBag>(ctrl)->Save(bag, TRUE, TRUE), S_OK);
    ASSERT_EQ(bag->values["Font"].vt, VT_DISPATCH);

    auto into = MakeControl();
    ASSERT_EQ(As<IPersistPropertyBag>(into)->Load(bag, nullptr), S_OK);
    CComPtr<IFontDisp> loaded;
    into->get_Font(&loaded.p);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(As<IFont>(loaded)->IsEqual(As<IFont>(font)), S_OK);
    bag->values["Font"] = CComVariant(static_cast<IUnknown*>(ctrl.p)); // an object, but no font
    // Unlike damaged bytes, an unsuitable object in the bag does not fail the load; Verdana
    // remains from the load before.
    ASSERT_EQ(As<IPersistPropertyBag>(into)->Load(bag, nullptr), S_OK);
    EXPECT_EQ(Persisted::Of(into).face, "Verdana");
}

// Records the notifications in the order they arrive, so a test can check both which properties
// were announced and how often.
class PropertySink : public CComObjectRootEx<CComSingleThreadModel>, public IPropertyNotifySink {
public:
    using ComInterfaces = vt::InterfaceMap<IPropertyNotifySink>;
    std::vector<DISPID> changed;
    HRESULT OnChanged(DISPID id) override { return changed.push_back(id), S_OK; }
    // S_OK lets the change go ahead; S_FALSE would refuse it.
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
};

// The border colour, a stock property, tells the host's property sinks that it changed; the
// control's own colours do not.
TEST(BranwelStockProperties, BorderColorTellsPropertySinks)
{
    auto ctrl = MakeControl();
    CComObject<PropertySink>* sink = nullptr;
    CComObject<PropertySink>::CreateInstance(&sink);
    CComPtr<IPropertyNotifySink> hold(sink);
    DWORD cookie = 0;
    ASSERT_EQ(AtlAdvise(ctrl, sink, vt::uuidof<IPropertyNotifySink>(), &cookie), S_OK);
    ctrl->put_BackColor(0x010203);
    ctrl->put_BorderColor(0x445566);
    // -503 is the stock DISPID of the border colour. Comparing the whole list also proves that the
    // BackColor change before it sent nothing.
    EXPECT_EQ(sink->changed, std::vector<DISPID>{-503});
    OLE_COLOR colour = 0;
    ctrl->get_BorderColor(&colour);
    EXPECT_EQ(colour, 0x445566u);
    EXPECT_EQ(As<IPersistStreamInit>(ctrl)->IsDirty(), S_OK);
    // The cookie from AtlAdvise names the connection to end. The change after it must leave the
    // list at one entry.
    AtlUnadvise(ctrl, vt::uuidof<IPropertyNotifySink>(), cookie);
    ctrl->put_BorderColor(0);
    EXPECT_EQ(sink->changed.size(), 1u);
}

} // namespace
} // namespace branwel::testing
