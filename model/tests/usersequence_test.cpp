// Stored sequences: the step grammar, saving and the clean-up of stale steps.
#include <gtest/gtest.h>

#include "model/usersequence.h"
#include "system_fixture.h"

namespace {
using namespace model_test;

// Checks how a stored sequence turns the entries of an ini section into steps, writes them back
// and swaps device keys. Load puts text under [S] in a file, opens a buffered store on that file
// and builds the sequence from it, so a test controls the settings it starts from. The tests then
// compare the steps with expected values, or read the file again to see what reached it. Load also
// replaces store_, so a sequence from an earlier call must not be saved afterwards.
class SequenceTest : public SystemTest {
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        file_ = FreshFolder() / "sequences.ini";
    }
    std::unique_ptr<CKpdSystemUserSequence> Load(const std::string& keys)
    {
        WriteSettings(file_, "[S]\n" + keys);
        store_ = std::make_unique<CPrivateProfileBufferedAttributeStore>(Q(file_));
        return std::make_unique<CKpdSystemUserSequence>(store_.get(), u"S"_s);
    }
    fs::path file_;
    std::unique_ptr<CPrivateProfileBufferedAttributeStore> store_;
};

TEST_F(SequenceTest, StepValuesReadByTheirGrammar)
{
    struct Case {
        const char* value;
        bool loads;
        SequenceItem item;
    };
    const Case cases[] = {
        {"View/{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}/0",
         true,
         {kSequenceView, u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"_s, 0, {}}},
        {"VideoInput/http://cam:80/3", true, {kSequenceVideoInput, u"http://cam:80"_s, 3, {}}},
        {"VideoInput/cam7/3/quarm://mgr", true, {kSequenceVideoInput, u"cam7"_s, 3, u"quarm://mgr"_s}},
        {"view/{G}/0", true, {kSequenceVideoInput, u"{G}"_s, 0, {}}},
        {"VIDEOINPUT/cam7/2", true, {kSequenceVideoInput, u"cam7"_s, 2, {}}},
        {"VideoInput/cam7", false, {}},
        {"VideoInput/cam7/x", false, {}},
        {"VideoInput/ca(m)/1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        auto sequence = Load(std::string("ItemCount=1\nItem(1)=") + c.value + "\n");
        ASSERT_EQ(sequence->GetItemCount(), c.loads ? 1 : 0);
        if (c.loads) {
            EXPECT_EQ(*sequence->GetItem(0), c.item);
        }
    }
}

TEST_F(SequenceTest, SavedStepsReadBackAndStaleStepsGoAtTheNextLoad)
{
    auto sequence = Load("ItemCount=4\nItem(1)=VideoInput/a/1\nItem(2)=VideoInput/b/2\nItem(3)=VideoInput/c/3\n"
                         "Item(4)=VideoInput/d/4\n");
    // Kind 7 has no word of its own: it is saved as VideoInput and therefore reads back as a
    // camera step, not as 7.
    const std::vector<SequenceItem> steps{{kSequenceView, u"{A}"_s, 0, {}},
                                          {kSequenceVideoInput, u"http://cam"_s, 2, u"quarm://mgr"_s},
                                          {7, u"odd"_s, 1, {}}};
    sequence->SetItems(steps);
    sequence->SetName(u"Round"_s);
    sequence->Save();
    // Three steps replace four, yet Save leaves Item(4) in the file; ItemCount=3 keeps it out of
    // the sequence.
    EXPECT_EQ(ReadSettings(file_), "[S]\nItemCount=3\nItem(1)=View/{A}/0\nItem(2)=VideoInput/http://cam/2/quarm://mgr\n"
                                   "Item(3)=VideoInput/odd/1\nItem(4)=VideoInput/d/4\nName=Round\nSequence=1\n");
    CKpdSystemUserSequence again(store_.get(), u"S"_s);
    std::vector<SequenceItem> read;
    again.GetItems(read);
    EXPECT_EQ(read, (std::vector<SequenceItem>{steps[0], steps[1], {kSequenceVideoInput, u"odd"_s, 1, {}}}));
    EXPECT_EQ(again.GetName(), u"Round"_s);
    // Building the second sequence from the store was enough to delete the leftover entry from the
    // file, with no Save in between.
    EXPECT_EQ(ReadSettings(file_).find("Item(4)"), std::string::npos);

    // A count that cannot be right loads no step and deletes none.
    auto broken = Load("ItemCount=-1\nItem(1)=VideoInput/a/1\n");
    EXPECT_EQ(broken->GetItemCount(), 0);
    EXPECT_NE(ReadSettings(file_).find("Item(1)=VideoInput/a/1"), std::string::npos);
}

TEST_F(SequenceTest, ReplacingADeviceKeyTouchesCameraStepsOnly)
{
    auto sequence = Load("");
    sequence->SetItems({{kSequenceVideoInput, u"old"_s, 1, u"old"_s},
                        {kSequenceView, u"old"_s, 0, {}},
                        {kSequenceVideoInput, u"old"_s, 2, u"mgr"_s}});
    struct Observer : ISequenceEvents {
        void OnSequenceChanged(ISequence*) override { ++changes; }
        int changes = 0;
    } observer;
    // Attached after SetItems, so the count covers the key replacements alone.
    sequence->AttachObserver(&observer);
    sequence->ReplaceDeviceKey(u"old"_s, u"new"_s);
    std::vector<SequenceItem> items;
    sequence->GetItems(items);
    // The first step changes in both key and extra because both equal "old"; the third keeps its
    // extra "mgr".
    EXPECT_EQ(items, (std::vector<SequenceItem>{{kSequenceVideoInput, u"new"_s, 1, u"new"_s},
                                                {kSequenceView, u"old"_s, 0, {}},
                                                {kSequenceVideoInput, u"new"_s, 2, u"mgr"_s}}));
    sequence->ReplaceDeviceKey(u"absent"_s, u"new"_s);
    // One call that changes two steps is announced once, and a key that matches nothing is not
    // announced.
    EXPECT_EQ(observer.changes, 1);
    // The observer is destroyed before the sequence, which must not be left with a pointer to it.
    sequence->DetachObserver(&observer);
}

} // namespace
