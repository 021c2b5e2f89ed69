// A user of the system: id, name, password, account flags and the rights on every camera,
// contact and relay. Users live only while the program runs; nothing of them is stored.
#pragma once

#include <cstdint>
#include <map>

#include <QString>

#include "common/cameraid.h"
#include "model/attributestore.h"
#include "model/systemobject.h"

struct ISystem;

// Rights bits given to SetRights.
enum : int { kRightView = 1, kRightControl = 2, kRightPosition = 4 };

struct IUser : public virtual ISystemObject {
    virtual int GetId() const = 0;
    virtual const QString& GetPassword() const = 0;
    virtual void SetPassword(const QString& password) = 0;
    virtual int GetFlags() const = 0;
    virtual void SetFlags(int flags) = 0;
    // Kinds 0 contacts, 1 relays, 2 video inputs; others are ignored.
    virtual void SetRights(int kind, const CDeviceItem& item, int rights) = 0;
    virtual void MoveRights(int kind, const QString& oldDevice, const QString& newDevice, int number) = 0;
    // Every item of every device of the system is allowed unless an entry said otherwise;
    // entries of devices that are gone are dropped.
    virtual void SyncRights() = 0;
    virtual bool CanViewRelay(const CDeviceItem& item) const = 0;
    virtual bool CanControlRelay(const CDeviceItem& item) const = 0;
    virtual bool CanViewContact(const CDeviceItem& item) const = 0;
    virtual bool CanControlContact(const CDeviceItem& item) const = 0;
    virtual bool CanViewVideoInput(const CDeviceItem& item) const = 0;
    virtual bool CanControlVideoInput(const CDeviceItem& item) const = 0;
    virtual bool CanPositionVideoInput(const CDeviceItem& item) const = 0;
    virtual bool HasConfigurationRight() const = 0; // bit 2
    virtual bool HasPlaybackRight() const = 0; // bit 4
    virtual bool HasExportRight() const = 0; // bit 5
    virtual bool HasDeleteRight() const = 0; // bit 6
    virtual bool HasViewTextRight() const = 0; // bit 7
    virtual bool HasFlag3() const = 0;
    // Bit 0; without the Configuration right the system's restriction flag withholds it.
    virtual bool HasFlag0() const = 0;
    // Bit 1, withheld while the system's restriction flag is set.
    virtual bool HasFlag1() const = 0;
    virtual bool HasFlag8() const = 0;
    virtual bool HasFlag9() const = 0;
    virtual bool HasFlag10() const = 0;
    virtual bool HasProtectRight() const = 0; // bit 11
    virtual bool HasUnprotectRight() const = 0; // bit 12
    virtual bool HasFlag13() const = 0;
    virtual bool HasFlag14() const = 0;
    virtual bool HasRestrictRight() const = 0; // bit 15
    virtual bool HasReleaseRight() const = 0; // bit 16
    virtual std::uintptr_t GetAttachedValue() const = 0;
    virtual void SetAttachedValue(std::uintptr_t value) = 0;
};

class CSystemUser : public CSystemObject, public IUser {
public:
    // The system whose devices and restriction flag the rights follow (GetSystemSetup when
    // null).
    CSystemUser(int id, const QString& name, const QString& password, int flags, ISystem* system = nullptr);
    ~CSystemUser() override = default;

    void Save() override {}

    int GetId() const override { return m_nId; }
    const QString& GetPassword() const override { return m_strPassword; }
    void SetPassword(const QString& password) override { m_strPassword = password; }
    int GetFlags() const override { return static_cast<int>(m_nFlags); }
    void SetFlags(int flags) override { m_nFlags = static_cast<std::uint32_t>(flags); }
    void SetRights(int kind, const CDeviceItem& item, int rights) override;
    void MoveRights(int kind, const QString& oldDevice, const QString& newDevice, int number) override;
    void SyncRights() override;
    bool CanViewRelay(const CDeviceItem& item) const override { return Lookup(m_relayView, item); }
    bool CanControlRelay(const CDeviceItem& item) const override { return Lookup(m_relayControl, item); }
    bool CanViewContact(const CDeviceItem& item) const override { return Lookup(m_contactView, item); }
    bool CanControlContact(const CDeviceItem& item) const override { return Lookup(m_contactControl, item); }
    bool CanViewVideoInput(const CDeviceItem& item) const override { return Lookup(m_cameraView, item); }
    bool CanControlVideoInput(const CDeviceItem& item) const override { return Lookup(m_cameraControl, item); }
    bool CanPositionVideoInput(const CDeviceItem& item) const override { return Lookup(m_cameraPosition, item); }
    bool HasConfigurationRight() const override { return Bit(2); }
    bool HasPlaybackRight() const override { return Bit(4); }
    bool HasExportRight() const override { return Bit(5); }
    bool HasDeleteRight() const override { return Bit(6); }
    bool HasViewTextRight() const override { return Bit(7); }
    bool HasFlag3() const override { return Bit(3); }
    bool HasFlag0() const override;
    bool HasFlag1() const override;
    bool HasFlag8() const override { return Bit(8); }
    bool HasFlag9() const override { return Bit(9); }
    bool HasFlag10() const override { return Bit(10); }
    bool HasProtectRight() const override { return Bit(11); }
    bool HasUnprotectRight() const override { return Bit(12); }
    bool HasFlag13() const override { return Bit(13); }
    bool HasFlag14() const override { return Bit(14); }
    bool HasRestrictRight() const override { return Bit(15); }
    bool HasReleaseRight() const override { return Bit(16); }
    std::uintptr_t GetAttachedValue() const override { return m_attachedValue; }
    void SetAttachedValue(std::uintptr_t value) override { m_attachedValue = value; }

    // "%s/%d" of the device text and the number.
    static QString RightKey(const QString& device, int number);

private:
    using RightsMap = std::map<QString, bool, OrdinalLess>;

    static bool Lookup(const RightsMap& map, const CDeviceItem& item);
    bool Bit(int bit) const { return (m_nFlags >> bit) & 1u; }
    bool RestrictionFlag() const;
    ISystem* System() const;

    int m_nId;
    QString m_strPassword;
    RightsMap m_cameraView;
    RightsMap m_cameraControl;
    RightsMap m_cameraPosition;
    RightsMap m_contactView;
    RightsMap m_contactControl;
    RightsMap m_relayView;
    RightsMap m_relayControl;
    std::uint32_t m_nFlags;
    std::uintptr_t m_attachedValue = 0;
    ISystem* m_pSystem;
};
