// Per-camera image settings: the two sets, observers, the stored text and the upgrade load.
#include <gtest/gtest.h>

#include "model/locationlists.h"
#include "model/videoinputsettings.h"
#include "model_test_support.h"

namespace {
using namespace model_test;

// Keeps a running total across a whole test, so the expected counts below include the earlier
// calls.
struct Counter : IVideoInputSettingsEvents {
    int calls = 0;
    void OnVideoInputSettingsChanged() override { ++calls; }
};

// Flattens a set in a fixed order: brightness at 0 to 2, contrast at 3 to 5, gamma at 6 to 8,
// sharpness at 9. StoredTextIsReadAsFarAsItGoes slices by these positions.
std::vector<double> Values(IImageAdjustments* a)
{
    return {*a->Brightness()->First(), *a->Brightness()->Second(),
            *a->Brightness()->Third(), *a->Contrast()->First(),
            *a->Contrast()->Second(),  *a->Contrast()->Third(),
            *a->Gamma()->First(),      *a->Gamma()->Second(),
            *a->Gamma()->Third(),      *a->Sharpness()};
}

class ImageSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        file_ = FreshFolder() / "session.ini";
        store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
    }
    // The device text is the middle part of the camera's section, 1/device/4; the stored text
    // names the section it had before. With the defaults both are the same section.
    std::unique_ptr<CSystemUserVideoInputSettings> Camera(const char* device = "http://cam:80",
                                                          const char* stored = "http://cam:80", bool upgrade = false)
    {
        return std::make_unique<CSystemUserVideoInputSettings>(store_.get(), QStringLiteral("1"),
                                                               QString::fromUtf8(device), QStringLiteral("4"),
                                                               QString::fromUtf8(stored), upgrade);
    }
    fs::path file_;
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store_;
};

TEST_F(ImageSettings, EditsStayCurrentUntilCommittedAndRevertNotifies)
{
    auto camera = Camera();
    EXPECT_EQ(camera->GetPath(), QStringLiteral("1/http://cam:80/4"));
    EXPECT_TRUE(camera->IsDefault(true));
    EXPECT_TRUE(camera->IsDefault(false));
    Counter counter;
    camera->AttachObserver(&counter);
    camera->SetBrightness(0.5, 0, 0);
    EXPECT_EQ(counter.calls, 1);
    // False asks about the current set, which the edit has changed, true about the committed one,
    // which it has not.
    EXPECT_FALSE(camera->IsDefault(false));
    EXPECT_TRUE(camera->IsDefault(true));

    camera->Commit();
    // Commit takes over the current set without a notification, so the total stays at 1.
    EXPECT_EQ(counter.calls, 1);
    EXPECT_FALSE(camera->IsDefault(true));
    camera->SetSharpness(0.3);
    camera->Revert();
    // Brightness, sharpness and the revert add one call each, which makes 3.
    EXPECT_EQ(counter.calls, 3);
    // Starts at a value the camera does not hold, so the 0.0 below proves that the getter wrote
    // it.
    double sharpness = -1;
    EXPECT_EQ(camera->GetSharpness(sharpness), &sharpness);
    EXPECT_EQ(sharpness, 0.0);
    camera->Revert(); // nothing differs and observers still hear of it
    EXPECT_EQ(counter.calls, 4);
    camera->DetachObserver(&counter);
    camera->SetGamma(2, 2, 2);
    EXPECT_EQ(counter.calls, 4);
}

