// Sequencers: a list of views shown one after another, each for the current profile's dwell
// time. CTNXSequencer drives a player window and titles each step; a list of one view steps
// through that view's cameras instead. CTNXMonitorWallSequencer puts the views on a decoder output.
// Whoever asked the facade for a sequencer owns it. UI thread only.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "common/objecttracker.h"
#include "sdkaccess/deviceio.h"
#include "sdkaccess/facade.h"
#include "ui/toolkit/timer.h"

class CTNXView;
class CTNXPlayerWnd;

// What both sequencers share: the observers, the dwell timer, the running flag, the list of views
// the sequencer made and the position of the next step.
template <class Interface, class Events, class Target> class CSequencerBase : public CObjectTracker, public Interface {
public:
    CSequencerBase() = default;
    // Destroys the entries without an event; the timer goes with its window.
    ~CSequencerBase() override;
    CSequencerBase(const CSequencerBase&) = delete;
    CSequencerBase& operator=(const CSequencerBase&) = delete;

    void AttachObserver(Events* observer) override { m_observers.insert(observer); }
    void DetachObserver(Events* observer) override { m_observers.erase(observer); }
    // Always ends stopped and tells the observers, also when it was not running; the list and the
    // position stay.
    void StopSequence() override;
    bool IsSequenceRunning() const override { return m_bRunning; }
    // A copy of the view, carrying the object; a view of another kind than CTNXView is ignored.
    void AddViewToSequenceList(ISDKView* view, IUnknown* object) override;
    void AddCameraToSequenceList(const CameraId& camera, IUnknown* object) override;
    // A running sequence goes on running over the empty list.
    void ClearSequenceList() override;

    // One step; false when nothing was stepped (not running, an empty list, no camera to show).
    virtual bool AdvanceSequence() = 0;
    // The dwell timer: its period, and the handler its window timer calls.
    CTimer& GetTimer() { return m_timer; }

protected:
    // Shared with the step that shows it, so that an observer who clears the list from inside
    // the step leaves the step a live view.
    using Entry = std::shared_ptr<CTNXView>;

    virtual void Fire_SequenceModeChange(bool running);
    virtual void Fire_SequenceAdvanced(ISDKView* view, int position);
    void Fire_SequenceListChanged();
    // The count the list event carries.
    virtual int GetListCount() const { return static_cast<int>(m_list.size()); }
    // The player's part in a stop.
    virtual void OnStopped() {}
    // Reads the dwell time, starts the timer, steps once from the first entry and tells the
    // observers.
    void Run();
    // Appends the cameras and stored views of a stored sequence; what the model does not know is
    // skipped.
    void AppendSequence(const ISequence& sequence);
    // The position after `index` in a cycle of `count`.
    static int Next(int index, int count) { return index + 1 >= count ? 0 : index + 1; }

    Target* m_pTarget = nullptr;
    bool m_bRunning = false;
    // Seconds.
    int m_nDwell = 2;
    std::vector<Entry> m_list;
    int m_nIndex = 0;

private:
    class COnTimer final : public INotifyEvent {
    public:
        explicit COnTimer(CSequencerBase* owner) : m_pOwner(owner) {}
        void Notify(void*) override;

    private:
        CSequencerBase* m_pOwner;
    };

    // Walks a copy, skipping whoever was detached meanwhile: an observer may attach or detach
    // observers (itself too) from inside an event.
    template <class F> void Fire(F&& f)
    {
        const std::unordered_set<Events*> observers = m_observers;
        for (Events* o : observers)
            if (m_observers.count(o))
                f(o);
    }

    std::unordered_set<Events*> m_observers;
    COnTimer m_onTimer{this};
    CTimer m_timer;
};

class CTNXSequencer : public CSequencerBase<ISDKSequencer, ISDKSequencerEvents, ISDKPlayer> {
public:
    CTNXSequencer() = default;
    // Clears the list (the observers hear a count of 0); the player is left as it is.
    ~CTNXSequencer() override;

    void SetPlayer(ISDKPlayer* player) override { m_pTarget = player; }
    // Needs a player; the player stops titling the views it is given while the sequence runs.
    void StartSequence() override;
    // Appends the current profile's stored sequence of that name.
    void LoadSequence(const QString& name) override;
    // Two views, or one view with two cameras to step through.
    bool IsSequenceAvailable() const override;
    bool AdvanceSequence() override;

protected:
    // One view counts its cameras.
    int GetListCount() const override;
    void OnStopped() override;

private:
    CTNXPlayerWnd* Player() const;
    bool StepView();
    bool StepCamera();
};

class CTNXMonitorWallSequencer
    : public CSequencerBase<ISDKMonitorWallSequencer, ISDKMonitorWallSequencerEvents, ISDKVideoOutput> {
public:
    CTNXMonitorWallSequencer() = default;

    void SetVideoOutput(ISDKVideoOutput* output) override { m_pTarget = output; }
    // Needs a list, not an output.
    void StartSequence() override;
    void LoadSequence(ISequence* sequence) override;
    bool IsSequenceAvailable() const override { return m_list.size() >= 2; }
    bool AdvanceSequence() override;
};
