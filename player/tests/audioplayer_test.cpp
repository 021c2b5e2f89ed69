// The audio player over a receiver that records what it is given: only the active stream has
// the level, the others 0; mute, volume and the observers; streams the receiver refuses.
#include <gtest/gtest.h>

#include <map>

#include "player/audioplayer.h"
#include "player/tests/sdkfakes.h"

namespace {

using playerfakes::Stream;

// Counts the calls for each stream and answers as the two flags say, so a test can tell a call
// that was refused from one that was never made.
class Receiver final : public vt::UnknownImpl<TNX::IAudioReceiver, vt::Via<IDispatch, TNX::IAudioReceiver>> {
public:
    VT_FAKE_NO_DISPATCH
    HRESULT AddStream(TNX::IDataStream* s) override
    {
        if (refuse)
            return E_FAIL;
        // Reached only when the stream is accepted, so a refused stream leaves no entry in the
        // map.
        ++added[s];
        return S_OK;
    }
    HRESULT RemoveStream(TNX::IDataStream* s) override
    {
        // Counted before the answer is chosen, so a removal that fails still shows up.
        ++removed[s];
        return gone ? E_INVALIDARG : S_OK;
    }
    // Keyed by the address the IDataStream pointer converts to. A lookup has to take the same
    // conversion, or it may miss the entry and create an empty one.
    std::map<IUnknown*, int> added, removed;
    bool refuse = false, gone = false;
};

// Keeps the events in order, so a test sees a missing or repeated event as well as a wrong value.
struct Observer final : ISDKAudioPlayerEvents {
    std::vector<int> volumes;
    std::vector<bool> mutes;
    void OnVolumeChanged(ISDKAudioPlayer*, int v) override { volumes.push_back(v); }
    void OnMuteChanged(ISDKAudioPlayer*, bool m) override { mutes.push_back(m); }
};

CComPtr<Stream> NewStream()
{
    CComPtr<Stream> s;
    // Attach takes over the reference the new object starts with; a plain assignment would add one
    // that nobody releases.
    s.Attach(new Stream);
    return s;
}

class AudioPlayer : public ::testing::Test {
protected:
    AudioPlayer()
    {
        receiver.Attach(new Receiver);
        player = std::make_unique<CTNXAudioPlayer>(receiver);
        player->AttachObserver(&observer);
    }
    // The stream's IUnknown, as tiles hand them.
    static IUnknown* Id(Stream* s) { return static_cast<TNX::ILiveDataStream*>(s); }

