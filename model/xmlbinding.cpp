#include "model/xmlbinding.h"

#include <cstring>
#include <memory>

#include <QStringDecoder>
#include <QXmlStreamReader>

#include "common/trace.h"

namespace {

constexpr DWORD kCategory = TRACE_CATEGORY_SETUP;

// What a real configuration needs, with room to spare. Each level of nesting is a call here, and
// the reader's own check for repeated attributes grows with the square of an element's count, so
// both are bounded before a document from the network can exhaust the stack or the time.
constexpr int kMostDepth = 128;
constexpr int kMostAttributes = 1024;
constexpr qsizetype kMostDocumentUnits = qsizetype{64} * 1024 * 1024;

// Why the document's shape is refused, or empty. A scan of the markup alone, linear in the
// length: comments, CDATA sections, processing instructions and declarations are passed over,
// quoted values are not looked into, and every "=" left in a start tag is an attribute.
template <class Char> QString RefusedShape(const Char* p, qsizetype n)
{
    if (n > kMostDocumentUnits)
        return QStringLiteral("the document is larger than %1 units").arg(kMostDocumentUnits);
    const auto at = [p, n](qsizetype i, const char* s) {
        for (qsizetype k = 0; s[k]; ++k)
            if (i + k >= n || p[i + k] != static_cast<Char>(s[k]))
                return false;
        return true;
    };
    const auto after = [&](qsizetype i, const char* end) {
        for (; i < n; ++i)
            if (at(i, end))
                return i + static_cast<qsizetype>(std::strlen(end));
        return n;
    };
    int depth = 0;
    for (qsizetype i = 0; i < n;) {
        if (p[i] != Char('<'))
            ++i;
        else if (at(i, "<!--"))
            i = after(i + 4, "-->");
        else if (at(i, "<![CDATA["))
            i = after(i + 9, "]]>");
        else if (at(i, "<?"))
            i = after(i + 2, "?>");
        else if (at(i, "<!"))
            i = after(i + 2, ">");
        else if (at(i, "</")) {
            --depth;
            i = after(i + 2, ">");
        } else {
            int attributes = 0;
            Char quote = 0;
            qsizetype j = i + 1;
            for (; j < n && (quote || p[j] != Char('>')); ++j) {
                if (quote) {
                    if (p[j] == quote)
                        quote = 0;
                } else if (p[j] == Char('"') || p[j] == Char('\'')) {
                    quote = p[j];
                } else if (p[j] == Char('=') && ++attributes > kMostAttributes) {
                    return QStringLiteral("an element has more than %1 attributes").arg(kMostAttributes);
                }
            }
            if (j < n && p[j - 1] != Char('/') && ++depth > kMostDepth)
                return QStringLiteral("elements are nested deeper than %1").arg(kMostDepth);
            i = j + 1;
        }
    }
    return {};
}

bool ShapeAccepted(const QString& refused)
{
    if (refused.isEmpty())
        return true;
    VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"XmlLangRoot::Parse", u"document refused: %s", refused);
    return false;
}

template <class Entry> const Entry* FindEntry(const Entry* table, QStringView name)
{
    for (const Entry* e = table; e && e->name; ++e)
        if (name == QStringView(e->name))
            return e;
    return nullptr;
}

} // namespace

void XmlLangElement::BeginElement()
{
    VT_TRACE_SYSTEM(kCategory, TRACE_DETAIL, u"XmlLangElement::BeginElement", u"%*s<%s>", m_nDepth * 4, u"",
                    m_strLocalName);
}

void XmlLangElement::Attribute(const QString& name, const QString& value)
{
    VT_TRACE_SYSTEM(kCategory, TRACE_DETAIL, u"XmlLangElement::Attribute", u"%*s@%s=%s", m_nDepth * 4, u"", name,
                    value);
}

void XmlLangElement::EndElement()
{
    VT_TRACE_SYSTEM(kCategory, TRACE_DETAIL, u"XmlLangElement::EndElement", u"%*s</%s>",
                    (m_nDepth > 0 ? m_nDepth - 1 : 0) * 4, u"", m_strLocalName);
}

