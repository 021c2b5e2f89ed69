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

class Recording : public XmlLangElement {
public:
    Recording(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, target)
    {
        static const ElementEntry kElements[] = {
            {u"device", &Make},
            {u"silent", nullptr},
            {nullptr, nullptr},
        };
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
