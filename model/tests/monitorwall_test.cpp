// The monitor wall layout: loading groups, moving MAC addresses to device paths, keeping what
// is not shown, and replacing the monitors.
#include <gtest/gtest.h>

#include <set>

#include "model/monitorwall.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

struct FakeDevices : IWallDeviceLookup {
    std::set<QString> paths;
    std::vector<std::pair<QString, QString>> macs; // MAC, path
    bool HasDevice(const QString& path) override { return paths.count(path) != 0; }
    std::vector<QString> FindDevicePathsByMac(const QString& mac) override
    {
        std::vector<QString> found;
        for (const auto& [m, p] : macs)
            if (m == mac)
                found.push_back(p);
        return found;
    }
};

std::string Group(int i, const std::string& device, int number = 1)
{
    const std::string g = "Monitor(" + std::to_string(i) + ")";
    return g + "_MacAddr=" + device + "\n" + g + "_Numb=" + std::to_string(number) + "\n" + g + "_Name=M" +
           std::to_string(i) + "\n" + g + "_Row=" + std::to_string(i / 4) + "\n" + g + "_Col=" + std::to_string(i % 4) +
           "\n" + g + "_isSpot=0\n";
}

std::vector<std::string> Devices(const CMonitorWallLayout& wall)
{
    std::vector<std::string> out;
    for (const auto& [key, monitor] : wall)
        out.push_back(key.first.toStdString() + "#" + std::to_string(key.second));
    return out;
}

class MonitorWall : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = FreshFolder() / "session.ini";
        store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
        for (const char* d : {"http://decoder-a:80", "http://decoder-b:80", "http://d:80"})
            devices_.paths.insert(QString::fromUtf8(d));
        devices_.macs.emplace_back(QStringLiteral("00-1A-2B-3C-4D-5E"), QStringLiteral("http://decoder-a:80"));
    }

    fs::path file_;
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store_;
    FakeDevices devices_;
};

TEST_F(MonitorWall, AGoldenFileIsWrittenBackWithDevicePathsInKeyOrder)
{
    WriteSettings(file_, Golden("monitorwall.ini"));
    CMonitorWallLayout wall(store_.get());
    wall.Load(devices_);
    EXPECT_EQ(Devices(wall), (std::vector<std::string>{"http://decoder-a:80#2", "http://decoder-b:80#1"}));
    EXPECT_EQ(wall.GetRowCount(), 2u);
    const CWallMonitor* gate = wall.begin()->second;
    EXPECT_EQ(gate->m_strName, QStringLiteral("Tor Süd"));
    EXPECT_EQ(gate->m_nColumn, 1);
    EXPECT_TRUE(gate->m_bSpot);
    wall.Save();
    EXPECT_EQ(ReadSettings(file_), Golden("monitorwall.saved.ini"));
    CPrivateProfileBufferedAttributeStore reader(Q(file_));
    EXPECT_EQ(ReadWithConfigParser(file_),
              ReadWithStore(reader, {QStringLiteral("SystemApplication"), QStringLiteral("MonitorWall")}));
}