void XmlLangElement::SetText(const QString& text)
{
    VT_TRACE_SYSTEM(kCategory, TRACE_DETAIL, u"XmlLangElement::SetText", u"%s", text);
}

XmlLangElement* XmlLangElement::MakeHandler(const QString& name)
{
    if (const ElementEntry* entry = FindEntry(m_pElements, name)) {
        if (!entry->factory)
            return new XmlLangElement(m_pReader, m_pTarget);
        if (XmlLangElement* made = entry->factory(m_pReader, m_pTarget))
            return made;
    }
    VT_TRACE_SYSTEM(kCategory, TRACE_DETAIL, u"XmlLangElement::ReadElement", u"Unhandled element '%s'\n", name);
    return new XmlLangElement(m_pReader, m_pTarget);
}

bool XmlLangElement::ReadElement()
{
    if (!m_pReader || !m_pReader->isStartElement())
        return false;
    m_strLocalName = m_pReader->name().toString();
    BeginElement();
    ReadAttributes();
    for (;;) {
        switch (m_pReader->readNext()) {
        case QXmlStreamReader::StartElement: {
            // Documents are checked for depth before they are read; a reader handed in directly is
            // stopped here, before the calls grow past the stack.
            if (m_nDepth + 1 > kMostDepth) {
                m_pReader->raiseError(QStringLiteral("elements are nested deeper than %1").arg(kMostDepth));
                return false;
            }
            const std::unique_ptr<XmlLangElement> child(MakeHandler(m_pReader->name().toString()));
            child->m_nDepth = m_nDepth + 1;
            child->ReadElement();
            break;
        }
        case QXmlStreamReader::Characters:
            // Blank runs and CDATA sections are nodes of their own kind, which elements ignore.
            if (!m_pReader->isWhitespace() && !m_pReader->isCDATA())
                SetText(m_pReader->text().toString());
            break;
        case QXmlStreamReader::EndElement:
            EndElement();
            return true;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            return true;
        default:
            break;
        }
    }
}

void XmlLangElement::ReadAttributes()
{
    const QXmlStreamAttributes attributes = m_pReader->attributes();
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.isDefault())
            continue;
        const QString name = attribute.name().toString();
        const QString value = attribute.value().toString();
        if (const AttributeEntry* entry = FindEntry(m_pAttributes, name)) {
            if (entry->setter)
                entry->setter(m_pTarget, value);
        } else {
            Attribute(name, value);
        }
    }
}

bool XmlLangRoot::ParseString(QStringView document)
{
    if (!ShapeAccepted(RefusedShape(document.utf16(), document.size())))
        return false;
    QXmlStreamReader reader;
    reader.addData(document.toString());
    return Run(reader);
}

bool XmlLangRoot::Parse(const QByteArray& document)
{
    // Markup is ASCII in every encoding the reader takes but UTF-16, which is scanned as text.
    QString refused;
    if (document.startsWith("\xFF\xFE") || document.startsWith("\xFE\xFF")) {
        QStringDecoder decode(document.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        const QString text = decode(document);
        refused = RefusedShape(text.utf16(), text.size());
    } else {
        refused = RefusedShape(document.constData(), document.size());
    }
    if (!ShapeAccepted(refused))
        return false;
    QXmlStreamReader reader(document);
    return Run(reader);
}

bool XmlLangRoot::Run(QXmlStreamReader& reader)
{
    m_pReader = &reader;
    bool started = false;
    while (!started) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"XmlLangRoot::Parse", u"document type definitions are refused");
            m_pReader = nullptr;
            return false;
        case QXmlStreamReader::StartElement:
            started = true;
            break;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"XmlLangRoot::Parse", u"no root element: %s",
                            reader.errorString());
            m_pReader = nullptr;
            return false;
        default:
            break;
        }
    }
    bool ok = ReadElement();
    // A document cut short or malformed after the root began is not a successful read, though
    // what it held until then is in the records.
    if (reader.hasError()) {
        VT_TRACE_SYSTEM(kCategory, TRACE_ERROR, u"XmlLangRoot::Parse", u"line %d: %s",
                        static_cast<int>(reader.lineNumber()), reader.errorString());
        ok = false;
    }
    m_pReader = nullptr;
    return ok;
}
