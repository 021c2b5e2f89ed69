// A stored sequence of a user profile: cameras and stored views that a sequencer shows one
// after another, kept in the sequence's own section.
#pragma once

#include <unordered_set>
#include <vector>

#include <QString>

#include "model/extcontroller.h"
#include "model/systemobject.h"

struct ISequence;

// Step kinds.
enum : int { kSequenceVideoInput = 1, kSequenceView = 2 };

struct SequenceItem {
    int kind = kSequenceVideoInput;
    // The camera's device text, or the stored view's section.
    QString target;
    int number = 0;
    QString extra;
    bool operator==(const SequenceItem&) const = default;
};

struct ISequenceEvents {
    virtual ~ISequenceEvents() = default;
    virtual void OnSequenceChanged(ISequence* /*sequence*/) {}
};

struct ISequence : public IExtControllerItem, public virtual ISystemObject {
    virtual void AttachObserver(ISequenceEvents* observer) = 0;
    virtual void DetachObserver(ISequenceEvents* observer) = 0;
    virtual const SequenceItem* GetItem(int index) const = 0;
    virtual int GetItemCount() const = 0;
    // Replaces the steps; no event, no save.
    virtual void SetItems(const std::vector<SequenceItem>& items) = 0;
    virtual void GetItems(std::vector<SequenceItem>& items) const = 0;
    virtual void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) = 0;
};

class CSystemUserSequence : public CSystemObject, public ISequence {
public:
    // A fresh GUID section; nothing is found there.
    explicit CSystemUserSequence(IAttributeStore* store);
    CSystemUserSequence(IAttributeStore* store, const QString& section);
    ~CSystemUserSequence() override = default;

    void AttachObserver(ISequenceEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(ISequenceEvents* observer) override { m_observers.erase(observer); }
    const SequenceItem* GetItem(int index) const override;
    int GetItemCount() const override { return static_cast<int>(m_items.size()); }
    void SetItems(const std::vector<SequenceItem>& items) override { m_items = items; }
    void GetItems(std::vector<SequenceItem>& items) const override { items = m_items; }
    void ReplaceDeviceKey(const QString& oldDevice, const QString& newDevice) override;

    void Save() override;

private:
    void Load();

    std::unordered_set<ISequenceEvents*> m_observers;
    std::vector<SequenceItem> m_items;
};

// The sequence with its number for the operator keyboard; the kind the profile keeps.
class CKpdSystemUserSequence : public CSystemUserSequence {
public:
    using CSystemUserSequence::CSystemUserSequence;
    int GetKpdNumber() const override { return m_nKpdNumber; }
    void SetKpdNumber(int number) override { m_nKpdNumber = number; }

private:
    int m_nKpdNumber = 0;
};