TEST_F(MonitorWall, AnIncompleteGroupEndsTheLoadAndIsRemovedBySave)
{
    std::string text = "[MonitorWall]\nRowCount=1\nColCount=4\n" + Group(0, "http://d:80", 1) +
                       Group(1, "http://d:80", 2) + Group(2, "http://d:80", 3) +
                       "Monitor(3)_MacAddr=http://d:80\nMonitor(3)_Numb=4\nMonitor(3)_Name=x\nMonitor(3)_Col=3\n";
    WriteSettings(file_, text);
    CMonitorWallLayout wall(store_.get());
    wall.Load(devices_);
    EXPECT_EQ(wall.size(), 3u);
    wall.Save();
    const std::string saved = ReadSettings(file_);
    EXPECT_EQ(saved.find("Monitor(3)"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Monitor(2)_isSpot=0"), std::string::npos) << saved;
}

TEST_F(MonitorWall, GroupsOfUnknownDevicesAndPastTheTwentiethStayInTheFile)
{
    std::string text = "[MonitorWall]\nRowCount=7\nColCount=4\n";
    for (int i = 0; i < 25; ++i)
        text += Group(i, i == 3 ? "http://unknown:80" : "http://d:80", i);
    WriteSettings(file_, text);
    CMonitorWallLayout wall(store_.get());
    wall.Load(devices_);
    EXPECT_EQ(wall.size(), 19u); // the first twenty groups, less the unknown device
    wall.Save();

    CPrivateProfileBufferedAttributeStore reread(Q(file_));
    KeyValueList pairs;
    reread.Get(QStringLiteral("MonitorWall"), pairs);
    EXPECT_EQ(pairs.size(), 2u + 25u * 6u);
    // The kept groups follow the shown ones; once the device is known it is shown too.
    devices_.paths.insert(QStringLiteral("http://unknown:80"));
    CMonitorWallLayout later(&reread);
    later.Load(devices_);
    EXPECT_EQ(later.size(), 20u);
    EXPECT_EQ(later.count({QStringLiteral("http://unknown:80"), 3}), 1u);
}

TEST_F(MonitorWall, TheFirstOfTwoEqualKeysStaysAndDeviceTextsAreCaseSensitive)
{
    devices_.paths.insert(QStringLiteral("http://D:80"));
    WriteSettings(file_, "[MonitorWall]\n" + Group(0, "http://d:80", 1) + Group(1, "http://d:80", 1) +
                             Group(2, "http://D:80", 1));
    CMonitorWallLayout wall(store_.get());
    wall.Load(devices_);
    EXPECT_EQ(Devices(wall), (std::vector<std::string>{"http://D:80#1", "http://d:80#1"}));
    EXPECT_EQ(wall.at({QStringLiteral("http://d:80"), 1})->m_strName, QStringLiteral("M0"));
}

TEST_F(MonitorWall, MacAddressesAreRecognisedWhole)
{
    struct Case {
        const char* text;
        bool mac;
    };
    const Case cases[] = {
        {"00-1A-2B-3C-4D-5E", true},  {"0:1a:2b:3c:4d:5e", true},      {"00-1A:2B-3C:4D-5E", true},
        {"00-1A-2B-3C-4D", false},    {"00-1A-2B-3C-4D-5E-6F", false}, {"001A2B3C4D5E", false},
        {"00-1A-2B-3C-4D-5G", false}, {"00-1A-2B-3C-4D-5E\n", false},  {"http://00-1A-2B-3C-4D-5E", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMonitorWallLayout::IsMacAddress(QString::fromUtf8(c.text)), c.mac) << c.text;
}

TEST_F(MonitorWall, SetMonitorsHoldsExactlyTheGivenOnesAndSaves)
{
    WriteSettings(file_, "[MonitorWall]\nRowCount=1\nColCount=3\n" + Group(0, "http://d:80", 1) +
                             Group(1, "http://d:80", 2) + Group(2, "http://d:80", 3));
    CMonitorWallLayout wall(store_.get());
    wall.Load(devices_);
    CWallMonitor* kept = wall.at({QStringLiteral("http://d:80"), 2});
    CWallMonitor* dropped = wall.at({QStringLiteral("http://d:80"), 1});
    auto* added = new CWallMonitor({QStringLiteral("http://decoder-a:80"), 1}, QStringLiteral("new"), 0, 0, false);
    auto* clash = new CWallMonitor({QStringLiteral("http://decoder-a:80"), 1}, QStringLiteral("clash"), 0, 1, false);
    std::set<CWallMonitor*> monitors{kept, added, clash};
    wall.SetMonitors(monitors);
    EXPECT_TRUE(monitors.empty());
    EXPECT_EQ(Devices(wall), (std::vector<std::string>{"http://d:80#2", "http://decoder-a:80#1"}));
    EXPECT_EQ(wall.at({QStringLiteral("http://d:80"), 2}), kept);
    // What the layout does not hold it has deleted.
    EXPECT_EQ(CObjectTracker::SerialOf(dropped), 0u);
    EXPECT_EQ(CObjectTracker::SerialOf(wall.at({QStringLiteral("http://decoder-a:80"), 1}) == added ? clash : added),
              0u);

    CMonitorWallLayout reread(store_.get());
    reread.Load(devices_);
    EXPECT_EQ(Devices(reread), Devices(wall));
    EXPECT_EQ(ReadSettings(file_).find("Monitor(2)"), std::string::npos);
}

TEST_F(MonitorWall, WithoutAStoreNothingIsReadOrWritten)
{
    CMonitorWallLayout wall(nullptr, QStringLiteral("OtherWall"), QStringLiteral("Screen"));
    EXPECT_EQ(wall.GetPath(), QStringLiteral("OtherWall"));
    EXPECT_EQ(wall.GetName(), QStringLiteral("MonitorWallLayout"));
    wall.Load(devices_);
    EXPECT_TRUE(wall.empty());
    wall.SetRowCount(3);
    wall.Save();
    EXPECT_FALSE(fs::exists(file_));
}

} // namespace
