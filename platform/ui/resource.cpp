/*
 * Serves strings, bitmaps and version records from files and Qt resources through Win32-style
 * calls and a few vt helpers. Texts come either from tables merged out of a list of resource
 * folders or from a language module loaded on its own; the handle passed in decides which. Folder
 * list, merged texts, modules and cached pictures share one state behind a non-recursive mutex:
 * the helpers given that state expect the lock to be held, the public functions take it. Version
 * records need no shared state: a caller asks for the size, has the block filled and then queries
 * it, and the data behind it is found by walking an ELF file's sections.
 */
#include "platform/ui/resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/diagnostics.h"
#include "platform/system/module.h"
#include "platform/ui/gdiobject.h"

namespace fs = std::filesystem;

namespace {

// Upper bound for a file read whole into memory: 16,777,216 bytes. ReadResourceFile goes through
// the same reader, so the bound holds for its files as well as for string tables.
constexpr qsizetype kMaxTableBytes = 16 * 1024 * 1024;
// The leading ':' is Qt's mark for resources compiled into a binary; LoadResourceBitmap relies on
// it to tell built-in folders from folders on disk.
const QString kQtResourceFolder = QStringLiteral(":/vantrel/resources");

// One loaded language module. The map in State holds the owning reference, so erasing the entry
// there ends the life of its texts.
struct ResourceModule {
    QString path;
    vt::StringTable strings;
};

struct State {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<const ResourceModule>> modules;
    // Advances by 2 and so stays odd: 0x7E000001, then 0x7E000003. Values are not handed out again
    // after a module is freed, so a stale handle is found missing instead of reaching another
    // module.
    std::uintptr_t nextHandle = 0x7E000001; // odd: code modules are page-aligned
    // The order is the order of precedence, and the built-in folder stands first.
    QStringList folders{kQtResourceFolder};
    QStringList mergedFiles; // string tables already in programStrings
    vt::StringTable programStrings;
    // Pictures decoded from the program's own resources, which never change while it runs; a
    // window layer asks for the same few pictures hundreds of times as it builds its windows.
    std::map<UINT, QImage> builtInBitmaps;
};

State& Resources()
{
    static State* s = new State; // outlives the static destructors that may still look texts up
    return *s;
}

// Looks at the low bit alone and says nothing about whether the module is still loaded. Null is
// even, so it selects the program's own resources.
bool IsResourceModuleHandle(HINSTANCE h)
{
    return (reinterpret_cast<std::uintptr_t>(h) & 1) != 0;
}

QString FromWide(LPCWSTR s)
{
    return s ? QString::fromUtf16(s) : QString();
}

QString Unescape(const QString& raw)
{
    if (!raw.contains(u'\\'))
        return raw;
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == u'\\' && i + 1 < raw.size()) {
            const QChar e = raw.at(i + 1);
            const QChar mapped = e == u'n'    ? QChar(u'\n')
                                 : e == u't'  ? QChar(u'\t')
                                 : e == u'r'  ? QChar(u'\r')
                                 : e == u'\\' ? QChar(u'\\')
                                              : QChar();
            if (!mapped.isNull()) {
                out += mapped;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool ReadTableFile(const QString& path, QByteArray* bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    if (f.size() > kMaxTableBytes)
        return false;
    *bytes = f.read(kMaxTableBytes + 1);
    // One byte more than the limit was requested, so a file that grew after the size check, or
    // reported too small a size, shows itself here.
    return bytes->size() <= kMaxTableBytes;
}

// Merges the string tables of the resource folders that are not merged yet; caller holds the lock.
void MergeNewTables(State& s)
{
    for (const QString& folder : s.folders) {
        const QDir dir(folder + QStringLiteral("/strings"));
        const QStringList files = dir.entryList({QStringLiteral("*.strings")}, QDir::Files, QDir::Name);
        for (const QString& name : files) {
            const QString path = dir.filePath(name);
            if (s.mergedFiles.contains(path))
                continue;
            // Noted before the file is read: a table that fails is reported once and not tried
            // again at every later lookup.
            s.mergedFiles << path;
            QByteArray bytes;
            vt::StringTable table;
            QStringList problems;
            if (!ReadTableFile(path, &bytes) || !vt::ParseStringTable(bytes, &table, &problems)) {
                vt::Diagnostic("Resources::Strings", QStringLiteral("string table %1 cannot be read").arg(path));
                continue;
            }
            for (const QString& p : problems)
                vt::Diagnostic("Resources::Strings", QStringLiteral("%1: %2").arg(path, p));
            for (auto it = table.cbegin(); it != table.cend(); ++it) {
                // The first definition stays, so the order of the folders, and of file names
                // within a folder, decides between tables merged in the same pass. A text already
                // merged is never replaced by a table found later.
                if (s.programStrings.contains(it.key()))
                    vt::Diagnostic("Resources::Strings",
                                   QStringLiteral("%1: string %2 is defined earlier; this text is not used")
                                       .arg(path)
                                       .arg(it.key()));
                else
                    s.programStrings.insert(it.key(), it.value());
            }
        }
    }
}

// The text of the id, or null; ERROR_INVALID_HANDLE is set for a freed language module.
const QString* FindString(State& s, HINSTANCE module, UINT id)
{
    // Tables hold ids up to 65535 only; turning larger ones away here also spares a search of the
    // folders.
    if (id > 0xFFFF)
        return nullptr;
    if (IsResourceModuleHandle(module)) {
        const auto it = s.modules.find(reinterpret_cast<std::uintptr_t>(module));
        if (it == s.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // The pointer returned leads into the table itself, so the caller must use or copy the
        // text before it gives up the lock.
        const auto text = it->second->strings.constFind(id);
        return text == it->second->strings.constEnd() ? nullptr : &text.value();
    }
    auto text = s.programStrings.constFind(id);
    if (text == s.programStrings.constEnd()) {
        // A library loaded since the last look may have brought tables of its own.
        MergeNewTables(s);
        text = s.programStrings.constFind(id);
    }
    return text == s.programStrings.constEnd() ? nullptr : &text.value();
}

// Resolves a language module's name: relative to the program, ".dll" standing for ".strings",
// and a name differing only in case when the exact one is missing.
QString ResolveModulePath(const QString& requested)
{
    // For example, "Lang/German.DLL" becomes Lang/German.strings below the program's folder, and
    // german.strings in that folder is accepted if the exact name is missing. Case is ignored for
    // the file name only; the directories must match exactly.
    fs::path p(requested.toStdString());
    if (p.is_relative())
        p = vt::ProgramFolder() / p;
    QString path = QString::fromStdString(p.lexically_normal().string());
    if (path.endsWith(QStringLiteral(".dll"), Qt::CaseInsensitive))
        path = path.chopped(4) + QStringLiteral(".strings");
    const QFileInfo exact(path);
    if (exact.isFile())
        return path;
    const QDir dir = exact.dir();
    const QStringList entries = dir.entryList(QDir::Files);
    for (const QString& e : entries)
        if (e.compare(exact.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    return {};
}

// The filled block of GetFileVersionInfoW.
struct VersionBlock {
    // GetFileVersionInfoW copies these bytes to the front of the caller's buffer, and
    // VerQueryValueW refuses a buffer that does not begin with them.
    static constexpr char kMagic[8] = {'V', 'T', 'V', 'I', 'N', 'F', 'O', '\0'};
    char magic[8] = {'V', 'T', 'V', 'I', 'N', 'F', 'O', '\0'};
    VS_FIXEDFILEINFO fixed{};
    DWORD translation = 0;
    vt::VersionResource record;
};

// Goes from the file header to the section table, from there to the section names, and then to the
// section holding the record. The reader must deliver all the bytes asked for or return false. The
// output is written only on success.
template <class Reader> bool ParseVersionResource(Reader&& read, unsigned long long fileSize, vt::VersionResource* out)
{
    // ELF64, little-endian, section headers of 64 bytes.
    unsigned char header[64];
    if (fileSize < sizeof header || !read(0, header, sizeof header))
        return false;
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' || header[4] != 2 ||
        header[5] != 1)
        return false;
    // Numbers are put together byte by byte, so neither the alignment of the buffer nor the byte
    // order of the host matters.
    auto u16 = [](const unsigned char* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); };
    auto u32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    };
    auto u64 = [&u32](const unsigned char* p) {
        return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
    };
    const std::uint64_t shoff = u64(header + 0x28);
    const unsigned shentsize = u16(header + 0x3A);
    const unsigned shnum = u16(header + 0x3C);
    const unsigned shstrndx = u16(header + 0x3E);
    // Dividing the space left avoids an overflow that multiplying the count could cause. With a
    // file of 10000 bytes and the table at 8000, 2000 / 64 leaves room for 31 headers, so a count
    // of 32 is refused. The offset is compared first so that the subtraction cannot wrap.
    if (shentsize != 64 || shnum == 0 || shstrndx >= shnum || shoff > fileSize || (fileSize - shoff) / 64 < shnum)
        return false;
    struct Section {
        std::uint32_t name = 0, type = 0;
        std::uint64_t offset = 0, size = 0;
    };
    auto section = [&](unsigned index, Section* s) {
        unsigned char h[64];
        if (!read(shoff + 64ull * index, h, sizeof h))
            return false;
        s->name = u32(h);
        s->type = u32(h + 4);
        s->offset = u64(h + 0x18);
        s->size = u64(h + 0x20);
        // Compared by subtraction, since offset plus size could wrap around in 64 bits and seem to
        // fit.
        return s->offset <= fileSize && s->size <= fileSize - s->offset;
    };
    Section names;
    if (!section(shstrndx, &names))
        return false;
    static constexpr char kName[] = ".vt_version";
    constexpr std::uint32_t kProgBits = 1;
    for (unsigned i = 0; i < shnum; ++i) {
        Section s;
        // A section that cannot be used is passed over and the search goes on. The name's offset
        // is checked against the table's size before the subtraction, which would otherwise wrap.
        if (!section(i, &s) || s.type != kProgBits || s.name >= names.size || names.size - s.name < sizeof kName)
            continue;
        char name[sizeof kName];
        // The comparison takes in the terminating zero, 12 bytes in all, so a longer name that
        // merely begins the same does not match.
        if (!read(names.offset + s.name, name, sizeof name) || std::memcmp(name, kName, sizeof kName) != 0)
            continue;
        vt::VersionResource r;
        // From here on a failure ends the search, because the named section has been found. A
        // larger section is accepted and its first bytes are used; they are copied as they are, so
        // the record must have the same layout in the file as in this program.
        if (s.size < sizeof r || !read(s.offset, &r, sizeof r))
            return false;
        if (std::memcmp(r.magic, vt::VersionResource::kMagic, sizeof r.magic) != 0)
            return false;
        // Guarantees an end for each text, which VerQueryValueW depends on when it measures them.
        for (char16_t* text : {r.companyName, r.fileDescription, r.fileVersionText, r.internalName, r.legalCopyright,
                               r.originalFilename, r.productName, r.productVersionText})
            text[vt::VersionResource::kTextSize - 1] = 0;
        *out = r;
        return true;
    }
    return false;
}

// Reads a file's version record; false with the reason in the last error.
bool ReadFileVersion(LPCWSTR path, vt::VersionResource* out)
{
    if (!path || !*path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const QByteArray name = QFile::encodeName(QString::fromUtf16(path));
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return false;
    }
    struct stat st {};
    bool ok = false;
    // Asks about the open descriptor, so the size and kind belong to the very file that is read
    // below. A directory can be opened for reading too and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        // pread may deliver less than was asked for, so the rest is fetched in further rounds; an
        // interrupted call is repeated. Zero bytes means the end of the file, for instance when it
        // shrank after its size was taken, and counts as failure.
        auto read = [fd](std::uint64_t offset, void* dst, std::size_t n) {
            auto* p = static_cast<char*>(dst);
            while (n > 0) {
                const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                p += got;
                offset += static_cast<std::uint64_t>(got);
                n -= static_cast<std::size_t>(got);
            }
            return true;
        };
        ok = ParseVersionResource(read, static_cast<unsigned long long>(st.st_size), out);
        if (!ok)
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    }
    ::close(fd);
    return ok;
}

DWORD VersionMS(const WORD v[4])
{
    return MAKELONG(v[1], v[0]);
}
DWORD VersionLS(const WORD v[4])
{
    return MAKELONG(v[3], v[2]);
}

} // namespace

HINSTANCE LoadResourceModule(LPCWSTR path)
{
    const QString requested = FromWide(path);
    const QString resolved = requested.isEmpty() ? QString() : ResolveModulePath(requested);
    if (resolved.isEmpty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    QByteArray bytes;
    auto module = std::make_shared<ResourceModule>();
    module->path = resolved;
    QStringList problems;
    // Only a table that is unusable as a whole fails the load. Faulty single lines are reported
    // below and the remaining texts are used.
    if (!ReadTableFile(resolved, &bytes) || !vt::ParseStringTable(bytes, &module->strings, &problems)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    for (const QString& p : problems)
        vt::Diagnostic("Resources::Module", QStringLiteral("%1: %2").arg(resolved, p));
    State& s = Resources();
    // Reading and parsing are finished by now, so other threads' lookups do not wait for the file.
    std::lock_guard guard(s.mutex);
    const std::uintptr_t handle = s.nextHandle;
    s.nextHandle += 2;
    s.modules.emplace(handle, std::move(module));
    return reinterpret_cast<HINSTANCE>(handle);
}

BOOL FreeResourceModule(HINSTANCE module)
{
    State& s = Resources();
    std::lock_guard guard(s.mutex);
    // The test for an odd handle comes first, so a code module's handle never reaches the map.
    // Texts that LoadStringW gave out by pointer end with the module; copies made by
    // LoadResourceString live on.
    if (!IsResourceModuleHandle(module) || s.modules.erase(reinterpret_cast<std::uintptr_t>(module)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cch)
{
    if (!buffer || cch < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& s = Resources();
    std::lock_guard guard(s.mutex);
    // Set ahead of the lookup, so that FindString can replace it with ERROR_INVALID_HANDLE for a
    // freed module; a successful copy clears it at the end.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    const QString* text = FindString(s, module, id);
    if (!text || text->isEmpty()) {
        if (cch > 0)
            buffer[0] = 0;
        return 0;
    }
    // With a count of 0 the buffer is taken as the place for a pointer, as in Win32. The caller
    // gets the table's own text, to be read only, and for a language module it is valid until that
    // module is freed.
    if (cch == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = reinterpret_cast<LPCWSTR>(text->utf16());
        return static_cast<int>(text->size());
    }
    // Leaves room for the terminating zero: with a count of 5, a text of 10 characters is cut to
    // 4, and 4 is returned.
    const int n = static_cast<int>(std::min<qsizetype>(text->size(), cch - 1));
    std::copy_n(reinterpret_cast<const char16_t*>(text->utf16()), n, buffer);
    buffer[n] = 0;
    SetLastError(ERROR_SUCCESS);
    return n;
}

HBITMAP LoadBitmapW(HINSTANCE module, LPCWSTR name)
{
    // Bitmaps are known by number only, and language modules carry nothing but strings.
    if (!IS_INTRESOURCE(name) || IsResourceModuleHandle(module)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const QImage image = vt::LoadResourceBitmap(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
    if (image.isNull()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return vt::ui::CreateBitmapFromImage(image);
}

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle)
{
    if (handle)
        *handle = 0;
    vt::VersionResource record;
    // The size is the same for every file, yet the record is read in full so that a file without
    // one yields 0.
    return ReadFileVersion(path, &record) ? static_cast<DWORD>(sizeof(VersionBlock)) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD size, LPVOID data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Checked before the file is opened; the whole block is copied below, so a smaller buffer
    // cannot be served in part.
    if (size < sizeof(VersionBlock)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionBlock block;
    if (!ReadFileVersion(path, &block.record))
        return FALSE;
    const vt::VersionResource& r = block.record;
    block.fixed.dwSignature = VS_FFI_SIGNATURE;
    block.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    block.fixed.dwFileVersionMS = VersionMS(r.fileVersion);
    block.fixed.dwFileVersionLS = VersionLS(r.fileVersion);
    block.fixed.dwProductVersionMS = VersionMS(r.productVersion);
    block.fixed.dwProductVersionLS = VersionLS(r.productVersion);
    block.fixed.dwFileType = VFT_APP;
    // Language in the low word and code page in the high word, so in memory they lie as two
    // consecutive WORDs, language first.
    block.translation = MAKELONG(r.language, r.codePage);
    std::memcpy(data, &block, sizeof block);
    return TRUE;
}

// Hands out pointers into the caller's own block, without copying; they last as long as that
// buffer. The last error is left alone on failure.
BOOL VerQueryValueW(LPCVOID data, LPCWSTR subBlock, LPVOID* value, UINT* size)
{
    if (!data || !subBlock || !value || !size)
        return FALSE;
    auto* block = static_cast<VersionBlock*>(const_cast<void*>(data));
    if (std::memcmp(block->magic, VersionBlock::kMagic, sizeof block->magic) != 0)
        return FALSE;
    // Empty parts are dropped, so a lone backslash leaves no parts and asks for the fixed
    // information, while \StringFileInfo\040904b0\ProductName leaves three.
    const QStringList parts = QString::fromUtf16(subBlock).split(u'\\', Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        *value = &block->fixed;
        *size = sizeof block->fixed;
        return TRUE;
    }
    auto is = [](const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; };
    if (parts.size() == 2 && is(parts[0], "VarFileInfo") && is(parts[1], "Translation")) {
        *value = &block->translation;
        *size = sizeof block->translation;
        return TRUE;
    }
    if (parts.size() != 3 || !is(parts[0], "StringFileInfo"))
        return FALSE;
    vt::VersionResource& r = block->record;
    // Language 0x0409 with code page 1200 (0x04B0) gives "040904b0". The record has a single
    // language, so another one in the query finds nothing.
    const QString language = QString::asprintf("%04x%04x", r.language, r.codePage);
    if (parts[1].compare(language, Qt::CaseInsensitive) != 0)
        return FALSE;
    const struct {
        const char* name;
        char16_t* text;
    } fields[] = {
        {"CompanyName", r.companyName},       {"FileDescription", r.fileDescription},
        {"FileVersion", r.fileVersionText},   {"InternalName", r.internalName},
        {"LegalCopyright", r.legalCopyright}, {"OriginalFilename", r.originalFilename},
        {"ProductName", r.productName},       {"ProductVersion", r.productVersionText},
    };
    for (const auto& f : fields) {
        if (!is(parts[2], f.name))
            continue;
        // The size of a text is given in characters with its terminating zero, unlike the two
        // cases above, which give bytes. An empty field counts as absent.
        const std::size_t length = std::char_traits<char16_t>::length(f.text);
        if (length == 0)
            return FALSE;
        *value = f.text;
        *size = static_cast<UINT>(length + 1);
        return TRUE;
    }
    return FALSE;
}

namespace vt {

bool ReadVersionResource(QByteArrayView file, VersionResource* out)
{
    auto read = [file](std::uint64_t offset, void* dst, std::size_t n) {
        const auto size = static_cast<std::uint64_t>(file.size());
        // The offset is checked first, so the subtraction cannot wrap and no sum of offset and
        // length is needed.
        if (offset > size || n > size - offset)
            return false;
        std::memcpy(dst, file.data() + offset, n);
        return true;
    };
    return ParseVersionResource(read, static_cast<unsigned long long>(file.size()), out);
}

// Reads lines of the form id=text. False means the input as a whole was refused, for its size or
// for a zero byte, as UTF-16 text would contain; a faulty line is only noted in the problems,
// which may be null, and skipped.
bool ParseStringTable(QByteArrayView bytes, StringTable* table, QStringList* problems)
{
    if (bytes.size() > kMaxTableBytes || bytes.contains('\0'))
        return false;
    // A UTF-8 byte order mark left in place would become part of the first line and spoil its id
    // or its '#'.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    int lineNumber = 0;
    auto problem = [&](const QString& what) {
        if (problems)
            problems->append(QStringLiteral("line %1: %2").arg(lineNumber).arg(what));
    };
    while (!bytes.isEmpty()) {
        // Blank lines and comments are counted too, so the numbers in the problems match what an
        // editor shows.
        ++lineNumber;
        const qsizetype end = bytes.indexOf('\n');
        QByteArrayView line = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // The first '=' divides the line, and the text keeps everything after it, spaces included:
        // "12 = a=b" gives id 12 and the text " a=b".
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) {
            problem(QStringLiteral("no '=' between id and text"));
            continue;
        }
        const QByteArrayView idText = line.first(eq).trimmed();
        // Digits only, five at most, which still lets 65536 to 99999 through; the comparison with
        // 0xFFFF below stops those.
        bool ok = idText.size() >= 1 && idText.size() <= 5 &&
                  std::all_of(idText.begin(), idText.end(), [](char c) { return c >= '0' && c <= '9'; });
        const uint id = ok ? QByteArray(idText.data(), idText.size()).toUInt(&ok) : 0;
        if (!ok || id > 0xFFFF) {
            problem(QStringLiteral("the id is not a number from 0 to 65535"));
            continue;
        }
        if (table->contains(id)) {
            problem(QStringLiteral("string %1 is defined earlier; this text is not used").arg(id));
            continue;
        }
        table->insert(id, Unescape(QString::fromUtf8(line.sliced(eq + 1))));
    }
    return true;
}

void AddResourceFolder(const QString& folder)
{
    State& s = Resources();
    std::lock_guard guard(s.mutex);
    // Nothing is read yet: tables in the folder are merged when a lookup next misses, and a folder
    // added twice keeps its first place in the order.
    if (!s.folders.contains(folder))
        s.folders << folder;
}

bool LoadResourceString(HINSTANCE module, UINT id, QString* text)
{
    State& s = Resources();
    std::lock_guard guard(s.mutex);
    const QString* found = FindString(s, module, id);
    // An empty text counts as missing, as in LoadStringW. The result may be null when the caller
    // only wants to know whether there is a text.
    if (!found || found->isEmpty())
        return false;
    if (text)
        *text = *found;
    return true;
}

namespace {
// Returns a copy, so that callers can go through the folders and read files without holding the
// lock. It must not be called with the lock held, as the mutex cannot be taken twice.
QStringList ResourceFolders()
{
    State& s = Resources();
    std::lock_guard guard(s.mutex);
    return s.folders;
}
} // namespace

bool ReadResourceFile(const QString& relative, QByteArray* bytes, QString* path)
{
    for (const QString& folder : ResourceFolders()) {
        const QString candidate = folder + QLatin1Char('/') + relative;
        if (!QFileInfo::exists(candidate))
            continue;
        // The first folder that has the file decides; if it cannot be read there, later folders
        // are not tried.
        if (!ReadTableFile(candidate, bytes))
            return false;
        if (path)
            *path = candidate;
        return true;
    }
    return false;
}

// Searches folder by folder, .bmp before .png, and without the lock while it decodes. Unlike
// ReadResourceFile, it goes on to the next candidate when a picture cannot be read. A miss is not
// remembered, so a file added later is found.
QImage LoadResourceBitmap(UINT id)
{
    State& s = Resources();
    {
        std::lock_guard guard(s.mutex);
        if (const auto it = s.builtInBitmaps.find(id); it != s.builtInBitmaps.end())
            return it->second;
    }
    const QStringList folders = ResourceFolders();
    // Only a picture of the built-in folders ahead of every folder on disk is kept: a file on
    // disk may change, and one found there first would hide the built-in picture.
    bool builtInSoFar = true;
    for (const QString& folder : folders) {
        // Once a folder on disk has been passed this stays false, so a picture from a built-in
        // folder listed after it is returned but not kept.
        builtInSoFar = builtInSoFar && folder.startsWith(u':');
        for (const char* ext : {".bmp", ".png"}) {
            const QString path = QStringLiteral("%1/bitmaps/%2%3").arg(folder).arg(id).arg(QLatin1String(ext));
            if (!QFileInfo::exists(path))
                continue;
            QImage image(path);
            if (image.isNull()) {
                vt::Diagnostic("Resources::Bitmaps", QStringLiteral("bitmap %1 cannot be read").arg(path));
                continue;
            }
            // Callers thus meet only two pixel layouts, both of 32 bits, whatever the file
            // contained.
            image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            if (builtInSoFar) {
                std::lock_guard guard(s.mutex);
                // Two threads may decode the same picture at once; emplace keeps the one stored
                // first, and each thread returns its own.
                s.builtInBitmaps.emplace(id, image);
            }
            return image;
        }
    }
    return {};
}

} // namespace vt
