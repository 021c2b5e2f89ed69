// Fuzzes the .qzt reader: opening (catalogue, track table, index or the recovery scan), moving
// over every track, reading samples, the check and the recording flags. An input is a little-
// endian u32 length, that many bytes of catalogue, and the rest as the set's first data file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>

#include <unistd.h>

#include "archive/qzt_archive.h"

namespace {

bool WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The input's two files lie in a folder of this process's own below the temporary folder; it
// goes when the process ends, as a run starts many processes.
class Scratch {
public:
    Scratch()
    {
        const char* tmp = std::getenv("TMPDIR");
        m_folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzt-fuzz-XXXXXX";
        if (!::mkdtemp(m_folder.data()))
            std::abort();
        catalogue = m_folder + "/f.qzt";
        data = m_folder + "/f.001.qzd";
    }
    ~Scratch()
    {
        ::unlink(catalogue.c_str());
        ::unlink(data.c_str());
        ::rmdir(m_folder.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string catalogue, data;

private:
    std::string m_folder;
};

Scratch& Files()
{
    static Scratch scratch;
    return scratch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const std::uint32_t catLength = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint32_t{data[3]} << 24);
    if (catLength > size - 4)
        return 0;
    const std::string& cat = Files().catalogue;
    const std::string& dat = Files().data;
    if (!WriteAll(cat, data + 4, catLength) || !WriteAll(dat, data + 4 + catLength, size - 4 - catLength))
        std::abort();
    {
        TNX::Qzt::Reader r;
        if (r.Open(QString::fromStdString(cat)) == S_OK) {
            std::vector<std::uint32_t> ids;
            r.TrackIds(&ids);
            for (std::uint32_t id : ids) {
                TNX::Qzt::Sample s;
                std::int64_t first = 0, last = 0;
                r.FirstTime(id, &first);
                r.LastTime(id, &last);
                for (int i = 0; i < 64 && r.NextSample(id, &s) != TNX::Qzt::kEndOfTrack; ++i) {}
                r.SampleAt(id, std::midpoint(first, last), &s);
                r.PreviousSample(id, &s);
                r.SampleAt(id, INT64_MIN, &s);
            }
            bool yes = false;
            r.Check(&yes);
            r.IsDamaged(&yes);
            std::vector<QString> files;
            r.Files(&files);
            for (const auto& f : files) {
                std::uint8_t flags = 0;
                r.RecordingFlags(f, &flags);
            }
        }
    }
    ::unlink(cat.c_str());
    ::unlink(dat.c_str());
    return 0;
}
