// Ids of the SDK definitions: every interface, class, type library and stream format id is used
// once, and every ProgID names exactly one class of the class list.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <QString>

#include "platform/com/activation.h"
#include "tarnix/tarnix.h"

namespace {

// Everything listed is an interface of our COM layer, and event interfaces are dispatch only.
#define TNX_CHECK_INTERFACE(Type, text)                                          \
    static_assert(std::is_base_of_v<IUnknown, Type> && std::is_abstract_v<Type>, \
                  #Type " is listed as an interface but is none");
TNX_ALL_INTERFACES(TNX_CHECK_INTERFACE)
#undef TNX_CHECK_INTERFACE

// The viewer's recorder adapters name the family D types through their own namespace.
static_assert(std::is_same_v<TavikD::_IArchiveWriterEvents, TavikADirect::_IArchiveWriterEvents>);
static_assert(std::is_same_v<TavikD::IDeviceDirectControl, TavikADirect::IDeviceDirectControl>);
static_assert(TavikD::VXLSuccess == 1 && TavikB::awsCompleted == TavikADirect::awsCompleted);

std::string Text(std::u16string_view s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

struct IdEntry {
    std::string name;
    std::string text;
    GUID id;
};

std::vector<IdEntry> AllIds()
{
    std::vector<IdEntry> ids;
#define TNX_ADD_INTERFACE(Type, text) ids.push_back({#Type, text, vt::uuidof<Type>()});
#define TNX_ADD_CLASS(Name, text) ids.push_back({"class TNX::" #Name, text, TNX::CLSID_##Name});
#define TNX_ADD_LIBRARY(Name, text) ids.push_back({"library TNX::" #Name, text, TNX::LIBID_##Name});
#define TNX_ADD_FORMAT(Name, text) ids.push_back({"format TNX::" #Name, text, TNX::Name});
    TNX_ALL_INTERFACES(TNX_ADD_INTERFACE)
    TNX_CLASSES(TNX_ADD_CLASS)
    TNX_LIBRARIES(TNX_ADD_LIBRARY)
    TNX_STREAM_FORMATS(TNX_ADD_FORMAT)
#undef TNX_ADD_INTERFACE
#undef TNX_ADD_CLASS
#undef TNX_ADD_LIBRARY
#undef TNX_ADD_FORMAT
    return ids;
}

TEST(TarnixIds, NoIdIsUsedTwice)
{
    std::map<GUID, std::vector<std::string>> users;
    // The platform's own interfaces count too: an SDK id copied from one of them is a fault.
    users[vt::uuidof<IUnknown>()].push_back("IUnknown");
    users[vt::uuidof<IDispatch>()].push_back("IDispatch");
    users[vt::uuidof<IClassFactory>()].push_back("IClassFactory");
    users[vt::uuidof<ITypeInfo>()].push_back("ITypeInfo");
    users[GUID_NULL].push_back("GUID_NULL");
    for (const IdEntry& e : AllIds())
        users[e.id].push_back(e.name);

    for (const auto& [id, names] : users) {
        std::string joined;
        for (const std::string& n : names)
            joined += " " + n;
        EXPECT_EQ(names.size(), 1u) << vt::FormatGuid(id) << " is used by" << joined;
    }
}

TEST(TarnixIds, EveryIdIsWrittenInTheCanonicalForm)
{
    // Upper case in braces, as the tree is searched for ids in this form.
    for (const IdEntry& e : AllIds())
        EXPECT_EQ(e.text, vt::FormatGuid(e.id)) << e.name;
}

TEST(TarnixIds, TheTableHoldsEveryKindOfId)
{
    // Guards the table above: an expansion that went empty would make the other tests vacuous.
    std::map<std::string, int> kinds;
    for (const IdEntry& e : AllIds()) {
        const auto blank = e.name.find(' ');
        ++kinds[blank == std::string::npos ? "interface" : e.name.substr(0, blank)];
    }
    for (const char* kind : {"interface", "class", "library", "format"})
        EXPECT_GT(kinds[kind], 0) << kind;
}

std::set<GUID> ClassIds()
{
    std::set<GUID> ids;
#define TNX_ADD_CLASS(Name, text) ids.insert(TNX::CLSID_##Name);
    TNX_CLASSES(TNX_ADD_CLASS)
#undef TNX_ADD_CLASS
    return ids;
}

TEST(TarnixProgIds, EveryProgIdIsListedOnceIgnoringCase)
{
    // Registry keys compare without case: two spellings of one ProgID would be one key.
    std::map<QString, int> seen;
    for (const TNX::ProgIdEntry& e : TNX::kProgIds)
        ++seen[QString::fromStdString(Text(e.progId)).toLower()];
    for (const auto& [progId, count] : seen)
        EXPECT_EQ(count, 1) << progId.toStdString();
}

TEST(TarnixProgIds, EveryProgIdNamesAListedClass)
{
    const std::set<GUID> classes = ClassIds();
    for (const TNX::ProgIdEntry& e : TNX::kProgIds)
        EXPECT_TRUE(classes.count(e.clsid)) << Text(e.progId);
}

TEST(TarnixProgIds, VersionedAndIndependentProgIdsNameTheSameClass)
{
    for (const TNX::ProgIdEntry& versioned : TNX::kProgIds) {
        const std::u16string_view p = versioned.progId;
        const auto dot = p.rfind(u'.');
        if (dot == std::u16string_view::npos || dot + 1 >= p.size() ||
            !std::all_of(p.begin() + dot + 1, p.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
            continue;
        const auto independent = std::find_if(std::begin(TNX::kProgIds), std::end(TNX::kProgIds),
                                              [&](const TNX::ProgIdEntry& e) { return e.progId == p.substr(0, dot); });
        ASSERT_NE(independent, std::end(TNX::kProgIds)) << "no independent ProgID for a versioned one";
        EXPECT_EQ(independent->clsid, versioned.clsid);
    }
}

// The constants the program uses resolve through the table to the class they are named after.
TEST(TarnixProgIds, ProgIdConstantsResolveToTheirClass)
{
    struct Case {
        std::u16string_view progId;
        CLSID clsid;
    };
    const Case cases[] = {
        {TNX::PROGID_DeviceConnector, TNX::CLSID_DeviceConnector},
        {TNX::PROGID_HeskDeviceProxy, TNX::CLSID_HeskDeviceProxy},
        {TNX::PROGID_FenwoDeviceProxy, TNX::CLSID_FenwoDeviceProxy},
        {TNX::PROGID_TavikADeviceProxy, TNX::CLSID_TavikADeviceProxy},
        {TNX::PROGID_TavikBDeviceProxy, TNX::CLSID_TavikBDeviceProxy},
        {TNX::PROGID_TavikEDeviceProxy, TNX::CLSID_TavikEDeviceProxy},
        {TNX::PROGID_KeltaDeviceProxy, TNX::CLSID_KeltaDeviceProxy},
        {TNX::PROGID_TavikAFileDeviceProxy, TNX::CLSID_TavikAFileDeviceProxy},
        {TNX::PROGID_KeltaDataStream, TNX::CLSID_KeltaDataStream},
    };
    for (const Case& c : cases) {
        int found = 0;
        for (const TNX::ProgIdEntry& e : TNX::kProgIds) {
            if (e.progId != c.progId)
                continue;
            ++found;
            EXPECT_EQ(e.clsid, c.clsid) << Text(c.progId);
        }
        EXPECT_EQ(found, 1) << Text(c.progId);
    }
}

TEST(TarnixProgIds, PluginCoresAreSeparateClassesWithoutProgIds)
{
    // The connector creates a plug-in's core from the DeviceProxies value by class id and its
    // proxies by the ProgID; the two must be different classes.
    const std::set<GUID> classes = ClassIds();
    ASSERT_GT(std::size(TNX::kDeviceProxyPlugins), 0u);
    for (const TNX::ProgIdEntry& plugin : TNX::kDeviceProxyPlugins) {
        const std::string name = Text(plugin.progId);
        EXPECT_TRUE(classes.count(plugin.clsid)) << name;
        const auto proxy = std::find_if(std::begin(TNX::kProgIds), std::end(TNX::kProgIds),
                                        [&](const TNX::ProgIdEntry& e) { return e.progId == plugin.progId; });
        ASSERT_NE(proxy, std::end(TNX::kProgIds)) << name << " has no proxy class";
        EXPECT_NE(proxy->clsid, plugin.clsid) << name;
        for (const TNX::ProgIdEntry& e : TNX::kProgIds)
            EXPECT_NE(e.clsid, plugin.clsid) << name << ": the core has a ProgID";
    }
}

} // namespace
