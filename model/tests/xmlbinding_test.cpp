/*
 * Checks an XML reader that picks handlers from tables of element and attribute names, by logging
 * the calls in order. The first suite compares the full call sequence of small documents. The
 * second builds documents at and beyond the limits on depth and attributes and expects a refused
 * one to reach no handler. The last two tests cover UTF-16 bytes and an element driven by a bare
 * reader, without the root's checks in front of it.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QXmlStreamReader>

#include "model/xmlbinding.h"

using namespace Qt::StringLiterals;

namespace {

// Records every call an element gets, as "<name", "@attr=value", "#text" and ">name".
struct Log {
    QStringList calls;
};

// Lists itself as the factory for nested devices, and the target is the shared Log, so the calls
// of different levels end up in one sequence.
class Recording : public XmlLangElement {
public:
    Recording(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, target)
    {
        // The tables are static because the base class keeps bare pointers to them after the
        // constructor returns. A row with a null name ends a table; a null factory or handler
        // marks a name that is known but ignored.
        static const ElementEntry kElements[] = {
            {u"device", &Make},
            {u"silent", nullptr},
            {nullptr, nullptr},
        };
        // The handler for id writes "id:" instead of "@", so the log tells a table hit from the
        // fallback to Attribute.
        static const AttributeEntry kAttributes[] = {
            {u"id", [](void* t, const QString& v) { static_cast<Log*>(t)->calls << u"id:"_s + v; }},
            {u"ignored", nullptr},
            {nullptr, nullptr},
        };
        m_pElements = kElements;
        m_pAttributes = kAttributes;
    }
    static XmlLangElement* Make(QXmlStreamReader* reader, void* target) { return new Recording(reader, target); }

    void BeginElement() override { log() << u"<"_s + LocalName(); }
    void Attribute(const QString& name, const QString& value) override { log() << u"@"_s + name + u"="_s + value; }
    void EndElement() override { log() << u">"_s + LocalName(); }
    void SetText(const QString& text) override { log() << u"#"_s + text; }

private:
    QStringList& log() { return static_cast<Log*>(m_pTarget)->calls; }
};

class Root : public XmlLangRoot {
public:
    // No reader exists yet; the document arrives later through ParseString or Parse. The root
    // overrides no handler, so the outer element leaves no entry in the log.
    explicit Root(Log* log) : XmlLangRoot(nullptr, log)
    {
        static const ElementEntry kElements[] = {{u"device", &Recording::Make}, {nullptr, nullptr}};
        m_pElements = kElements;
    }
};

struct Case {
    const char* name;
    const char16_t* document;
    bool result;
    // Compared even when the result is false, since calls made before a failure are not taken
    // back.
    QStringList calls;
};

class XmlBindingTest : public testing::TestWithParam<Case> {};

TEST_P(XmlBindingTest, CallsTheHandlersOfTheTablesOnly)
{
    const Case& c = GetParam();
    Log log;
    Root root(&log);
    EXPECT_EQ(root.ParseString(QStringView(c.document)), c.result);
    EXPECT_EQ(log.calls, c.calls);
}

// A skipped element hides its whole subtree, so the device with id 1 inside "other" is not logged.
// In the text case the nested device splits the text into two calls, the leading line break stays
// part of the first, and the CDATA section yields no call. In the document cut short, the second
// device has its start and its id but no end entry.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlBindingTest,
    testing::Values(
        Case{"UnknownSubtreeIsSkippedWithTheKnownNamesInside",
             u"<r><other><device id='1'>x</device></other><device id='2'/></r>",
             true,
             {u"<device"_s, u"id:2"_s, u">device"_s}},
        Case{"ListedWithoutFactoryIsReadAndIgnored",
             u"<r><device><silent a='1'><device/>t</silent></device></r>",
             true,
             {u"<device"_s, u">device"_s}},
        Case{"NamesMatchCaseSensitively",
             u"<r><Device id='1'/><device ID='2' Id='3'/></r>",
             true,
             {u"<device"_s, u"@ID=2"_s, u"@Id=3"_s, u">device"_s}},
        Case{"EmptyElementGetsAttributesAndEndButNoText",
             u"<r><device id='7' ignored='x' k='v'/></r>",
             true,
             {u"<device"_s, u"id:7"_s, u"@k=v"_s, u">device"_s}},
        Case{"TextNodesAndEntitiesReachSetTextBlanksDoNot",
             u"<r><device>\n  a&amp;b<device/>c<![CDATA[d]]></device></r>",
             true,
             {u"<device"_s, u"#\n  a&b"_s, u"<device"_s, u">device"_s, u"#c"_s, u">device"_s}},
        Case{"DocumentTypeDeclarationIsRefused", u"<!DOCTYPE r [<!ENTITY e 'x'>]><r><device id='&e;'/></r>", false, {}},
        Case{"NoRootElementFails", u"   ", false, {}},
        Case{"CutShortFailsButKeepsWhatWasRead",
             u"<r><device id='1'/><device id='2'><dev",
             false,
             {u"<device"_s, u"id:1"_s, u">device"_s, u"<device"_s, u"id:2"_s}}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

} // namespace

namespace {

// The enclosing r is a level too, so Nested(127) is 128 elements deep and Nested(128) is 129.
QString Nested(int depth, const QString& inner = {})
{
    QString doc;
    // A level takes 8 characters to open and 9 to close, so 20 leaves room and a million levels do
    // not reallocate step by step.
    doc.reserve(depth * 20);
    for (int i = 0; i < depth; ++i)
        doc += u"<device>"_s;
    doc += inner;
    for (int i = 0; i < depth; ++i)
        doc += u"</device>"_s;
    return u"<r>"_s + doc + u"</r>"_s;
}

// The names are numbered because XML forbids repeating an attribute in one element; duplicates
// would fail for a reason other than the limit.
QString WithAttributes(int count, const QString& extra = {})
{
    QString doc = u"<r><device"_s;
    for (int i = 0; i < count; ++i)
        doc += u" a"_s + QString::number(i) + u"='1'"_s;
    return doc + extra + u"/></r>"_s;
}

struct Shape {
    const char* name;
    QString document;
    bool accepted;
};

class XmlShapeTest : public testing::TestWithParam<Shape> {};

// A configuration comes from the network: nesting, attributes and size beyond any real one are
// refused before they can exhaust the stack or the time, and whatever is inside quotes, comments
// and CDATA is text, not markup.
TEST_P(XmlShapeTest, BeyondARealConfigurationIsRefused)
{
    const Shape& c = GetParam();
    Log log;
    Root root(&log);
    // The same document goes in as UTF-16 text and as UTF-8 bytes, so both entry points must agree
    // on the limits.
    EXPECT_EQ(root.ParseString(c.document), c.accepted);
    EXPECT_EQ(root.Parse(c.document.toUtf8()), c.accepted);
    if (!c.accepted) {
        // An empty log shows that the refusal comes before the first handler. A limit met during
        // reading would leave the outer devices logged.
        EXPECT_TRUE(log.calls.isEmpty());
    }
}

// The 5000 siblings carry 5000 attributes together and pass, so the attribute limit counts per
// element. In the last case the device has 1020 + 2 = 1022 attributes, within 1024; counting the
// equals signs inside the quotes as well would give 1030 and refuse it.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlShapeTest,
    testing::Values(Shape{"DepthOfTheLimit", Nested(127), true}, Shape{"DeeperThanTheLimit", Nested(128), false},
                    Shape{"AMillionLevels", Nested(1'000'000), false},
                    Shape{"SelfClosedSiblingsAreNoDepth",
                          u"<r>"_s + QString(u"<device id='1'/>"_s).repeated(5000) + u"</r>"_s, true},
                    Shape{"AttributesOfTheLimit", WithAttributes(1024), true},
                    Shape{"MoreAttributesThanTheLimit", WithAttributes(1025), false},
                    Shape{"TwoHundredThousandAttributes", WithAttributes(200'000), false},
                    Shape{"SignsInQuotesCommentsAndCdataAreText",
                          WithAttributes(1020, u" v='=======>' w=\"a=b'c\""_s)
                              .replace(u"<r>"_s, u"<r><!-- = = = < > --><![CDATA[<a b=c>]]><?pi x=y?>"_s),
                          true}),
    [](const testing::TestParamInfo<Shape>& p) { return std::string(p.param.name); });

TEST(XmlBinding, AWideDocumentIsScannedAsText)
{
    // In UTF-16 markup characters are not single bytes: U+3D3C is the bytes "<=" or "=<", which a
    // byte scan would take for a tag full of attributes.
    const auto wide = [](const QString& doc, bool little) {
        // The byte order mark comes first, FF FE for little endian and FE FF for big endian, and
        // tells the parser how to pair the bytes.
        QByteArray bytes = little ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (const QChar c : doc) {
            const char lo = static_cast<char>(c.unicode() & 0xFF), hi = static_cast<char>(c.unicode() >> 8);
            bytes.append(little ? lo : hi).append(little ? hi : lo);
        }
        return bytes;
    };
    // At 2000 characters, a byte scan that took each for an attribute would pass the limit of
    // 1024.
    const QString text = u"<r><device>"_s + QString(2000, QChar(0x3D3C)) + u"</device></r>"_s;
    for (const bool little : {true, false}) {
        Log log;
        Root root(&log);
        EXPECT_TRUE(root.Parse(wide(text, little))) << little;
        EXPECT_EQ(log.calls, (QStringList{u"<device"_s, u"#"_s + QString(2000, QChar(0x3D3C)), u">device"_s}));
        Log refused;
        Root other(&refused);
        // The limit still holds in UTF-16, so the scan reads the wide text rather than skipping
        // it.
        EXPECT_FALSE(other.Parse(wide(WithAttributes(1025), little))) << little;
    }
}

TEST(XmlBinding, AReaderHandedInDirectlyStopsAtTheDepthLimit)
{
    const QString doc = Nested(100'000);
    QXmlStreamReader reader(doc);
    // ReadElement works on the element the reader stands on, so the reader is first moved to r.
    while (!reader.isStartElement() && !reader.atEnd())
        reader.readNext();
    Log log;
    Recording top(&reader, &log);
    top.ReadElement();
    EXPECT_TRUE(reader.hasError());
    // Each opened level logs at least one entry, so fewer than 1000 entries for 100,000 levels
    // mean that the recursion stopped early.
    EXPECT_LT(log.calls.size(), 1000);
}

} // namespace
