/*
 * Checks activation manifests at two levels. The parser tests pass XML straight to
 * ParseActivationManifest and look at the error text or the resulting classes, without loading a
 * library. The ManifestActivation tests write manifests to a temporary folder, select one with
 * SetActivationManifest and then create a widget or translate ProgIDs through the COM calls. The
 * selected manifest and the loaded servers outlive a single test, so the fixture resets both after
 * each one.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "platform/com/activation.h"
#include "platform/com/manifest.h"
#include "platform/com/ptr.h"
#include "platform/com/tests/activation_support.h"
#include "platform/com/tests/fixture/fixture_iface.h"

using comtest::TempRegistry;

namespace {
const std::filesystem::path kFixture = VT_COM_FIXTURE_LIBRARY;

// One refused input. The name becomes part of the test's name, so it must be unique and fit an
// identifier; error is only a fragment of the expected message, which leaves the rest of the
// wording free.
struct BadManifest {
    const char* name;
    QByteArray xml;
    const char* error;
};

class ManifestSyntax : public ::testing::TestWithParam<BadManifest> {};

TEST_P(ManifestSyntax, RefusedWithReason)
{
    QString error;
    EXPECT_FALSE(vt::ParseActivationManifest(GetParam().xml, "/base", &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().error))) << error.toStdString();
}

// Each entity from b to e repeats the one before it 16 times, so a single &e; stands for 16 * 16 *
// 16 * 16 = 65536 copies of a. The parser has to refuse this small text instead of expanding it
// into a file name.
const QByteArray kEntityBomb = R"(<?xml version="1.0"?>
<!DOCTYPE activation [
 <!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
 <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
 <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
 <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
 <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
]>
<activation><library file="&e;"/></activation>)";

// The two ids of ListedTwice differ only in letter case and sit in different libraries, so
// duplicates must be found by GUID value across the whole manifest. Oversized is one byte above
// the limit, and its blanks would not be XML either, so the expected text shows that the size is
// tested before parsing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestSyntax,
    ::testing::Values(
        BadManifest{"Empty", "", "empty manifest"}, BadManifest{"OtherRoot", "<other/>", "is not <activation>"},
        BadManifest{"UnknownElement", "<activation><lib/></activation>", "unexpected element <lib>"},
        BadManifest{
            "LibraryWithoutFile",
            "<activation><library><class clsid='{19CCEA95-B3F1-4F79-B0C8-6190FD322F17}'/></library></activation>",
            "library without a file"},
        BadManifest{"ClassWithoutId", "<activation><library file='a.so'><class/></library></activation>",
                    "without a valid clsid"},
        BadManifest{"IdWithoutBraces",
                    "<activation><library file='a.so'><class clsid='19CCEA95-B3F1-4F79-B0C8-6190FD322F17'/></library>"
                    "</activation>",
                    "without a valid clsid"},
        BadManifest{
            "ListedTwice",
            "<activation><library file='a.so'><class clsid='{19CCEA95-B3F1-4F79-B0C8-6190FD322F17}'/></library>"
            "<library file='b.so'><class clsid='{19ccea95-b3f1-4f79-b0c8-6190fd322f17}'/></library></activation>",
            "listed twice"},
        BadManifest{"UnknownInLibrary", "<activation><library file='a.so'><thing/></library></activation>",
                    "unexpected element <thing>"},
        BadManifest{"Unterminated", "<activation><library file='a.so'>", "line 1"},
        BadManifest{"TrailingJunk", "<activation/><activation/>", "line 1"},
        BadManifest{"NotXml", "\x01\x02 binary", "line 1"},
        BadManifest{"Oversized", QByteArray(vt::kMaxManifestBytes + 1, ' '), "larger than"},
        BadManifest{"EntityExpansion", kEntityBomb, "line"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Manifest, ReadsLibrariesAndClasses)
{
    // The unknown attribute future must be skipped, unlike an unknown element, which is an error.
    // The second class leaves out its optional attributes, and the third writes its id in lower
    // case.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<activation>
  <!-- the program's own controls -->
  <library file="../lib/libbranwel.so" future="ignored">
    <class clsid="{076AB98A-367D-47D5-98CA-441126982263}" progid="Branwel.BranwelCtrl.1"
           versionIndependentProgid="Branwel.BranwelCtrl" threadingModel="Apartment"/>
    <class clsid="{19CCEA95-B3F1-4F79-B0C8-6190FD322F17}"/>
  </library>
  <library file="/opt/x/libx.so">
    <class clsid="{3ec2c171-c370-4101-9e5f-25cbbc9ab07a}" progid="X.Y"/>
  </library>
</activation>
)";
    QString error;
    const auto m = vt::ParseActivationManifest(xml, "/stage/bin", &error);
    ASSERT_TRUE(m) << error.toStdString();
    ASSERT_EQ(m->classes.size(), 3u);
    const auto& c = m->classes[0];
    EXPECT_EQ(c.clsid, vt::GuidLiteral("{076AB98A-367D-47D5-98CA-441126982263}"));
    EXPECT_EQ(c.progid, QStringLiteral("Branwel.BranwelCtrl.1"));
    EXPECT_EQ(c.versionIndependentProgid, QStringLiteral("Branwel.BranwelCtrl"));
    EXPECT_EQ(c.threadingModel, QStringLiteral("Apartment"));
    // The relative file is resolved against the base folder and normalized: /stage/bin plus
    // ../lib/libbranwel.so gives /stage/lib/libbranwel.so. An absolute file, as in the second
    // library, stays as it is.
    EXPECT_EQ(c.library, std::filesystem::path("/stage/lib/libbranwel.so"));
    EXPECT_EQ(m->classes[1].library, c.library);
    EXPECT_TRUE(m->classes[1].progid.isEmpty());
    EXPECT_EQ(m->classes[2].library, std::filesystem::path("/opt/x/libx.so"));

    // Find and FindProgid return pointers into m->classes, so addresses can be compared; they are
    // good only as long as m is.
    EXPECT_EQ(m->Find(fixture::CLSID_Foreign), &m->classes[2]);
    EXPECT_EQ(m->Find(fixture::CLSID_Listed), nullptr);
    // ProgIDs match without regard to case, by either the versioned or the version-independent
    // name.
    EXPECT_EQ(m->FindProgid(QStringLiteral("branwel.branwelctrl")), &m->classes[0]);
    EXPECT_EQ(m->FindProgid(QStringLiteral("Branwel.BranwelCtrl.1")), &m->classes[0]);
    // The second class has an empty progid, so an empty query must be turned away before it can
    // match that entry.
    EXPECT_EQ(m->FindProgid(QString()), nullptr);
    EXPECT_TRUE(vt::ParseActivationManifest("<activation/>", "/", &error)->classes.empty());
}

// Activation through a manifest only: the registry is empty or wrong.
class ManifestActivation : public ::testing::Test {
protected:
    // The manifest is dropped first, then idle servers are unloaded. A widget still referenced by
    // a test would keep its library loaded and show up in the count.
    void TearDown() override
    {
        vt::SetActivationManifest({});
        CoFreeUnusedLibraries();
        EXPECT_EQ(vt::LoadedServerCount(), 0);
    }

    // The QFile closes when this returns, so the text is on disk before the caller hands the path
    // to SetActivationManifest.
    std::filesystem::path Write(const std::filesystem::path& relative, const QByteArray& xml)
    {
        const auto file = registry_.root() / relative;
        std::filesystem::create_directories(file.parent_path());
        QFile f(QString::fromStdString(file.string()));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(xml);
        return file;
    }

    // The path goes into a single-quoted attribute without escaping, so it must not contain an
    // apostrophe, an ampersand or a less-than sign.
    static QByteArray For(const std::filesystem::path& library)
    {
        return QByteArray("<activation><library file='") + QByteArray::fromStdString(library.string()) +
               "'><class clsid='{19CCEA95-B3F1-4F79-B0C8-6190FD322F17}' progid='Vantrel.TestWidget.1'"
               " versionIndependentProgid='Vantrel.TestWidget'/></library></activation>";
    }

    TempRegistry registry_;
};

// Calls a method as well, so that S_OK means a working object. The pointer is released on return,
// which leaves the library free to unload in TearDown.
HRESULT CreateWidget()
{
    CComPtr<IFixtureWidget> w;
    const HRESULT hr = w.CoCreateInstance(fixture::CLSID_Widget);
    if (SUCCEEDED(hr)) {
        LONG sum = 0;
        EXPECT_EQ(w->Add(2, 3, &sum), S_OK);
        EXPECT_EQ(sum, 5);
    }
    return hr;
}

TEST_F(ManifestActivation, FindsTheClassBesideTheProgram)
{
    // With no manifest and an empty registry the class is unknown; this makes sure the later
    // success comes from the manifest.
    EXPECT_EQ(CreateWidget(), REGDB_E_CLASSNOTREG);
    // A program folder with the plug-in in ../lib, named relative to the manifest.
    std::filesystem::create_directories(registry_.root() / "app" / "lib");
    std::filesystem::copy_file(kFixture, registry_.root() / "app" / "lib" / kFixture.filename());
    vt::SetActivationManifest(
        Write("app/bin/viewer.manifest", For(std::filesystem::path("../lib") / kFixture.filename())));

    EXPECT_EQ(CreateWidget(), S_OK);
    // Both directions are answered without registry entries: the version-independent name leads to
    // the class, and the class leads back to the versioned name. The returned string belongs to
    // the caller, hence CoTaskMemFree.
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Vantrel.TestWidget", &clsid), S_OK);
    EXPECT_EQ(clsid, fixture::CLSID_Widget);
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(fixture::CLSID_Widget, &progid), S_OK);
    EXPECT_EQ(QString::fromUtf16(progid), QStringLiteral("Vantrel.TestWidget.1"));
    CoTaskMemFree(progid);
}

TEST_F(ManifestActivation, ComesBeforeTheRegistry)
{
    ASSERT_EQ(vt::RegSetString(HKEY_CLASSES_ROOT,
                               QStringLiteral("CLSID\\{19CCEA95-B3F1-4F79-B0C8-6190FD322F17}\\InprocServer32"),
                               QString(), QStringLiteral("/nonexistent/libwidget.so")),
              ERROR_SUCCESS);
    // This error, rather than REGDB_E_CLASSNOTREG, proves that the registry entry was found and
    // followed. The success below can then only mean that the manifest was asked first.
    EXPECT_EQ(CreateWidget(), CO_E_DLLNOTFOUND);
    vt::SetActivationManifest(Write("good.manifest", For(kFixture)));
    EXPECT_EQ(CreateWidget(), S_OK);
    // A manifest naming a missing library fails the same way as the registry would.
    vt::SetActivationManifest(Write("missing.manifest", For("/nonexistent/libother.so")));
    EXPECT_EQ(CreateWidget(), CO_E_DLLNOTFOUND);
}

TEST_F(ManifestActivation, BrokenManifestIsIgnored)
{
    // 60 bytes end before the class id is complete and before any closing tag, whatever the length
    // of the path. The manifest then counts as absent, and the lookups fail as they do with an
    // empty registry.
    vt::SetActivationManifest(Write("broken.manifest", For(kFixture).left(60)));
    EXPECT_EQ(CreateWidget(), REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Vantrel.TestWidget", &clsid), CO_E_CLASSSTRING);
    // Replaced by a good one, it is read afresh.
    vt::SetActivationManifest(Write("fixed.manifest", For(kFixture)));
    EXPECT_EQ(CreateWidget(), S_OK);
}
} // namespace
