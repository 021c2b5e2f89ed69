// Removable media as the mount table and the block-device tree tell them, over a fixture of
// both: a stick's partition, a USB disk that calls itself fixed, a memory card, the system
// disk, a mount hidden by a later one and a mount point with a blank.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/volumes.h"
#include "testsupport/files.h"

namespace fs = std::filesystem;
using vt::testing::Q;

namespace {

class Volumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = vt::testing::FreshFolder();
        // Mount points: real folders, so that they resolve as the table names them.
        for (const char* p : {"media/stick", "media/stick/sub", "media/usb disk", "media/card", "data", "hidden"})
            fs::create_directories(root / "mnt" / p);
        Disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", "sdb1", "8:17", "1");
        Disk("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "sdc1", "8:33", "0");
        Disk("pci0000:00/0000:00:1e.6/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0", "mmcblk0p1", "179:1", "0");
        Disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sda2", "8:2", "0");
        const std::string m = fs::canonical(root / "mnt").string();
        vt::testing::WriteAll(root / "mountinfo", "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
                                                  "30 22 8:17 / " +
                                                      m +
                                                      "/media/stick rw - vfat /dev/sdb1 rw\n"
                                                      "31 22 8:33 / " +
                                                      m +
                                                      "/media/usb\\040disk rw - ext4 /dev/sdc1 rw\n"
                                                      "32 22 179:1 / " +
                                                      m +
                                                      "/media/card rw - exfat /dev/mmcblk0p1 rw\n"
                                                      "33 22 8:2 /srv " +
                                                      m +
                                                      "/data rw - ext4 /dev/sda2 rw\n"
                                                      "34 22 8:17 / " +
                                                      m +
                                                      "/hidden rw - vfat /dev/sdb1 rw\n"
                                                      "35 22 0:40 / " +
                                                      m + "/hidden rw - tmpfs tmpfs rw\n");
        tables.mountInfo = Q(root / "mountinfo");
        tables.devBlock = Q(root / "sys/dev/block");
    }
    // A disk with one partition under the device tree, and its "major:minor" link.
    void Disk(const std::string& disk, const std::string& partition, const std::string& number,
              const std::string& removable)
    {
        const fs::path node = root / "sys/devices" / disk;
        fs::create_directories(node / partition);
        vt::testing::WriteAll(node / "removable", removable + "\n");
        vt::testing::WriteAll(node / partition / "partition", "1\n");
        fs::create_directories(root / "sys/dev/block");
        fs::create_symlink(node / partition, root / "sys/dev/block" / number);
    }
    QString Mnt(const char* p) const { return Q(fs::weakly_canonical(root / "mnt" / p)); }

    fs::path root;
    VolumeTables tables;
};

TEST_F(Volumes, TheRootAndTheFoldersOfARemovableMediumAreTold)
{
    struct Row {
        const char* folder;
        bool root;
        bool on;
    };
    const Row rows[] = {
        {"media/stick", true, true}, // a stick that says it is removable
        {"media/stick/sub", false, true}, // a folder on it
        {"media/stick/not yet", false, true}, // a folder the export makes
        {"media/usb disk", true, true}, // USB, though it says fixed; a blank in the point
        {"media/card", true, true}, // a memory card
        {"data", false, false}, // the system disk
        {"hidden", false, false}, // the stick's mount hidden by a later one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder);
        EXPECT_EQ(IsRemovableVolumeRoot(Mnt(r.folder), tables), r.root);
        EXPECT_EQ(IsOnRemovableVolume(Mnt(r.folder), tables), r.on);
    }
    EXPECT_EQ(FindMount(Mnt("media/usb disk"), true, tables).device, QStringLiteral("8:33"));
    EXPECT_EQ(FindMount(Mnt("media/stick/sub"), false, tables).point, Mnt("media/stick"));
}

TEST_F(Volumes, WithoutAReadableTableNothingIsRemovable)
{
    tables.mountInfo = Q(root / "missing");
    EXPECT_FALSE(IsRemovableVolumeRoot(Mnt("media/stick"), tables));
    EXPECT_FALSE(IsOnRemovableVolume(Mnt("media/stick"), tables));
    EXPECT_FALSE(IsRemovableBlockDevice(QStringLiteral("9:9"), VolumeTables{Q(root / "mountinfo"), tables.devBlock}));
}

} // namespace
