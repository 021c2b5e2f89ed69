#include "model/xmlbinding.h"

#include <memory>

#include <QXmlStreamReader>

#include "common/trace.h"

namespace {

constexpr DWORD kCategory = TRACE_CATEGORY_SETUP;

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
    QXmlStreamReader reader;
    reader.addData(document.toString());
    return Run(reader);
}

bool XmlLangRoot::Parse(const QByteArray& document)
{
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
