// The base of every model object kept in the attribute store: one section per object, named by
// its object path, with typed access to the keys of that section.
#pragma once

#include <QString>
#include <QStringView>

#include "common/objecttracker.h"
#include "model/attributestore.h"

// What every persisted model object shows the rest of the system. A virtual base, so a class
// that implements several model interfaces holds one.
struct ISystemObject {
    virtual ~ISystemObject() = default;
    virtual const QString& GetPath() const = 0;
    // Writes the object's attributes into its section.
    virtual void Save() = 0;
    // Deletes the object's whole section; true without a store.
    virtual bool Remove() = 0;
    virtual const QString& GetName() const = 0;
    virtual void SetName(const QString& name) = 0;
};

class CSystemObject : public CObjectTracker, public virtual ISystemObject {
public:
    // A new GUID text as object path, an empty name.
    explicit CSystemObject(IAttributeStore* store);
    CSystemObject(IAttributeStore* store, QString path, QString name);
    ~CSystemObject() override = default;

    const QString& GetPath() const override { return m_strPath; }
    bool Remove() override;
    const QString& GetName() const override { return m_strName; }
    void SetName(const QString& name) override { m_strName = name; }

    // Store the value as text: strings as they are, signed numbers "%d", unsigned "%u", booleans
    // through the signed form as 0 and 1. True without a store.
    bool SetValue(QStringView key, QStringView value);
    bool SetValue(QStringView key, int value);
    bool SetValue(QStringView key, unsigned value);
    // On success the variable receives the value; otherwise (missing key, no store) it keeps
    // what it held, so callers load their default into it first.
    bool GetValue(QStringView key, QString& value) const;
    // The text's leading decimal number after blanks and a sign, held to the 32-bit range; 0
    // when there is none.
    bool GetValue(QStringView key, int& value) const;
    // Read as such a number: true unless it is 0.
    bool GetValue(QStringView key, bool& value) const;
    // Removes one key of the section; true without a store.
    bool DeleteValue(QStringView key);

    IAttributeStore* GetStore() const { return m_pStore; }

protected:
    QString m_strPath;
    QString m_strName;
    IAttributeStore* m_pStore;
};

// "VideoInput(%d)" of an input number.
QString FormatVideoInputKey(int number);

// The integer reading of the settings file: optional blanks and sign, then decimal digits,
// held to [-2147483648, 2147483647]; 0 without digits.
int ParseSettingsInt(QStringView text);
