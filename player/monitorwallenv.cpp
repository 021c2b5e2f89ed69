// The system a monitor-wall player of this process lives in: the system model, the user setup's
// current user and profile, and the model's wall outputs.
#include "player/monitorwallenv.h"

#include <algorithm>

#include "model/device.h"
#include "model/system.h"
#include "model/systemitems.h"
#include "model/user.h"
#include "model/userprofile.h"
#include "model/usersequence.h"
#include "model/usersetup.h"
#include "model/userview.h"
#include "sdkaccess/systemdevice.h"

namespace {

// Answers each question afresh from the system model and the user setup and keeps no state of its
// own, so a change of user, profile or devices shows at the next call. The private look-ups at the
// end give null when the model, the setup or the device is not there, and the public methods turn
// that into their own default answers.
class CSystemWallEnvironment final : public IMonitorWallEnvironment {
public:
    bool HasCurrentUser() override { return User() != nullptr; }
    bool HasCurrentProfile() override { return Profile() != nullptr; }
    bool HasMonitorRight() override
    {
        IUser* user = User();
        return user && user->HasConfigurationRight();
    }

    bool IsDeviceKnown(const QString& device) override { return Device(device) != nullptr; }
    // True for the recorder family and for recording servers; an unknown device is neither.
    bool IsRecordingDevice(const QString& device) override
    {
        IDevice* found = Device(device);
        return found && (IsRecorderFamilyType(found->GetTypeCode()) || IsRecordingServerType(found->GetTypeCode()));
    }
    // Errs towards enabled: an unknown device and a number absent from the device's camera links
    // both count as enabled, and only an entry holding false disables a camera.
    bool IsCameraEnabled(const QString& device, ULONG number) override
    {
        IDevice* found = Device(device);
        if (!found)
            return true;
        const auto& cameras = found->Links().cameras;
        const auto it = cameras.find(static_cast<int>(number));
        return it == cameras.end() || it->second;
    }
    int GetInputType(const QString& device, ULONG number) override
    {
        IDevice* found = Device(device);
        return found ? found->GetInputType(static_cast<int>(number)) : 12;
    }
    LONG GetCameraStream(const QString& device, ULONG number) override
    {
        IDevice* found = Device(device);
        return found ? found->GetPreferredStream(static_cast<int>(number)) : 0;
    }
    // The input's configured name, else the name the device record keeps for it, else the
    // device's name with the number.
    QString GetCameraName(const QString& device, ULONG number) override
    {
        IDevice* found = Device(device);
        if (!found)
            return {};
        const int n = static_cast<int>(number);
        ISystem* system = GetSystemSetup();
        // Without a system the item is null and the look-up moves on to the device record.
        if (CVisibleItem* item = system ? system->FindItem(kItemVideoInput, found->GetKey(), n) : nullptr;
            item && !item->GetName().isEmpty())
            return item->GetName();
        // Only a device whose object is a CSystemDevice has such a record; for others the cast
        // gives null and the step is skipped.
        if (const auto* record = dynamic_cast<const CSystemDevice*>(found)) {
            const auto& names = record->GetItemNames(kKindVideoInput);
            if (const auto it = names.find(n); it != names.end() && !it->second.isEmpty())
                return it->second;
        }
        return QStringLiteral("%1/%2").arg(found->GetName()).arg(n);
    }
    // Lists what the current user may view, devices in the model's order and numbers ascending
    // within each device; without a system or a user the list is empty.
    std::vector<CameraId> GetVisibleCameras() override
    {
        std::vector<CameraId> cameras;
        ISystem* system = GetSystemSetup();
        IUser* user = User();
        if (!system || !user)
            return cameras;
        // The device cursor is the model's one; nothing below may move it.
        std::vector<QString> devices;
        for (IDevice* device = system->GetFirstDevice(); device; device = system->GetNextDevice())
            devices.push_back(device->GetKey());
        for (const QString& device : devices) {
            std::vector<ULONG> numbers;
            system->HasVideoInputOf(device, [&](const CVideoInput& input) {
                // The entry's own number: the virtual one names the recording source.
                const ULONG number = input.CDeviceItem::GetNumber();
                if (input.IsEnabled() && user->CanViewVideoInput(CDeviceItem(device, number, 0)))
                    numbers.push_back(number);
                // No input is reported as a match, as the callback only collects.
                return false;
            });
            // Sorted so that the result does not depend on the order in which the model reports a
            // device's inputs.
            std::sort(numbers.begin(), numbers.end());
            for (ULONG number : numbers)
                cameras.emplace_back(device, number, CameraId::typeVideo, 0);
        }
        return cameras;
    }

    // The first view with exactly this name wins, and what is returned is its layout, not the
    // view. Without a profile the count is 0 and the result null.
    ISDKView* FindStoredView(const QString& name) override
    {
        IUserProfile* profile = Profile();
        for (int i = 0, n = profile ? profile->GetViewCount() : 0; i < n; ++i)
            if (IView* view = profile->GetView(i); view && view->GetName() == name)
                return view->GetLayout();
        return nullptr;
    }
    ISequence* FindStoredSequence(const QString& name) override
    {
        IUserProfile* profile = Profile();
        for (int i = 0, n = profile ? profile->GetSequenceCount() : 0; i < n; ++i)
            if (ISequence* sequence = profile->GetSequence(i); sequence && sequence->GetName() == name)
                return sequence;
        return nullptr;
    }
    // The wall lists monitors without an output as null: only a real output can be listed.
    bool CanOutputShowView(ISDKVideoOutput* output, const ISDKView* view) override
    {
        ISystem* system = GetSystemSetup();
        // Stays empty when the system, the output or the view is null, which makes the answer no.
        WallOutputList outputs;
        if (system && output && view)
            system->GetWallOutputsForView(view, outputs);
        return Lists(outputs, output);
    }
    bool CanOutputShowSequence(ISDKVideoOutput* output, const ISequence* sequence) override
    {
        ISystem* system = GetSystemSetup();
        WallOutputList outputs;
        if (system && output && sequence)
            system->GetWallOutputsForSequence(sequence, outputs);
        return Lists(outputs, output);
    }

private:
    // The null check comes first because the list can hold null outputs, which a null argument
    // would match.
    static bool Lists(const WallOutputList& outputs, const ISDKVideoOutput* output)
    {
        return output && std::any_of(outputs.begin(), outputs.end(), [&](const auto& o) { return o.first == output; });
    }
    // An empty key is not passed to the model and counts as an unknown device.
    static IDevice* Device(const QString& key)
    {
        ISystem* system = GetSystemSetup();
        return system && !key.isEmpty() ? system->FindDevice(key) : nullptr;
    }
    static IUser* User()
    {
        IUserSetup* setup = GetUserSetup();
        return setup ? setup->GetCurrentUser() : nullptr;
    }
    static IUserProfile* Profile()
    {
        IUserSetup* setup = GetUserSetup();
        return setup ? setup->GetCurrentProfile() : nullptr;
    }
};

} // namespace

// One instance serves the whole process, created on the first call; the caller must not delete it.
IMonitorWallEnvironment* GetSystemMonitorWallEnvironment()
{
    static CSystemWallEnvironment environment;
    return &environment;
}
