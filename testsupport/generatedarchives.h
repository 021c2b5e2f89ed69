// Archives a suite generates once with the test-archive generator, into a temporary folder its
// cases share (a case that changes a set works on a copy), and the sets several suites generate.
// A test that uses them links qztgen_core.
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

// Sets the suites generate, written where `o` says. A small recorded one: pictures of 64 x 48 at
// 5 a second, a GOV a second, every GOV of recorded video.
inline qztgen::Options SmallSet(qztgen::Options o, int tracks, double seconds)
{
    o.tracks = tracks;
    o.duration = seconds;
    o.width = 64;
    o.height = 48;
    o.fps = 5;
    o.gop = 5;
    o.baseFlags = 0x1;
    return o;
}

// A small recorded one with sound: pictures of 96 x 64 at 25 a second, a GOV a second, G.711
// units in every GOV.
inline qztgen::Options SoundSet(qztgen::Options o, int tracks, double seconds)
{
    o = SmallSet(o, tracks, seconds);
    o.width = 96;
    o.height = 64;
    o.fps = 25;
    o.gop = 25;
    o.audio = true;
    return o;
}

// An export of four tracks of a minute that start and end at different times: a gap in all at 20
// to 25 s, track 2 from 10 s, track 3 until 50 s, track 4 from 5 s until 40 s.
inline constexpr int kFourTracks = 4;
inline constexpr int kFourSeconds = 60;
inline qztgen::Options FourTracks(qztgen::Options o)
{
    o = SmallSet(o, kFourTracks, kFourSeconds);
    o.distinctGops = 4;
    o.gaps = {{20, 5, 0}, {0, 10, 2}, {50, 10, 3}, {0, 5, 4}, {40, 20, 4}};
    return o;
}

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
