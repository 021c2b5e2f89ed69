/*
 * Tracks who is logged on and hands out one profile per user from a map owned here. Selecting and
 * announcing are separate steps: SetCurrentUser switches user and profile silently, and Activate
 * then tells the observers. The current profile is a plain pointer into the map, so it stays valid
 * until the setup object is destroyed. The free functions at the end manage the single shared
 * instance, which the first GetUserSetup call creates.
 */
#include "model/usersetup.h"

#include "common/trace.h"
#include "model/modelstore.h"
#include "model/observers.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "platform/text/format.h"

namespace {

CSystemUserSetup* g_pUserSetup = nullptr;

// The decimal user id serves both as map key and as the profile's section argument, so two user
// objects with the same id share one profile. The user must not be null.
QString ProfileKey(const IUser* user)
{
    return vt::FormatW(u"%d", user->GetId());
}

} // namespace

CSystemUserSetup::CSystemUserSetup() : CSystemUserSetup(GetModelStore())
{
}

CSystemUserSetup::CSystemUserSetup(IAttributeStore* store) : m_pStore(store)
{
}

// Defined here because the header only forward-declares IUserProfile, and destroying the map needs
// the complete type.
CSystemUserSetup::~CSystemUserSetup() = default;

IUserProfile* CSystemUserSetup::GetOrCreateProfile(IUser* user, bool upgrade)
{
    const QString key = ProfileKey(user);
    auto& profile = m_profiles[key];
    // The upgrade flag counts only when the profile is made; later calls return the existing one
    // whatever they pass.
    if (!profile)
        profile = std::make_unique<CSystemUserProfile>(m_pStore, key, upgrade);
    return profile.get();
}

IUserProfile* CSystemUserSetup::FindProfile(const IUser* user) const
{
    if (!user)
        return nullptr;
    const auto it = m_profiles.find(ProfileKey(user));
    return it == m_profiles.end() ? nullptr : it->second.get();
}

void CSystemUserSetup::Save(bool all)
{
    if (!all) {
        if (m_pCurrentProfile)
            m_pCurrentProfile->Save();
        return;
    }
    CAttributeStoreUpdate update(m_pStore);
    for (const auto& [key, profile] : m_profiles)
        profile->Save();
}

void CSystemUserSetup::SetPreferredStreams(const PreferredStreamMap& streams)
{
    if (m_pCurrentProfile)
        m_pCurrentProfile->SetPreferredStreams(streams, false);
}

void CSystemUserSetup::SetCurrentUser(IUser* user, bool upgrade)
{
    // Reverting has to come before the pointer moves on, otherwise the outgoing profile would keep
    // its unsaved video settings.
    if (m_pCurrentProfile)
        m_pCurrentProfile->RevertVideoInputSettings();
    m_pCurrentUser = user;
    m_pCurrentProfile = user ? GetOrCreateProfile(user, upgrade) : nullptr;
}

void CSystemUserSetup::Activate()
{
    // A second call for the same user ends here, so the log-on is announced once.
    if (!m_pCurrentUser || m_pCurrentUser == m_pActiveUser)
        return;
    m_pActiveUser = m_pCurrentUser;
    if (!m_pCurrentProfile)
        return;
    m_pCurrentProfile->SetDeviceTimeFlag(m_pCurrentProfile->GetShowDeviceTime());
    NotifyObservers(m_observers, &IUserEvents::OnUserLoggedOn, m_pCurrentProfile);
}

void CSystemUserSetup::Deactivate()
{
    if (!m_pActiveUser)
        return;
    m_pActiveUser->SetAttachedValue(0);
    if (m_pCurrentProfile) {
        m_pCurrentProfile->RevertVideoInputSettings();
        NotifyObservers(m_observers, &IUserEvents::OnUserLoggedOff, m_pCurrentProfile);
    }
    m_pActiveUser = nullptr;
}

void CSystemUserSetup::ForgetUser(IUser* user)
{
    if (!user)
        return;
    // Deactivate must run before the current profile is cleared below, because it announces the
    // log-off with that profile.
    if (user == m_pActiveUser)
        Deactivate();
    if (user == m_pCurrentUser) {
        m_pCurrentUser = nullptr;
        m_pCurrentProfile = nullptr;
    }
}

void CSystemUserSetup::ReplaceDeviceKey(IUser* user, const QString& oldDevice, const QString& newDevice)
{
    if (user)
        GetOrCreateProfile(user, true)->ReplaceDeviceKey(oldDevice, newDevice);
}

IUserSetup* GetUserSetup()
{
    if (!g_pUserSetup)
        g_pUserSetup = new CSystemUserSetup();
    return g_pUserSetup;
}

IUserSetup* GetExistingUserSetup()
{
    return g_pUserSetup;
}

IUserProfile* GetUserProfile()
{
    IUserProfile* profile = GetUserSetup()->GetCurrentProfile();
    if (!profile)
        VT_TRACE_SYSTEM(TRACE_CATEGORY_SETUP, TRACE_ERROR, u"GetUserProfile",
                        u"user profile requested while no user set");
    return profile;
}

IUserProfile* FindUserProfile(const IUser* user)
{
    return g_pUserSetup ? g_pUserSetup->FindProfile(user) : nullptr;
}

void DestroyUserSetup()
{
    delete g_pUserSetup;
    g_pUserSetup = nullptr;
}
