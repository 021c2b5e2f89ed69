/*
 * Turns activation XML into a flat list of classes, each carrying the path of its library, and
 * finds classes by CLSID or ProgID. ReadActivationManifest loads the file and passes its bytes to
 * ParseActivationManifest, which works down through ReadLibrary and ReadClass. They share one
 * stream reader, so each helper has to leave it at the end of its own element for the caller's
 * loop to continue. A failure discards the whole result.
 */
#include "platform/com/manifest.h"

#include <QFile>
#include <QXmlStreamReader>

namespace vt {
namespace {
QString Where(const QXmlStreamReader& xml)
{
    return QStringLiteral("line %1, column %2").arg(xml.lineNumber()).arg(xml.columnNumber());
}

// The constant false lets a bool caller store the text and leave in one statement; a null error
// just drops the text.
bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

bool ReadClass(QXmlStreamReader& xml, const std::filesystem::path& library, ActivationManifest& out, QString* error)
{
    const auto attrs = xml.attributes();
    const QString id = attrs.value(QLatin1String("clsid")).toString();
    const auto clsid = ParseGuid(id);
    if (id.isEmpty() || id.front() != u'{' || !clsid)
        return Fail(error, QStringLiteral("class without a valid clsid (\"%1\") at %2").arg(id, Where(xml)));
    // out already holds the classes of earlier libraries, so a repeat is caught across libraries
    // as well as within one.
    if (out.Find(*clsid))
        return Fail(error, QStringLiteral("class %1 listed twice at %2").arg(id, Where(xml)));
    ManifestClass c;
    c.clsid = *clsid;
    c.progid = attrs.value(QLatin1String("progid")).toString();
    c.versionIndependentProgid = attrs.value(QLatin1String("versionIndependentProgid")).toString();
    c.threadingModel = attrs.value(QLatin1String("threadingModel")).toString();
    c.library = library;
    out.classes.push_back(std::move(c));
    // Moves to the class's end tag, passing over child elements. Otherwise ReadLibrary's loop
    // would take that end tag for its own and stop after the first class.
    xml.skipCurrentElement();
    return true;
}

bool ReadLibrary(QXmlStreamReader& xml, const std::filesystem::path& folder, ActivationManifest& out, QString* error)
{
    const QString file = xml.attributes().value(QLatin1String("file")).toString();
    if (file.isEmpty())
        return Fail(error, QStringLiteral("library without a file at %1").arg(Where(xml)));
    std::filesystem::path library(file.toStdString());
    if (library.is_relative())
        library = folder / library;
    // Works on the text alone: folder /opt/app/etc with ../lib/a.so gives /opt/app/lib/a.so.
    // Symbolic links are not resolved and the library need not exist.
    library = library.lexically_normal();
    while (xml.readNextStartElement()) {
        if (xml.name() != u"class")
            return Fail(error, QStringLiteral("unexpected element <%1> at %2").arg(xml.name(), Where(xml)));
        if (!ReadClass(xml, library, out, error))
            return false;
    }
    return true;
}
} // namespace

// The result points into classes, so it is valid only until that vector reallocates or is
// destroyed.
const ManifestClass* ActivationManifest::Find(REFCLSID clsid) const
{
    for (const auto& c : classes)
        if (c.clsid == clsid)
            return &c;
    return nullptr;
}

const ManifestClass* ActivationManifest::FindProgid(const QString& progid) const
{
    // An empty text would otherwise match the first class that leaves out either ProgID.
    if (progid.isEmpty())
        return nullptr;
    for (const auto& c : classes)
        if (progid.compare(c.progid, Qt::CaseInsensitive) == 0 ||
            progid.compare(c.versionIndependentProgid, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

std::optional<ActivationManifest> ParseActivationManifest(const QByteArray& bytes, const std::filesystem::path& folder,
                                                          QString* error)
{
    if (bytes.size() > kMaxManifestBytes) {
        Fail(error, QStringLiteral("manifest larger than %1 bytes").arg(kMaxManifestBytes));
        return std::nullopt;
    }
    if (bytes.trimmed().isEmpty()) {
        Fail(error, QStringLiteral("empty manifest"));
        return std::nullopt;
    }
    QXmlStreamReader xml(bytes);
    ActivationManifest out;
    if (!xml.readNextStartElement()) {
        Fail(error, QStringLiteral("%1 (%2)").arg(xml.errorString(), Where(xml)));
        return std::nullopt;
    }
    if (xml.name() != u"activation") {
        Fail(error, QStringLiteral("root element <%1> is not <activation>").arg(xml.name()));
        return std::nullopt;
    }
    while (xml.readNextStartElement()) {
        if (xml.name() != u"library") {
            Fail(error, QStringLiteral("unexpected element <%1> at %2").arg(xml.name(), Where(xml)));
            return std::nullopt;
        }
        if (!ReadLibrary(xml, folder, out, error))
            return std::nullopt;
    }
    // Anything after the root element (or a broken one) must still be well-formed.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    // The element loops stop at broken XML just as they do at an end tag. Without this check a
    // manifest cut off after its first library would pass as a shorter one.
    if (xml.hasError()) {
        Fail(error, QStringLiteral("%1 (%2)").arg(xml.errorString(), Where(xml)));
        return std::nullopt;
    }
    return out;
}

std::optional<ActivationManifest> ReadActivationManifest(const std::filesystem::path& file, QString* error)
{
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("cannot open %1: %2").arg(f.fileName(), f.errorString()));
        return std::nullopt;
    }
    if (f.size() > kMaxManifestBytes) {
        Fail(error, QStringLiteral("%1 is larger than %2 bytes").arg(f.fileName()).arg(kMaxManifestBytes));
        return std::nullopt;
    }
    // Asks for one byte more than the limit, 1048577, so a file that grew after the size check is
    // refused by the parser instead of being silently cut.
    const QByteArray bytes = f.read(kMaxManifestBytes + 1);
    QString why;
    // Made absolute first because a bare file name has an empty parent path, which would leave
    // library paths relative to the current directory.
    auto m = ParseActivationManifest(bytes, std::filesystem::absolute(file).parent_path(), &why);
    if (!m)
        Fail(error, QStringLiteral("%1: %2").arg(f.fileName(), why));
    return m;
}
} // namespace vt
