// The toolkit's callback interfaces. A window that wants to hear an event owns a small handler
// object (a nested COn... class holding a pointer back to the window) implementing one of these;
// the control that fires keeps a raw, non-owning pointer to it. The sender is the window,
// control or timer that fires, or null where the firing side says so.
#pragma once

#include "platform/base/types.h"
#include "platform/time/oledatetime.h"

class CMenu;

struct INotifyEvent {
    virtual void Notify(void* sender) = 0;

protected:
    ~INotifyEvent() = default;
};

// A handler object whose Notify calls one method of its owner.
template <class Owner, void (Owner::*Method)()> class CNotifyCall final : public INotifyEvent {
public:
    explicit CNotifyCall(Owner* owner) : m_pOwner(owner) {}
    void Notify(void*) override { (m_pOwner->*Method)(); }

private:
    Owner* m_pOwner;
};

struct INotifyBooleanEvent {
    virtual void Notify(void* sender, bool value) = 0;

protected:
    ~INotifyBooleanEvent() = default;
};

struct INotifyLongEvent {
    virtual void Notify(void* sender, LONG value) = 0;

protected:
    ~INotifyLongEvent() = default;
};

// state 1 = checked.
struct INotifyCheckedStateEvent {
    virtual void Notify(void* sender, LONG state) = 0;

protected:
    ~INotifyCheckedStateEvent() = default;
};

struct INotifyPointEvent {
    virtual void Notify(void* sender, LONG x, LONG y) = 0;

protected:
    ~INotifyPointEvent() = default;
};

struct INotifyDateTime {
    virtual void Notify(void* sender, COleDateTime value) = 0;

protected:
    ~INotifyDateTime() = default;
};

// A pop-up menu opens or closes: the menu (or null), the item index and whether it is the
// system menu.
struct INotifySystemMenu {
    virtual void Notify(void* sender, CMenu* popup, LONG index, bool systemMenu) = 0;

protected:
    ~INotifySystemMenu() = default;
};
