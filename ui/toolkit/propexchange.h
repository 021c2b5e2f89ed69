// Exchange of a control's skin properties by key with a property bag: a load takes each value
// from the bag (its default when the key is absent), a save writes it there. A save skips a
// value equal to its default unless all properties are asked for, so that a bag holds only what
// differs from a control's defaults.
#pragma once

#include <QString>
#include <QVariantMap>

#include "platform/base/types.h"

class CPropExchange {
public:
    // The bag must outlive the exchange.
    CPropExchange(QVariantMap& bag, bool loading, bool saveAllProperties = false)
        : m_bag(bag), m_loading(loading), m_saveAll(saveAllProperties)
    {
    }

    bool IsLoading() const { return m_loading; }
    bool IsSaveAllProperties() const { return m_saveAll; }
    QVariantMap& Bag() { return m_bag; }

private:
    QVariantMap& m_bag;
    bool m_loading;
    bool m_saveAll;
};

// FALSE when a stored value is not of the property's kind (or a long is out of range): the
// value is then left as it was. A missing key loads the default and succeeds.
BOOL PX_Bool(CPropExchange* px, const QString& name, BOOL& value, BOOL defaultValue);
BOOL PX_Long(CPropExchange* px, const QString& name, LONG& value, LONG defaultValue);
BOOL PX_String(CPropExchange* px, const QString& name, QString& value, const QString& defaultValue);

// The exchanged value of a property whose default is its current value: a load without the key,
// or with a value that cannot be read, gives the current value back.
bool PX_BoolOf(CPropExchange* px, const QString& name, bool current);
LONG PX_LongOf(CPropExchange* px, const QString& name, LONG current);
QString PX_StringOf(CPropExchange* px, const QString& name, const QString& current);
