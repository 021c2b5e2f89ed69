// What the play-control tests share: a player that keeps what the panel sets and tells its
// observers as the player window does, the panel's surroundings, a host window, and points of
// the bitmap panel's objects to aim the mouse at.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <QImage>
#include <QRegion>

#include "testsupport/guidriver.h"
#include "viewer/panels/pnlplaycontrol.h"

namespace playtest {

inline constexpr DATE kSecond = 1.0 / 86400.0;

class FakePlayer final : public IPlayControlPlayer, public ISDKPlayer {
public:
    // ISDKPlayer
    void SetDropTarget(bool) override {}
    void AttachObserver(ISDKPlayerEvents* o) override { observers.insert(o); }
    void DetachObserver(ISDKPlayerEvents* o) override { observers.erase(o); }
    bool IsCameraShown(const CameraId&) const override { return false; }
    void ReplaceDevice(const QString&, const QString&) override {}
    void Destroy() override {}

    // IPlayControlPlayer
    ISDKPlayer* GetSdkPlayer() override { return this; }
    int GetPlaybackSpeed() override { return speed; }
    void SetPlaybackSpeed(int s) override
    {
        speed = s;
        for (ISDKPlayerEvents* o : Observers())
            o->PlaybackSpeedChanged(this, s);
    }
    int GetPlaybackMode() override { return mode; }
    void SetPlayMode(int m) override
    {
        mode = m;
        modes.push_back(m);
        for (ISDKPlayerEvents* o : Observers())
            o->TrickPlayModeChange(this, m);
    }
    DATE GetPlaybackTime() override { return time; }
    void SetPlaybackTime(DATE t) override
    {
        time = t;
        seeks.push_back(t);
        for (ISDKPlayerEvents* o : Observers())
            o->PlaybackTimeSet(this, t);
    }
    int GetAVSourceMode() override { return 1; }
    int GetPlayerKind() override { return 1; }
    float GetDigitalZoomFactor() override { return zoom; }
    void SetDigitalZoomFactor(float f) override
    {
        zoom = f;
        zooms.push_back(f);
        for (ISDKPlayerEvents* o : Observers())
            o->CameoDigitalZoomChanged(this);
    }
    CameraId GetActiveCamera() override { return active; }
    std::vector<CameraId> GetViewCameras() override { return tiles; }

    // Shows the camera in tile 1 and makes it active, as the player tells it.
    void Assign(const CameraId& camera)
    {
        tiles = {camera};
        active = camera;
        for (ISDKPlayerEvents* o : Observers())
            o->CameoAssignmentChanged(this, 1, &camera, nullptr);
        for (ISDKPlayerEvents* o : Observers())
            o->ActiveCameoChange(this, &camera);
    }
    // The player's own time report while it plays.
    void Report(DATE t)
    {
        time = t;
        for (ISDKPlayerEvents* o : Observers())
            o->PlaybackTimeChanged(this, t);
    }

    std::set<ISDKPlayerEvents*> observers;
    int speed = 1;
    int mode = 2;
    DATE time = 0;
    float zoom = 1.0f;
    CameraId active;
    std::vector<CameraId> tiles;
    std::vector<int> modes;
    std::vector<DATE> seeks;
    std::vector<float> zooms;

private:
    std::vector<ISDKPlayerEvents*> Observers() const { return {observers.begin(), observers.end()}; }
};

class FakeSystem final : public IPlayControlSystem {
public:
    IPlayControlPlayer* GetPlayer() override { return player; }
    bool GetRecordingRange(DATE& f, DATE& l) override
    {
        f = first;
        l = last;
        return hasManager;
    }
    bool GetDeviceConnectionState(const QString&, int* state) override
    {
        *state = deviceState;
        return hasDevice;
    }
    void ShowFrameInfo(CWnd*, IPlayControlPlayer*) override { ++frameInfos; }

    IPlayControlPlayer* player = nullptr;
    bool hasManager = true;
    DATE first = 0;
    DATE last = 0;
    bool hasDevice = false;
    int deviceState = 7;
    int frameInfos = 0;
};

// A top-level window for the panel under test.
class Host : public CWnd {
public:
    bool Open(int width, int height)
    {
        return CreateEx(0, nullptr, u"Host", WS_POPUP | WS_VISIBLE, 30, 30, width, height, nullptr, nullptr) &&
               guitest::Show(m_hWnd);
    }

protected:
    void OnPaint() override
    {
        CPaintDC dc(this);
        CRect rc;
        GetClientRect(&rc);
        dc.FillSolidRect(&rc, RGB(0x20, 0x20, 0x20));
    }
};

// A point well inside the object: the middle of its widest row run.
inline QPoint Inside(const CSensitiveBitmapObject& object)
{
    QRect best;
    for (const QRect& r : object.GetRegion())
        if (r.width() > best.width() ||
            (r.width() == best.width() && std::abs(r.center().y() - object.GetBoundingBox().center().y()) <
                                              std::abs(best.center().y() - object.GetBoundingBox().center().y())))
            best = r;
    return QPoint(best.left() + best.width() / 2, best.top());
}

// A point of the panel's background, in no object.
inline QPoint Background(const CSensitiveBitmap& panel)
{
    const QImage& hit = panel.GetHitMap();
    for (int y = 2; y < hit.height(); ++y)
        for (int x = 2; x < hit.width(); ++x)
            if (!panel.FindObject(RGB(qRed(hit.pixel(x, y)), qGreen(hit.pixel(x, y)), qBlue(hit.pixel(x, y)))))
                return QPoint(x, y);
    return QPoint(0, 0);
}

} // namespace playtest
