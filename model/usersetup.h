// Who is using the program: the current user, the user whose log-on was announced, and one
// profile per user, made the first time the user becomes current and kept until the end.
#pragma once

#include <map>
#include <memory>
#include <unordered_set>

#include <QString>

#include "common/objecttracker.h"
#include "model/attributestore.h"
#include "model/locationlists.h"

struct IUser;
struct IUserProfile;

struct IUserEvents {
    virtual ~IUserEvents() = default;
    virtual void OnUserLoggedOn(IUserProfile* /*profile*/) {}
    virtual void OnUserLoggedOff(IUserProfile* /*profile*/) {}
};

struct IUserSetup {
    virtual ~IUserSetup() = default;
    virtual void AttachObserver(IUserEvents* observer) = 0;
    virtual void DetachObserver(IUserEvents* observer) = 0;
    // all: every profile made so far; otherwise the current one.
    virtual void Save(bool all) = 0;
    virtual void SetPreferredStreams(const PreferredStreamMap& streams) = 0;
    // No observer hears of it; the active user stays.
    virtual void SetCurrentUser(IUser* user, bool upgrade) = 0;
    virtual IUser* GetCurrentUser() = 0;
    virtual IUserProfile* GetCurrentProfile() = 0;
    virtual void Activate() = 0;
    virtual void Deactivate() = 0;
    virtual bool IsReadOnly() = 0;
    virtual void ClearCurrentUser() = 0;
    virtual void ReplaceDeviceKey(IUser* user, const QString& oldDevice, const QString& newDevice) = 0;
    // The user is about to be deleted: an active one is logged off, a current one is no longer.
    virtual void ForgetUser(IUser* user) = 0;
};

class CSystemUserSetup : public CObjectTracker, public IUserSetup {
public:
    // Over the process's shared store.
    CSystemUserSetup();
    // Over a store of the caller's, which must outlive it.
    explicit CSystemUserSetup(IAttributeStore* store);
    ~CSystemUserSetup() override;
    CSystemUserSetup(const CSystemUserSetup&) = delete;
    CSystemUserSetup& operator=(const CSystemUserSetup&) = delete;

    void AttachObserver(IUserEvents* observer) override { m_observers.insert(observer); }
    void DetachObserver(IUserEvents* observer) override { m_observers.erase(observer); }
    void Save(bool all) override;
    void SetPreferredStreams(const PreferredStreamMap& streams) override;
    void SetCurrentUser(IUser* user, bool upgrade) override;
    IUser* GetCurrentUser() override { return m_pCurrentUser; }
    IUserProfile* GetCurrentProfile() override { return m_pCurrentProfile; }
    void Activate() override;
    void Deactivate() override;
    bool IsReadOnly() override { return !m_pStore || m_pStore->IsReadOnly(); }
    void ClearCurrentUser() override { m_pCurrentUser = nullptr; }
    void ReplaceDeviceKey(IUser* user, const QString& oldDevice, const QString& newDevice) override;
    void ForgetUser(IUser* user) override;

    // The profile made for the user, or null; never makes one.
    IUserProfile* FindProfile(const IUser* user) const;

private:
    IUserProfile* GetOrCreateProfile(IUser* user, bool upgrade);

    std::unordered_set<IUserEvents*> m_observers;
    std::map<QString, std::unique_ptr<IUserProfile>> m_profiles;
    IAttributeStore* m_pStore;
    IUser* m_pCurrentUser = nullptr;
    IUser* m_pActiveUser = nullptr;
    IUserProfile* m_pCurrentProfile = nullptr;
};

// The user setup, made on the first call. Callers never delete it.
IUserSetup* GetUserSetup();
// The user setup when it has been made, else null.
IUserSetup* GetExistingUserSetup();
// The current profile; null, with an error trace, while no user is set.
IUserProfile* GetUserProfile();
// The profile already made for the user, or null.
IUserProfile* FindUserProfile(const IUser* user);
// The application's exit: deletes the user setup (not the store).
void DestroyUserSetup();