    CComPtr<Receiver> receiver;
    std::unique_ptr<CTNXAudioPlayer> player;
    Observer observer;
    CComPtr<Stream> a = NewStream(), b = NewStream();
};

TEST_F(AudioPlayer, AFreshPlayerIsAtFiftyAndNotMuted)
{
    EXPECT_TRUE(player->IsAvailable());
    EXPECT_EQ(player->GetVolume(), 50);
    EXPECT_FALSE(player->GetMute());
    EXPECT_EQ(player->GetActiveAudioStream(), nullptr);
}

TEST_F(AudioPlayer, OnlyTheActiveStreamHasTheLevel)
{
    player->AddAudioStream(Id(a));
    player->AddAudioStream(Id(b));
    // The fake starts at -1, so 0 shows that adding a stream silences it at once and does not wait
    // for another one to be activated.
    EXPECT_EQ(a->volume, 0);
    EXPECT_EQ(b->volume, 0);
    EXPECT_EQ(receiver->added.size(), 2u);
    player->SetActiveAudioStream(Id(a));
    EXPECT_EQ(a->volume, 50);
    EXPECT_EQ(b->volume, 0);
    player->SetActiveAudioStream(Id(b));
    EXPECT_EQ(a->volume, 0);
    EXPECT_EQ(b->volume, 50);
    // A mark set behind the player's back: if the player applied its level again, 50 would replace
    // it.
    b->volume = 33;
    player->SetActiveAudioStream(Id(b));
    EXPECT_EQ(b->volume, 33) << "activating the active stream changes nothing";
    // One call in all, from AddAudioStream; neither activation added the stream again. The double
    // cast gives the key the receiver used.
    EXPECT_EQ(receiver->added[static_cast<TNX::IDataStream*>(static_cast<TNX::ILiveDataStream*>(b.p))], 1);
}

TEST_F(AudioPlayer, ActivatingAStreamNeverAddedAddsItFirst)
{
    // Set while there is no stream, so the level has to be remembered and applied on activation.
    player->SetVolume(70);
    player->SetActiveAudioStream(Id(a));
    EXPECT_TRUE(player->IsRegistered(Id(a)));
    EXPECT_EQ(receiver->added.size(), 1u);
    EXPECT_EQ(a->volume, 70);
    // One the receiver refuses while being activated stays registered and active.
    receiver->refuse = true;
    // Unlike AddAudioStream, which drops a refused stream, activation keeps it, and the stream
    // active before still goes silent.
    player->SetActiveAudioStream(Id(b));
    EXPECT_TRUE(player->IsRegistered(Id(b)));
    EXPECT_EQ(player->GetActiveAudioStream(), Id(b));
    EXPECT_EQ(a->volume, 0);
}

TEST_F(AudioPlayer, AStreamTheReceiverRefusesOnAddingIsDroppedAgain)
{
    receiver->refuse = true;
    player->AddAudioStream(Id(a));
    EXPECT_FALSE(player->IsRegistered(Id(a)));
    // The stream is no longer registered, so the removal ends in the player and the receiver is
    // not asked.
    player->RemoveAudioStream(Id(a));
    EXPECT_TRUE(receiver->removed.empty());
}

TEST_F(AudioPlayer, MuteSilencesTheActiveStreamAndKeepsTheLevel)
{
    // Registered but never active until the end, so it has to stay at 0 even when unmuting brings
    // the level back.
    player->AddAudioStream(Id(b));
    player->SetActiveAudioStream(Id(a));
    player->SetMute(true);
    EXPECT_EQ(a->volume, 0);
    EXPECT_EQ(player->GetVolume(), 50);
    player->SetVolume(80);
    EXPECT_EQ(a->volume, 0) << "while muted the level is only stored";
    EXPECT_EQ(player->GetVolume(), 80);
    player->SetMute(false);
    EXPECT_EQ(a->volume, 80);
    EXPECT_EQ(b->volume, 0);
    // Muting moves the stream's volume but is no change of level, so the one SetVolume call is the
    // only volume event.
    EXPECT_EQ(observer.volumes, std::vector<int>{80});
    EXPECT_EQ(observer.mutes, (std::vector<bool>{true, false}));
    // A stream activated while muted starts silent.
    player->SetMute(true);
    player->SetActiveAudioStream(Id(b));
    EXPECT_EQ(b->volume, 0);
}

TEST_F(AudioPlayer, RemovingTheActiveStreamLeavesNoneHeard)
{
    player->AddAudioStream(Id(a));
    player->AddAudioStream(Id(b));
    player->SetActiveAudioStream(Id(a));
    player->RemoveAudioStream(Id(a));
    EXPECT_EQ(player->GetActiveAudioStream(), nullptr);
    EXPECT_FALSE(player->IsRegistered(Id(a)));
    // The removed stream is left silent, and the remaining one is not raised in its place.
    EXPECT_EQ(a->volume, 0);
    EXPECT_EQ(b->volume, 0);
    EXPECT_EQ(receiver->removed.size(), 1u);
    // A stream the receiver has let go already is removed all the same.
    receiver->gone = true;
    // The receiver now answers E_INVALIDARG, which must not keep the stream registered.
    player->RemoveAudioStream(Id(b));
    EXPECT_FALSE(player->IsRegistered(Id(b)));
}

TEST_F(AudioPlayer, ItLetsGoOfEveryStreamItHolds)
{
    player->AddAudioStream(Id(a));
    player->SetActiveAudioStream(Id(b));
    player->ClearAudioStreams();
    // Both were held: one by adding, the other because activating it added it.
    EXPECT_EQ(receiver->removed.size(), 2u);
    EXPECT_EQ(player->GetActiveAudioStream(), nullptr);
    player->AddAudioStream(Id(a));
    // Destroying the player also removes what is still registered, here the stream just added
    // again.
    player.reset();
    EXPECT_EQ(receiver->removed.size(), 2u);
    // The map still has two entries, but one stream was removed twice and the other once: 2 + 1 =
    // 3. The sum is used because the map orders by address, so either may come first.
    EXPECT_EQ(receiver->removed.begin()->second + std::next(receiver->removed.begin())->second, 3);
}

TEST(AudioPlayerWithoutOutput, IgnoresStreamsButKeepsTheLevel)
{
    CTNXAudioPlayer player(nullptr);
    Observer observer;
    player.AttachObserver(&observer);
    CComPtr<Stream> s = NewStream();
    player.AddAudioStream(static_cast<TNX::ILiveDataStream*>(s.p));
    player.SetActiveAudioStream(static_cast<TNX::ILiveDataStream*>(s.p));
    EXPECT_FALSE(player.IsAvailable());
    EXPECT_EQ(player.GetActiveAudioStream(), nullptr);
    // Still the fake's starting value; a registered stream would have been set to 0.
    EXPECT_EQ(s->volume, -1) << "untouched";
    // Level and mute belong to the player and not to the output, so they are stored and announced
    // without a receiver.
    player.SetVolume(20);
    player.SetMute(true);
    EXPECT_EQ(player.GetVolume(), 20);
    EXPECT_TRUE(player.GetMute());
    EXPECT_EQ(observer.volumes, std::vector<int>{20});
    EXPECT_EQ(observer.mutes, std::vector<bool>{true});
}

} // namespace
