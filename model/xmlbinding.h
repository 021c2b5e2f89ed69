// Binds an XML document to records while it is read: each element is handled by an element
// object that knows, by tables, which child elements it makes handlers for and which
// attributes it stores straight into its target record. Pull parsing; a document type
// definition is refused, and elements without a handler are skipped with their subtree.
#pragma once

#include <QString>
#include <QStringView>

#include "common/objecttracker.h"

class QXmlStreamReader;

class XmlLangElement : public CObjectTracker {
public:
    using Factory = XmlLangElement* (*)(QXmlStreamReader* reader, void* target);
    using Setter = void (*)(void* target, const QString& value);
    // Tables end with an entry whose name is null.
    struct ElementEntry {
        const char16_t* name;
        Factory factory;
    };
    struct AttributeEntry {
        const char16_t* name;
        Setter setter;
    };

    XmlLangElement() = default;
    XmlLangElement(QXmlStreamReader* reader, void* target) : m_pTarget(target), m_pReader(reader) {}
    ~XmlLangElement() override = default;
    XmlLangElement(const XmlLangElement&) = delete;
    XmlLangElement& operator=(const XmlLangElement&) = delete;

    // After the name is known, before the attributes.
    virtual void BeginElement();
    // An attribute the attribute table does not list.
    virtual void Attribute(const QString& name, const QString& value);
    virtual void EndElement();
    // Each text node inside the element.
    virtual void SetText(const QString& text);

    // Reads the element at the reader's position with everything inside it.
    bool ReadElement();
    void ReadAttributes();

    const QString& LocalName() const { return m_strLocalName; }

protected:
    const ElementEntry* m_pElements = nullptr;
    const AttributeEntry* m_pAttributes = nullptr;
    QString m_strLocalName;
    void* m_pTarget = nullptr;
    QXmlStreamReader* m_pReader = nullptr;

private:
    XmlLangElement* MakeHandler(const QString& name);

    // Nesting below the root, for the indentation of the detail traces.
    int m_nDepth = 0;
};

// The handler of the outermost element, whatever its name, and the entry points of a parse.
class XmlLangRoot : public XmlLangElement {
public:
    using XmlLangElement::XmlLangElement;

    // The whole UTF-16 document.
    bool ParseString(QStringView document);
    // UTF-8 or with an encoding declaration, as the bytes say.
    bool Parse(const QByteArray& document);

private:
    bool Run(QXmlStreamReader& reader);
};
