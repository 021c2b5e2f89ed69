// Whether a folder lies on, or is the root of, a removable medium (a USB stick, a memory card):
// the volume is found in the mount table and its block device asked in sysfs. Tests give a
// mount table and a sysfs tree of their own. See docs/player-copy.md.
#pragma once

#include <QString>

struct VolumeTables {
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    // Holds "<major>:<minor>" links into the device tree, as /sys/dev/block does.
    QString devBlock = QStringLiteral("/sys/dev/block");
};

// The mount in force whose point is the folder (root) or holds it (not root); empty when none.
// Device: "major:minor".
struct MountOf {
    QString point;
    QString device;
};
MountOf FindMount(const QString& folder, bool root, const VolumeTables& tables = {});

// The block device "major:minor" is a removable medium: its disk says removable, or it hangs
// off a USB bus or is a memory card (USB disks and card readers often call themselves fixed).
bool IsRemovableBlockDevice(const QString& device, const VolumeTables& tables = {});

// The folder is the mount point of a volume on a removable medium.
bool IsRemovableVolumeRoot(const QString& folder, const VolumeTables& tables = {});
// The folder lies on a volume of a removable medium.
bool IsOnRemovableVolume(const QString& folder, const VolumeTables& tables = {});