TEST_F(ImageSettings, StoredTextIsReadAsFarAsItGoes)
{
    struct Case {
        const char* gamma;
        const char* sharpness;
        std::vector<double> values; // gamma's three, then sharpness
    };
    // A place without a finite number takes its default, 1.0 for gamma and 0.0 for sharpness. A
    // blank after the slash is skipped, so "0.5/ 2" gives 0.5 and 2.0, but a blank before it ends
    // the reading: "0.5 /2" gives 0.5 and leaves the other two at 1.0.
    const Case cases[] = {
        {"1.20/1.00/1.00", "0.50", {1.2, 1.0, 1.0, 0.5}},
        {"0.5", "", {0.5, 1.0, 1.0, 0.0}},
        {"0.5/ 2", "x", {0.5, 2.0, 1.0, 0.0}},
        {"0.5 /2", "1e1", {0.5, 1.0, 1.0, 10.0}},
        {"nan/inf/1", "inf", {1.0, 1.0, 1.0, 0.0}},
        {"", "-0.25", {1.0, 1.0, 1.0, -0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gamma);
        WriteSettings(file_,
                      std::string("[1/http://cam:80/4]\nGamma=") + c.gamma + "\nSharpness=" + c.sharpness + "\n");
        store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
        auto camera = Camera();
        const std::vector<double> committed = Values(camera->GetCommittedAdjustments());
        EXPECT_EQ(std::vector<double>(committed.begin() + 6, committed.end()), c.values);
        EXPECT_EQ(Values(camera->GetCurrentAdjustments()), committed);
    }
}

TEST_F(ImageSettings, TheCommittedSetIsSavedWithTwoDecimals)
{
    auto camera = Camera();
    camera->SetBrightness(0.555, -1, 0);
    camera->SetGamma(1.2, 1, 1);
    camera->Commit();
    camera->SetContrast(9, 9, 9); // not committed
    camera->Save();
    // Comparing the entire file also fixes the order of the keys. Contrast appears with its
    // committed zeros, not the 9s, and 0.555 is rounded to 0.56.
    EXPECT_EQ(ReadSettings(file_), "[1/http://cam:80/4]\nBrightness=0.56/-1.00/0.00\nContrast=0.00/0.00/0.00\n"
                                   "Gamma=1.20/1.00/1.00\nSharpness=0.00\n");
}

TEST_F(ImageSettings, TheUpgradeLoadMovesTheValuesAndLeavesThePreferredStream)
{
    WriteSettings(file_, "[1/00-1A-2B-3C-4D-5E/4]\nPreffStream=2\nGamma=1.50/1.00/1.00\nSharpness=0.25\n");
    auto camera = Camera("http://cam:80", "00-1A-2B-3C-4D-5E", true);
    EXPECT_EQ(camera->GetPreviousSection(), QStringLiteral("1/00-1A-2B-3C-4D-5E/4"));
    double a, b, c;
    camera->GetGamma(a, b, c);
    EXPECT_EQ(a, 1.5);
    // Loading alone has already taken the moved keys out of the old section. The new section is
    // not in the file until Save, so until then the values live in the camera object.
    EXPECT_EQ(ReadSettings(file_), "[1/00-1A-2B-3C-4D-5E/4]\nPreffStream=2\n");
    CPreffStream record(store_.get(), QStringLiteral("1/00-1A-2B-3C-4D-5E/4"), 0);
    record.Load();
    EXPECT_EQ(record.GetStream(), 2);
    camera->Save();
    // A search instead of a full comparison, because the old section with its preferred stream is
    // still in the file.
    EXPECT_NE(ReadSettings(file_).find("[1/http://cam:80/4]\nBrightness=0.00/0.00/0.00\nContrast=0.00/0.00/0.00\n"
                                       "Gamma=1.50/1.00/1.00\nSharpness=0.25\n"),
              std::string::npos);

    // Without a new device text the values stay where they are.
    WriteSettings(file_, "[1/http://cam:80/4]\nGamma=1.50/1.00/1.00\n");
    store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
    // The upgrade flag is set, but both texts name the same section, so removing the old keys
    // would lose the values.
    auto same = Camera("http://cam:80", "http://cam:80", true);
    same->GetGamma(a, b, c);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(ReadSettings(file_), "[1/http://cam:80/4]\nGamma=1.50/1.00/1.00\n");
}

TEST_F(ImageSettings, ACopyForANewDeviceTakesBothSets)
{
    auto source = Camera();
    source->SetBrightness(0.2, 0, 0);
    source->Commit();
    // Committed 0.2 and current 0.7 differ, so a copy that filled both sets from one of them would
    // fail below.
    source->SetBrightness(0.7, 0, 0);
    CSystemUserVideoInputSettings copy(store_.get(), QStringLiteral("1"), QStringLiteral("http://new:80"),
                                       QStringLiteral("4"), source->GetPath(), *source);
    EXPECT_EQ(copy.GetPath(), QStringLiteral("1/http://new:80/4"));
    EXPECT_EQ(Values(copy.GetCommittedAdjustments()), Values(source->GetCommittedAdjustments()));
    EXPECT_EQ(Values(copy.GetCurrentAdjustments()), Values(source->GetCurrentAdjustments()));
    // Neither Commit nor copying writes the file; that is left to Save.
    EXPECT_FALSE(fs::exists(file_));
}

} // namespace
