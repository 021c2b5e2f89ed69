/*
 * Turns the configuration XML into device records through a tree of element handlers. Each handler
 * lists the child elements it accepts in a static table, and a child is made with the parent's
 * m_pTarget as the record it fills. Values gather in a record while an element is open, and
 * EndElement hands the result one level up: parameter to controller, controller to camera, camera
 * to device, device to the list in the caller's slot. EscapeXml and StripDeclarations are text
 * helpers beside the reader; the first also serves the handlers when they write controller
 * parameters back as XML.
 */
#include "model/sorvconfig.h"

#include <QXmlStreamReader>

#include "model/systemobject.h"
#include "model/xmlbinding.h"

namespace Sorv {

namespace {

using Elements = XmlLangElement::ElementEntry;
using Attributes = XmlLangElement::AttributeEntry;

// The one function shape the element tables hold. The target loses its type here, so the parent's
// m_pTarget must point to exactly the type T casts it back to; nothing checks it.
template <class T> XmlLangElement* Make(QXmlStreamReader* reader, void* target)
{
    return new T(reader, target);
}

int Decimal(const QString& text)
{
    return ParseSettingsInt(text);
}

// A leaf whose last text node replaces one text field of the parent's record.
template <class Record, QString Record::*Field> class TextElement : public XmlLangElement {
public:
    TextElement(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, target) {}
    void SetText(const QString& text) override { static_cast<Record*>(m_pTarget)->*Field = text; }
};

// Each text node overwrites the number at once, so the record's default stays when the element is
// missing from the document.
template <class Record, int Record::*Field> class NumberElement : public XmlLangElement {
public:
    NumberElement(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, target) {}
    void SetText(const QString& text) override { static_cast<Record*>(m_pTarget)->*Field = Decimal(text); }
};

// The defaults stand for whatever the document leaves out. An id of -1 means none was given, and
// Camera::EndElement relies on that.
struct tagCameraData {
    int id = -1;
    QString name;
    int configured = 1;
    int coder = 1;
    int priv = -1;
    int trackid = 0;
    int trackid2 = 0;
    QString controllerModel;
    QString controllerConfiguration;
};

struct DeviceRecord {
    QString id;
    QString mac;
    QString url;
    QString name;
    QString type;
    int priv = -1;
    QString group;
    QString recManagement;
    std::vector<tagCameraEntry> cameras;
};

struct ControllerRecord {
    QString model;
    std::vector<QString> parameters;
};

class ControllerParameter : public XmlLangElement {
public:
    ControllerParameter(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, target) {}
    void Attribute(const QString& name, const QString& value) override
    {
        // The value stands between apostrophes, so an apostrophe inside it must become an entity
        // or it would end the attribute early.
        m_strAttributes += QChar(u' ') + name + QStringLiteral("='") + EscapeXml(value) + QChar(u'\'');
    }
    void SetText(const QString& text) override { m_strValue = text; }
    void EndElement() override
    {
        static_cast<ControllerRecord*>(m_pTarget)->parameters.push_back(QStringLiteral("<parameter") + m_strAttributes +
                                                                        QChar(u'>') + EscapeXml(m_strValue) +
                                                                        QStringLiteral("</parameter>"));
    }

private:
    QString m_strAttributes;
    QString m_strValue;
};

class Controller : public XmlLangElement {
public:
    // Children fill m_record through m_pTarget, so the camera needs a pointer of its own. The base
    // is constructed before m_record, which is why just the address is handed over here.
    Controller(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, &m_record), m_pCamera(target)
    {
        static const Elements kElements[] = {
            {u"model", &Make<TextElement<ControllerRecord, &ControllerRecord::model>>},
            {u"parameter", &Make<ControllerParameter>},
            {nullptr, nullptr},
        };
        m_pElements = kElements;
    }
    void EndElement() override
    {
        auto* camera = static_cast<tagCameraData*>(m_pCamera);
        camera->controllerModel = m_record.model;
        // A second controller in the same camera replaces the first instead of adding to it.
        // Without parameters the configuration stays empty rather than becoming an empty config
        // element.
        camera->controllerConfiguration.clear();
        if (!m_record.parameters.empty()) {
            camera->controllerConfiguration = QStringLiteral("<config>");
            for (const QString& parameter : m_record.parameters)
                camera->controllerConfiguration += parameter;
            camera->controllerConfiguration += QStringLiteral("</config>");
        }
    }

private:
    ControllerRecord m_record;
    void* m_pCamera;
};

class Camera : public XmlLangElement, public tagCameraData {
public:
    // The cast to tagCameraData has to come before the conversion to void*. That base lies behind
    // XmlLangElement in the object, so a plain this would make the child handlers and attribute
    // functions write at the wrong address.
    Camera(QXmlStreamReader* reader, void* target)
        : XmlLangElement(reader, static_cast<tagCameraData*>(this)), m_pDevice(static_cast<DeviceRecord*>(target))
    {
        static const Elements kElements[] = {
            {u"name", &Make<TextElement<tagCameraData, &tagCameraData::name>>},
            {u"coder", &Make<NumberElement<tagCameraData, &tagCameraData::coder>>},
            {u"configured", &Make<NumberElement<tagCameraData, &tagCameraData::configured>>},
            {u"controller", &Make<Controller>},
            {nullptr, nullptr},
        };
        static const Attributes kAttributes[] = {
            {u"id", [](void* t, const QString& v) { static_cast<tagCameraData*>(t)->id = Decimal(v); }},
            {u"priv", [](void* t, const QString& v) { static_cast<tagCameraData*>(t)->priv = Decimal(v); }},
            {u"trackid", [](void* t, const QString& v) { static_cast<tagCameraData*>(t)->trackid = Decimal(v); }},
            {u"trackid2", [](void* t, const QString& v) { static_cast<tagCameraData*>(t)->trackid2 = Decimal(v); }},
            {nullptr, nullptr},
        };
        m_pElements = kElements;
        m_pAttributes = kAttributes;
    }
    void EndElement() override
    {
        // A camera that named no id is dropped here, with everything read for it.
        if (id == -1)
            return;
        tagCameraEntry entry;
        entry.id = id;
        entry.name = name;
        entry.configured = configured;
        entry.coder = coder;
        // The model decides: parameters that came without a model are not passed on.
        if (!controllerModel.isEmpty())
            entry.controller.emplace(controllerModel, controllerConfiguration);
        m_pDevice->cameras.push_back(std::move(entry));
    }

private:
    DeviceRecord* m_pDevice;
};

class Device : public XmlLangElement {
public:
    Device(QXmlStreamReader* reader, void* target)
        : XmlLangElement(reader, &m_record), m_pList(static_cast<DeviceList*>(target))
    {
        static const Elements kElements[] = {
            {u"mac", &Make<TextElement<DeviceRecord, &DeviceRecord::mac>>},
            {u"url", &Make<TextElement<DeviceRecord, &DeviceRecord::url>>},
            {u"name", &Make<TextElement<DeviceRecord, &DeviceRecord::name>>},
            {u"type", &Make<TextElement<DeviceRecord, &DeviceRecord::type>>},
            {u"group", &Make<TextElement<DeviceRecord, &DeviceRecord::group>>},
            {u"recmanagement", &Make<TextElement<DeviceRecord, &DeviceRecord::recManagement>>},
            {u"camera", &Make<Camera>},
            {nullptr, nullptr},
        };
        static const Attributes kAttributes[] = {
            {u"id", [](void* t, const QString& v) { static_cast<DeviceRecord*>(t)->id = v; }},
            {u"priv", [](void* t, const QString& v) { static_cast<DeviceRecord*>(t)->priv = Decimal(v); }},
            {nullptr, nullptr},
        };
        m_pElements = kElements;
        m_pAttributes = kAttributes;
    }
    void EndElement() override
    {
        // Built at the end of the element, when attributes and children have all been read,
        // because the mac may have to fall back on the id.
        auto data = std::make_unique<tagDeviceData>();
        data->id = m_record.id;
        data->url = m_record.url;
        // With id "AB12" and no mac element the mac becomes "ab12"; the id field itself keeps its
        // case.
        data->mac = (m_record.mac.isEmpty() ? m_record.id : m_record.mac).toLower();
        data->name = m_record.name;
        data->type = m_record.type;
        data->group = m_record.group;
        data->cameras = std::move(m_record.cameras);
        m_pList->push_back(std::move(data));
    }

private:
    DeviceRecord m_record;
    DeviceList* m_pList;
};

class Devices : public XmlLangElement {
public:
    Devices(QXmlStreamReader* reader, void* target) : XmlLangElement(reader, nullptr)
    {
        static const Elements kElements[] = {{u"device", &Make<Device>}, {nullptr, nullptr}};
        m_pElements = kElements;
        auto* root = static_cast<RootTarget*>(target);
        // An existing list is kept, so a further devices element, or a second document read into
        // the same slot, appends. The list is made even if no device follows.
        if (!*root->slot)
            *root->slot = std::make_unique<DeviceList>();
        // Replaces the null given to the base: each Device casts its target to DeviceList, not to
        // RootTarget.
        m_pTarget = root->slot->get();
    }
};

class SysConfig : public XmlLangRoot {
public:
    explicit SysConfig(RootTarget* target) : XmlLangRoot(nullptr, target)
    {
        static const Elements kElements[] = {{u"devices", &Make<Devices>}, {nullptr, nullptr}};
        m_pElements = kElements;
    }
};

} // namespace

bool ParseConfiguration(QStringView document, const RootTarget& target)
{
    // Devices dereferences the slot pointer without a test of its own. An empty slot is fine, a
    // null pointer to it is not.
    if (!target.slot)
        return false;
    // The handlers take a non-const target. The copy outlives the parse and its slot still points
    // to the caller's list, so the results arrive there.
    RootTarget copy = target;
    SysConfig root(&copy);
    return root.ParseString(document);
}

QString EscapeXml(QStringView text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands written here are not escaped again. Text that
    // already holds entities does get its ampersands escaped a second time.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString StripDeclarations(QStringView part)
{
    QStringView rest = part;
    if (rest.startsWith(QChar(0xFEFF)))
        rest = rest.mid(1);
    const QStringView trimmed = rest.trimmed();
    // The character after the first five must be a blank or a question mark; otherwise an
    // instruction such as xml-stylesheet would be taken for the declaration. Text without a
    // declaration keeps its outer blanks and loses just the byte-order mark.
    if (!trimmed.startsWith(u"<?xml") || (trimmed.size() > 5 && !trimmed[5].isSpace() && trimmed[5] != u'?'))
        return rest.toString();
    // A declaration without its end leaves nothing that could be read.
    const qsizetype end = trimmed.indexOf(u"?>");
    // The 2 steps over the end mark: in a declaration with nothing but the name the mark is at 5
    // and the text goes on at 7.
    return end < 0 ? QString() : trimmed.mid(end + 2).toString();
}

} // namespace Sorv
