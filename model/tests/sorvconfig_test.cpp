#include <gtest/gtest.h>

#include "model/sorvconfig.h"

using namespace Qt::StringLiterals;

namespace {

using Sorv::DeviceList;

std::unique_ptr<DeviceList> Read(const QString& devicesPart, bool* ok = nullptr)
{
    std::unique_ptr<DeviceList> list;
    const bool result = Sorv::ParseConfiguration(u"<system>"_s + devicesPart + u"</system>"_s, {nullptr, &list});
    if (ok)
        *ok = result;
    return list;
}

TEST(SorvConfigTest, ReadsDevicesCamerasAndControllers)
{
    bool ok = false;
    const auto list = Read(uR"(<users><devices><device id="hidden"/></devices></users>
<devices>
 <device id="A1" priv="5"><mac>00:1A:2B:3C:4D:5E</mac><url>vorpp://10.1.1.1</url><name>Gate</name>
  <type>TX-40</type><group>North|Yard</group><recmanagement>on</recmanagement><extra><name>no</name></extra>
  <camera id="1" priv="2" trackid="3" trackid2="4"><name>Door</name><coder>2</coder><configured>0</configured>
   <controller><model>PT-9</model></controller></camera>
  <camera id="2"><coder>abc</coder><controller><model>PT-9</model>
   <parameter name="pan" unit="deg">10</parameter><parameter name="tilt">5</parameter></controller></camera>
  <camera><name>without id</name></camera>
 </device>
 <device id="Encoder-7"/>
</devices>)"_s,
                           &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const Sorv::tagDeviceData& a = *list->at(0);
    EXPECT_EQ(a.id, u"A1"_s);
    EXPECT_EQ(a.mac, u"00:1a:2b:3c:4d:5e"_s);
    EXPECT_EQ(a.url, u"vorpp://10.1.1.1"_s);
    EXPECT_EQ(a.name, u"Gate"_s);
    EXPECT_EQ(a.type, u"TX-40"_s);
    EXPECT_EQ(a.group, u"North|Yard"_s);
    ASSERT_EQ(a.cameras.size(), 2u);
    EXPECT_EQ(a.cameras[0].id, 1);
    EXPECT_EQ(a.cameras[0].name, u"Door"_s);
    EXPECT_EQ(a.cameras[0].coder, 2);
    EXPECT_EQ(a.cameras[0].configured, 0);
    ASSERT_TRUE(a.cameras[0].controller);
    EXPECT_EQ(a.cameras[0].controller->first, u"PT-9"_s);
    EXPECT_EQ(a.cameras[0].controller->second, QString());
    EXPECT_EQ(a.cameras[1].coder, 0);
    EXPECT_EQ(a.cameras[1].configured, 1);
    ASSERT_TRUE(a.cameras[1].controller);
    EXPECT_EQ(
        a.cameras[1].controller->second,
        u"<config><parameter name='pan' unit='deg'>10</parameter><parameter name='tilt'>5</parameter></config>"_s);
    const Sorv::tagDeviceData& b = *list->at(1);
    EXPECT_EQ(b.mac, u"encoder-7"_s);
    EXPECT_TRUE(b.cameras.empty());
    EXPECT_EQ(b.value, 0);
}

// The manager's values are outside input: whatever they hold, the rebuilt configuration stays
// one well-formed element per parameter with the values as they were.
TEST(SorvConfigTest, ParameterValuesAreEscapedWhenRebuilt)
{
    const auto list = Read(uR"(<devices><device id="d"><camera id="1"><controller><model>M</model>
<parameter q="a'b&quot;&lt;/parameter&gt;&amp;">x&lt;y&gt;&amp;z</parameter></controller></camera></device></devices>)"_s);
    ASSERT_TRUE(list && list->size() == 1 && list->at(0)->cameras.size() == 1);
    const QString config = list->at(0)->cameras[0].controller->second;
    EXPECT_EQ(config,
              u"<config><parameter q='a&apos;b&quot;&lt;/parameter&gt;&amp;'>x&lt;y&gt;&amp;z</parameter></config>"_s);
}

TEST(SorvConfigTest, DevicesOfADocumentCutShortAreKept)
{
    bool ok = true;
    const auto list = Read(u"<devices><device id=\"one\"/><device id=\"two\"><camera id=\"1\">"_s, &ok);
    EXPECT_FALSE(ok);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0)->id, u"one"_s);
}

TEST(SorvConfigTest, DeclarationsAreStrippedSoPartsCanBeWrapped)
{
    struct Case {
        QString part;
        QString stripped;
    };
    const Case cases[] = {
        {u"<?xml version=\"1.0\"?>\n<devices/>"_s, u"\n<devices/>"_s},
        {QString(QChar(0xFEFF)) + u"<?xml version='1.0' encoding='UTF-8'?><devices/>"_s, u"<devices/>"_s},
        {u"<devices/>"_s, u"<devices/>"_s},
        {u"<?xml-stylesheet href='a'?><devices/>"_s, u"<?xml-stylesheet href='a'?><devices/>"_s},
        {u"<!DOCTYPE devices><devices/>"_s, u"<!DOCTYPE devices><devices/>"_s},
        {u"<?xml version='1.0'"_s, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sorv::StripDeclarations(c.part), c.stripped) << c.part.toStdString();
    std::unique_ptr<DeviceList> list;
    EXPECT_TRUE(Sorv::ParseConfiguration(
        u"<system>"_s + Sorv::StripDeclarations(u"<?xml version=\"1.0\"?><devices><device id=\"x\"/></devices>"_s) +
            u"</system>"_s,
        {nullptr, &list}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

} // namespace
