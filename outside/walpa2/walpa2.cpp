#include "outside/walpa2/walpa2.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace {

constexpr std::uint32_t kEveryProcessor = 0xFFFF0000u;

struct Method {
    std::uint32_t processor;
    std::uint32_t id;
    std::u16string name;
};

struct Catalogue {
    std::mutex lock;
    std::vector<Method> methods;
};

Catalogue& TheCatalogue()
{
    static Catalogue c;
    return c;
}

bool ParseHex(const std::string& text, std::uint32_t* value)
{
    if (text.empty() || text.size() > 10)
        return false;
    bool ok = false;
    const qulonglong v = QString::fromStdString(text).toULongLong(&ok, 16);
    if (!ok || v > 0xFFFFFFFFull)
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

void ReadMethods(const std::filesystem::path& file, std::vector<Method>& out)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty() || text.startsWith(u'#'))
            continue;
        const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() < 3)
            continue;
        Method m{};
        if (!ParseHex(parts[0].toStdString(), &m.processor) || !ParseHex(parts[1].toStdString(), &m.id))
            continue;
        const QString name = text.section(u' ', 2, -1, QString::SectionSkipEmpty);
        m.name = name.toStdU16String();
        out.push_back(std::move(m));
    }
}

} // namespace

extern "C" int KERT_setPluginDirectory(const char* folder)
{
    if (!folder)
        return -1;
    std::vector<Method> methods;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::u8path(folder);
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".methods" && it->is_regular_file(ec))
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& f : files)
        ReadMethods(f, methods);
    Catalogue& c = TheCatalogue();
    std::lock_guard guard(c.lock);
    c.methods = std::move(methods);
    return 0;
}

extern "C" int KERT_querySearchMethod(int index, std::uint32_t viProcId, char16_t* name, int nameChars,
                                      std::uint32_t* id)
{
    if (index < 0 || !name || nameChars < 1 || !id)
        return -1;
    Catalogue& c = TheCatalogue();
    std::lock_guard guard(c.lock);
    int seen = 0;
    for (const Method& m : c.methods) {
        if (viProcId != kEveryProcessor && m.processor != viProcId)
            continue;
        if (seen++ != index)
            continue;
        const std::size_t n = std::min<std::size_t>(m.name.size(), static_cast<std::size_t>(nameChars) - 1);
        std::copy_n(m.name.begin(), n, name);
        name[n] = u'\0';
        *id = m.id;
        return 0;
    }
    return 1;
}
