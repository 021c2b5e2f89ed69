// Archives a suite generates once with the test-archive generator, into a temporary folder its
// cases share (a case that changes a set works on a copy). A test that uses them links
// qztgen_core.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "qztgen.h"

namespace vt::testing {

class GeneratedArchives {
public:
    // The generator's options for a set named `name` in the folder; the suite sets the rest.
    qztgen::Options Options(const QString& name) const
    {
        qztgen::Options o;
        o.output = Path(name).toStdString();
        return o;
    }
    // Those of a small recorded set with sound: pictures of 96 x 64 at 25 a second, a key picture
    // a second, G.711 units in every GOV.
    qztgen::Options SoundOptions(const QString& name, int tracks, double seconds) const
    {
        qztgen::Options o = Options(name);
        o.tracks = tracks;
        o.duration = seconds;
        o.width = 96;
        o.height = 64;
        o.fps = 25;
        o.gop = 25;
        o.audio = true;
        o.baseFlags = 0x1;
        return o;
    }
    // Generates the set (the generator says why on stderr when it fails); a failure stays, so
    // that every case of the suite sees it.
    bool Generate(const qztgen::Options& options)
    {
        const bool made = m_dir.isValid() && qztgen::Generate(options) == 0;
        m_made = m_made && made;
        return made;
    }
    // Every set generated so far was made.
    bool Made() const { return m_made && m_dir.isValid(); }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
    QString Folder() const { return m_dir.path(); }
    QTemporaryDir& Dir() { return m_dir; }

private:
    QTemporaryDir m_dir;
    bool m_made = true;
};

// A suite whose cases share its generated archives: its SetUpTestSuite calls this one's first
// and generates into Archives(); its TearDownTestSuite calls this one's last (after shutting
// down the plug-ins that read them). Base: the suite's gtest base (TestWithParam<...>).
template <class Base = ::testing::Test> class ArchiveSuite : public Base {
public:
    static void SetUpTestSuite() { s_archives = std::make_unique<GeneratedArchives>(); }
    static void TearDownTestSuite() { s_archives.reset(); }

protected:
    static GeneratedArchives& Archives() { return *s_archives; }

private:
    inline static std::unique_ptr<GeneratedArchives> s_archives;
};

} // namespace vt::testing
