// A clip made by ffmpeg, played through the .mp4 device and the playback engine into a video
// control hosted in an "AtlAxWin120" window on the offscreen platform. What the control's window
// shows is compared with ffmpeg's decode of the same frame, cropped and scaled (bicubic) to the
// same rectangle. Tolerance: every channel of every pixel within 2 of ffmpeg's (both go through
// libswscale's bicubic path, and agree exactly on the machines tried; the slack is for SIMD
// rounding between builds).
#include "../mp4/mp4_support.h"
#include "cameo_support.h"

#include <limits>
#include <mutex>

#include <QApplication>
#include <QMouseEvent>

#include "items/items.h"
#include "platform/ui/atlhost.h"
#include "platform/ui/picture.h"
#include "platform/ui/qtwindow.h"
#include "qztgen.h"
#include "records/writer.h"
#include "tarnix/cameo.h"
#include "tarnix/enums.h"
#include "tarnix/plugin.h"
#include "testsupport/generatedarchives.h"

using namespace Mp4Test;

namespace {

constexpr int kTolerance = 2;
constexpr TNX::OLE_COLOR kFill = 0x00204060; // RGB(0x60, 0x40, 0x20)
// An OLE colour keeps red in its lowest byte, so this is red 0x30, green 0x20, blue 0x10: the
// colour the blanked window is checked for.
constexpr TNX::OLE_COLOR kBack = 0x00102030;

// What the control fires.
class CameoSink final : public Mp4Test::EventSinkOf<TNX::_ICameoEvents> {
public:
    // The three arguments in their declared order; all zero for an event that does not carry three
    // arguments ending in a VT_I4.
    struct Event {
        DISPID id;
        LONG a, b, c;
    };
    struct Information {
        QString camera;
        ULONG flags;
        LONG bias;
    };
    // Every event in the order fired. InformationChanged is entered here as well as in
    // informations.
    std::vector<Event> events;
    std::vector<Information> informations;
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == TNX::_ICameoEvents::Dispid::InformationChanged && p->cArgs == 1 && p->rgvarg[0].vt == VT_UNKNOWN) {
            CComPtr<TNX::ICameoInformation> info;
            CComBSTR camera;
            // The bias starts at -1 so that a zero in the record can only have come from the zone.
            Information i{{}, 0, -1};
            CComPtr<TNX::ITimeZoneInfo> zone;
            // An entry is made only when every read succeeds. A partly readable object leaves
            // informations as it was, and a test waiting for a new entry times out.
            if (p->rgvarg[0].punkVal && SUCCEEDED(p->rgvarg[0].punkVal->QueryInterface(&info.p)) &&
                SUCCEEDED(info->get_CameraName(&camera)) && SUCCEEDED(info->get_Flags(&i.flags)) &&
                SUCCEEDED(info->get_TimeZone(&zone.p)) && zone && SUCCEEDED(zone->get_Bias(&i.bias))) {
                i.camera = camera.ToQString();
                informations.push_back(i);
            }
        }
        // Arguments arrive last first.
        Event e{id, 0, 0, 0};
        // A status of (cvsFormatKnown, size, 4) arrives as 4, size, cvsFormatKnown, so index 2
        // becomes a and index 0 becomes c.
        if (p->cArgs == 3 && p->rgvarg[0].vt == VT_I4)
            e = {id, p->rgvarg[2].lVal, p->rgvarg[1].lVal, p->rgvarg[0].lVal};
        events.push_back(e);
        return S_OK;
    }
    std::vector<Event> Of(DISPID id) const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.id == id)
                out.push_back(e);
        return out;
    }
};

using cameotest::EnsureApplication;
using cameotest::FrameProc;

// Alternates between Qt's events and the pending messages, because handling one may post the
// other. Three rounds bound it: it lets posted work through but does not wait for work still to
// come, which is what Wait is for.
void Drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        tarnixtest::PumpPending();
    }
}

// Answers whether the condition came true within the time, so most callers assert on it.
// Deliver::Both is passed so that the control's window and its events both move on while waiting.
bool Wait(const std::function<bool()>& done, int seconds = 20)
{
    return PumpUntil(done, seconds, vt::testing::Deliver::Both);
}

// The largest difference of any channel over the rectangle; 256 when the sizes do not fit.
int MaxDifference(const QImage& shown, const QRect& at, const QImage& expected)
{
    // 256 is more than two channels can differ by, so a wrong size fails every upper limit. It
    // also satisfies a check for "different", so a test looking for a difference needs an
    // upper-limit check on the same picture beside it.
    if (expected.size() != at.size() || !shown.rect().contains(at))
        return 256;
    int worst = 0;
    for (int y = 0; y < at.height(); ++y)
        for (int x = 0; x < at.width(); ++x) {
            // The shown picture is read at the rectangle's offset, the expected one from its own
            // corner.
            const QRgb a = shown.pixel(at.x() + x, at.y() + y);
            const QRgb b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    return worst;
}

// Puts the whole chain together for each test: device, track, session, video stream and a control
// hosted in a real window, with m_sink listening. Tests move the controller, wait until the
// control reports the frame, and then compare the window's pixels. Derived fixtures replace
// Connect to play something else.
class CameoPlay : public vt::testing::ArchiveSuite<> {
protected:
    // Runs again for each suite built on this fixture, so the window class is registered
    // repeatedly and the result is not checked. The application has to exist before any window is
    // made.
    static void SetUpTestSuite()
    {
        EnsureApplication();
        ArchiveSuite::SetUpTestSuite();
        WNDCLASSEX wc;
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = u"cameo_play.Frame";
        RegisterClassEx(&wc);
        AtlAxWinInit();
    }
    static void TearDownTestSuite() { ArchiveSuite::TearDownTestSuite(); }
    // H.264 without B-frames, from the media fixture.
    static QString Clip() { return MediaPath("plain.mp4"); }

    // The point where derived fixtures put their own source. Whatever they connect must offer
    // exactly one track, as SetUp checks.
    virtual void Connect()
    {
        ASSERT_TRUE(QFile::exists(Clip())) << Clip().toStdString();
        ASSERT_EQ(m_device.Connect(Clip()), S_OK);
    }

    void SetUp() override
    {
        // An ASSERT inside Connect only leaves Connect; this wrapper makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(Connect());
        auto tracks = m_device.Tracks();
        ASSERT_EQ(tracks.size(), 1u);
        m_start = StartOf(tracks[0]);
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL,
                                   vt::uuidof<TNX::IPlaybackController>(), reinterpret_cast<void**>(&m_controller.p)),
                  S_OK);
        ASSERT_EQ(tracks[0]->GetMediaSession(m_controller, &m_session.p), S_OK);
        ASSERT_EQ(m_session->GetVideoStream(&m_video.p), S_OK);

        m_frame = CreateWindowEx(0, u"cameo_play.Frame", u"frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(m_frame, nullptr);
        // The window text is the class id of the control, which the host creates from it. The host
        // is a child of the frame, so destroying the frame takes it along.
        m_host = CreateWindowEx(0, kAtlAxWinClass, u"{066E244E-A861-4A06-BF74-A5CC277522CE}", WS_CHILD | WS_VISIBLE, 0,
                                0, 160, 120, m_frame, nullptr, nullptr, nullptr);
        ASSERT_NE(m_host, nullptr);
        CComPtr<IUnknown> control;
        ASSERT_EQ(AtlAxGetControl(m_host, &control.p), S_OK);
        ASSERT_EQ(control->QueryInterface(&m_cameo.p), S_OK);
        m_sink.Attach(new CameoSink);
        // The sink is connected before the stream is handed over, or the first status events would
        // be missed; one test checks that sequence from its very start.
        ASSERT_EQ(AtlAdvise(m_cameo, static_cast<IDispatch*>(m_sink.p), vt::uuidof<TNX::_ICameoEvents>(), &m_cookie),
                  S_OK);
        m_cameo->put_MouseEventsEnabled(VARIANT_TRUE);
        m_cameo->put_FillColor(kFill);
        m_cameo->put_BackColor(kBack);
        ASSERT_EQ(m_cameo->SetVideoStream(m_video), S_OK);
    }

    // The sink is disconnected first, so that taking the stream away reports nothing more. The
    // control is released before its window is destroyed, and the session is removed last. The
    // null checks cover a SetUp that stopped halfway.
    void TearDown() override
    {
        if (m_cameo) {
            AtlUnadvise(m_cameo, vt::uuidof<TNX::_ICameoEvents>(), m_cookie);
            m_cameo->SetVideoStream(nullptr);
        }
        m_cameo.Release();
        if (m_frame)
            DestroyWindow(m_frame);
        if (m_controller && m_session) {
            CComPtr<TNX::IMediaSessions> sessions;
            m_controller->get_MediaSessions(&sessions.p);
            if (sessions)
                sessions->Remove(m_session);
        }
        Drain();
    }

    // The control's own window inside the host. A host without a control has none, so SiteWidget
    // may be used only after a successful SetUp.
    HWND Site() const { return AtlAxGetSite(m_host); }
    QWidget* SiteWidget() const { return vt::FindWindowObjectAs<vt::ui::QtWindow>(Site())->widget(); }

    // Frames are 0.04 s apart: frame 12 lies 0.48 s after the start.
    DATE FrameTime(int n) const { return m_start + n * 0.04 / 86400.0; }
    // Gives 0 when the control has no display time, which lies far from any frame of the clip and
    // so never passes for one.
    DATE Shown() const
    {
        CComPtr<TNX::ICameoDisplayTime> t;
        DATE d = 0;
        if (SUCCEEDED(m_cameo->get_CurrentDisplayTime(&t.p)) && t)
            t->get_GmtTime(&d);
        return d;
    }
    // Half a millisecond absorbs the rounding of DATE and is still far below the 40 ms between
    // frames.
    bool IsShown(int n) const { return std::abs(Shown() - FrameTime(n)) * 86400.0 < 0.0005; }

    // Seeks to frame n and waits until the control has it on display.
    void Show(int n)
    {
        CComPtr<TNX::ITime64> time;
        ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                                   reinterpret_cast<void**>(&time.p)),
                  S_OK);
        // Aims 1 ms into the frame, so that rounding in the DATE cannot put the target just before
        // it and land on frame n - 1. IsShown still compares with the frame's own time.
        time->put_UTC(FrameTime(n) + 0.001 / 86400.0);
        ASSERT_EQ(m_controller->Seek(time), S_OK);
        ASSERT_TRUE(Wait([&] { return IsShown(n); })) << "frame " << n;
        Drain();
    }
    // Resizes the host only; the frame around it stays at 400x300, so larger sizes would be cut
    // off.
    void Resize(int w, int h)
    {
        MoveWindow(m_host, 0, 0, w, h, TRUE);
        Drain();
    }
    // What Qt shows of the control's window now.
    QImage Grab() { return SiteWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // Waits until the window shows a settled picture (the scaling thread follows a change).
    QImage GrabSettled()
    {
        // Two equal grabs in a row count as settled; the first is compared with a null image, so
        // there are at least two. A picture that has not begun to change looks settled too, so a
        // test that needs the change must wait for it first. A timeout is recorded as a failure
        // and the last grab is returned.
        QImage last;
        EXPECT_TRUE(Wait([&] {
            QImage now = Grab();
            const bool same = now == last;
            last = now;
            return same;
        }));
        return last;
    }

    // ffmpeg's frame n, cropped and scaled bicubic to size, as the media fixture decoded it.
    static QImage Reference(int n, const QRect& crop, QSize size)
    {
        // Frame 12 with crop (0, 0, 80, 60) at 320x240 becomes
        // select=eq(n\,12),crop=80:60:0:0,scale=320:240:flags=bicubic. The backslash keeps ffmpeg
        // from taking the comma as the end of the filter. The crop is left out when it would be
        // the whole 160x120 picture.
        QString filter = QStringLiteral("select=eq(n\\,%1)").arg(n);
        if (crop != QRect(0, 0, 160, 120))
            filter +=
                QStringLiteral(",crop=%1:%2:%3:%4").arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y());
        filter += QStringLiteral(",scale=%1:%2:flags=bicubic").arg(size.width()).arg(size.height());
        QString error;
        const std::vector<QImage> frames = vt::testing::FixtureFrames(
            QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("plain.mp4"), 0, filter, size, &error);
        // Not fatal, as the function returns a value: the caller gets a null image, whose size
        // fits no picture, and MaxDifference then answers 256.
        EXPECT_EQ(frames.size(), 1u) << error.toStdString();
        return frames.size() == 1 ? frames[0] : QImage();
    }

    Device m_device;
    CComPtr<TNX::IPlaybackController> m_controller;
    CComPtr<TNX::IMediaSession> m_session;
    CComPtr<TNX::IDataStream> m_video;
    CComPtr<TNX::ICameo> m_cameo;
    CComPtr<CameoSink> m_sink;
    // Given by AtlAdvise and needed to disconnect the sink in TearDown.
    DWORD m_cookie = 0;
    HWND m_frame = nullptr;
    HWND m_host = nullptr;
    DATE m_start = 0;
};

// Client size and view settings, with the part of the source that should be visible (crop) and
// where it should land in the window (dest).
struct PixelCase {
    const char* name;
    QSize client;
    bool keepAspect;
    double cx, cy, factor;
    QRect crop;
    QRect dest;
};

void PrintTo(const PixelCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameoPixels : public CameoPlay, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(CameoPixels, ShowFfmpegsFrameScaledTheSameWay)
{
    const PixelCase& c = GetParam();
    Resize(c.client.width(), c.client.height());
    ASSERT_EQ(m_cameo->put_KeepAspectRatio(c.keepAspect ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    // At factor 1 the zoom is not touched, so those cases also cover a control whose zoom was
    // never set.
    if (c.factor != 1) {
        CComPtr<IUnknown> unk;
        CComPtr<TNX::ICameoView> view;
        CComPtr<TNX::IZoomControl> zoom;
        ASSERT_EQ(m_cameo->get_View(&unk.p), S_OK);
        ASSERT_EQ(unk->QueryInterface(&view), S_OK);
        ASSERT_EQ(view->get_ZoomControl(&zoom.p), S_OK);
        ASSERT_TRUE(zoom);
        ASSERT_EQ(zoom->SetZoom(c.cx, c.cy, c.factor), S_OK);
    }
    Show(12);
    const QImage shown = GrabSettled();
    ASSERT_EQ(shown.size(), c.client);
    // ffmpeg scales straight to the size of dest; the bars are not part of the reference and are
    // checked separately below.
    const QImage expected = Reference(12, c.crop, c.dest.size());
    ASSERT_FALSE(expected.isNull());
    EXPECT_LE(MaxDifference(shown, c.dest, expected), kTolerance);
    // Around the picture: the fill colour.
    const QRgb fill = qRgb(0x60, 0x40, 0x20);
    // Bars are looked at only where dest leaves room. QRect::right() is left + width - 1, so the
    // pillarboxed case has 66 + 267 - 1 = 332, below 399, and a bar on both sides.
    if (c.dest.left() > 0) {
        EXPECT_EQ(shown.pixel(0, c.client.height() / 2), fill);
    }
    if (c.dest.right() < c.client.width() - 1) {
        EXPECT_EQ(shown.pixel(c.client.width() - 1, c.client.height() / 2), fill);
    }
}

// At factor 2 the crop is 80x60. Around (0.25, 0.25), pixel (40, 30), it starts at (0, 0); around
// the middle, pixel (80, 60), it starts at (40, 30).
INSTANTIATE_TEST_SUITE_P(
    Cases, CameoPixels,
    ::testing::Values(PixelCase{"native", {160, 120}, true, 0.5, 0.5, 1, {0, 0, 160, 120}, {0, 0, 160, 120}},
                      PixelCase{"scaled_up", {320, 240}, true, 0.5, 0.5, 1, {0, 0, 160, 120}, {0, 0, 320, 240}},
                      PixelCase{"pillarboxed", {400, 200}, true, 0.5, 0.5, 1, {0, 0, 160, 120}, {66, 0, 267, 200}},
                      PixelCase{"stretched", {400, 200}, false, 0.5, 0.5, 1, {0, 0, 160, 120}, {0, 0, 400, 200}},
                      PixelCase{"zoomed_corner", {320, 240}, true, 0.25, 0.25, 2, {0, 0, 80, 60}, {0, 0, 320, 240}},
                      PixelCase{"zoomed_centre", {320, 240}, true, 0.5, 0.5, 2, {40, 30, 80, 60}, {0, 0, 320, 240}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CameoPlay, AFrozenPictureKeepsItsFrameWhileTheWindowMovesOn)
{
    Show(5);
    CComPtr<IPictureDisp> picture;
    ASSERT_EQ(m_cameo->get_CurrentPicture(&picture.p), S_OK);
    const QImage frozen = vt::ui::PictureImage(picture);
    const QImage frame5 = Reference(5, {0, 0, 160, 120}, {160, 120});
    EXPECT_LE(MaxDifference(frozen, frozen.rect(), frame5), kTolerance);
    CComPtr<IPicture> pic;
    ASSERT_EQ(picture->QueryInterface(&pic), S_OK);
    OLE_XSIZE_HIMETRIC w = 0;
    pic->get_Width(&w);
    // A HIMETRIC inch has 2540 units: 160 * 2540 / 96 = 4233.3.
    EXPECT_EQ(w, 4233); // 160 pixels at 96 dpi

    ASSERT_EQ(m_controller->Step(nullptr, 1), S_OK);
    ASSERT_TRUE(Wait([&] { return IsShown(6); }));
    const QImage shown = GrabSettled();
    const QImage frame6 = Reference(6, {0, 0, 160, 120}, {160, 120});
    EXPECT_LE(MaxDifference(shown, shown.rect(), frame6), kTolerance);
    // Shows that frames 5 and 6 really differ by more than the tolerance; without it the
    // comparison with frame 6 would prove little.
    EXPECT_GT(MaxDifference(shown, shown.rect(), frame5), 3 * kTolerance);
    // Compared exactly, since the picture taken earlier must not follow the step at all.
    EXPECT_EQ(vt::ui::PictureImage(picture), frozen);
}

TEST_F(CameoPlay, WatermarkDrawsOverThePicturesFootOnly)
{
    Resize(320, 240);
    Show(12);
    const QImage plain = GrabSettled();
    ASSERT_EQ(m_cameo->put_OverlayMode(TNX::omeWatermark), S_OK);
    const QImage marked = GrabSettled();
    // The upper half must be untouched and the lowest 40 rows changed. The rows between are left
    // open, so the height of the mark is not fixed here.
    EXPECT_EQ(plain.copy(0, 0, 320, 120), marked.copy(0, 0, 320, 120));
    EXPECT_NE(plain.copy(0, 200, 320, 40), marked.copy(0, 200, 320, 40));
    ASSERT_EQ(m_cameo->put_OverlayMode(TNX::omeOverlayIsOff), S_OK);
    EXPECT_EQ(GrabSettled(), plain);
    // The value 2 is no accepted mode and has to be refused, although the cast lets it through the
    // compiler.
    EXPECT_EQ(m_cameo->put_OverlayMode(static_cast<TNX::OverlayModeEnum>(2)), E_INVALIDARG);
}

// The control's image settings change the picture it presents: brightness, contrast and gamma
// per channel as ffmpeg's lutrgb filter computes them over its own decode of the picture
// (expressions in the cases; the lut truncates, hence the + 0.5), sharpness as a 3x3 box-blur
// unsharp mask computed here over ffmpeg's plain decode. A channel's gain widens the tolerance
// of the picture it is applied to.
struct ImageCase {
    const char* name;
    // Red, green, blue. Brightness is added, contrast c scales by 1 + c around the middle, and
    // gamma g is the exponent 1 / g; so 0, 0 and 1 leave a channel alone.
    double brightness[3], contrast[3], gamma[3];
    const char* filter; // ffmpeg's view of the same adjustments
};

void PrintTo(const ImageCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameoImageSettings : public CameoPlay, public ::testing::WithParamInterface<ImageCase> {
protected:
    // Its checks are not fatal because it returns a value, so callers assert on the pointer before
    // using it.
    CComPtr<TNX::IImageSettings> Settings()
    {
        CComPtr<TNX::IImageSettings> settings;
        EXPECT_EQ(m_cameo->get_ImageSettings(&settings.p), S_OK);
        EXPECT_TRUE(settings);
        return settings;
    }
    // The settled picture once the scaling thread has followed a change away from `before`.
    QImage GrabChangedFrom(const QImage& before)
    {
        // Waits for a difference first: the old picture stays up until the scaling thread has
        // caught up, and GrabSettled alone could accept it.
        EXPECT_TRUE(Wait([&] { return Grab() != before; }));
        return GrabSettled();
    }
    // Passes the filter on as it is, so it must pick the frame and scale it to 160x120 itself.
    static QImage Decoded(const QString& filter)
    {
        QString error;
        const std::vector<QImage> frames = vt::testing::FixtureFrames(
            QStringLiteral(TARNIX_TEST_MEDIA), QStringLiteral("plain.mp4"), 0, filter, QSize(160, 120), &error);
        EXPECT_EQ(frames.size(), 1u) << error.toStdString();
        return frames.size() == 1 ? frames[0] : QImage();
    }
};

TEST_P(CameoImageSettings, ChangeThePictureAsFfmpegAdjustsItsDecode)
{
    const ImageCase& c = GetParam();
    Show(12);
    const QImage plain = GrabSettled();
    CComPtr<TNX::IImageSettings> settings = Settings();
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->SetBrightness(c.brightness[0], c.brightness[1], c.brightness[2]), S_OK);
    ASSERT_EQ(settings->SetContrast(c.contrast[0], c.contrast[1], c.contrast[2]), S_OK);
    ASSERT_EQ(settings->SetGamma(c.gamma[0], c.gamma[1], c.gamma[2]), S_OK);
    const QImage expected = Decoded(QString::fromLatin1(c.filter));
    ASSERT_FALSE(expected.isNull());
    // A steeper curve enlarges a small decoding difference, so the limit follows the steepest
    // channel, with half as much again for slack. Contrast 0.4 gives 1.4 * 1.5 = 2.1 and a
    // tolerance of 5; gamma 0.5 gives 2 * 1.5 = 3 and a tolerance of 6.
    double gain = 1;
    for (int ch = 0; ch < 3; ++ch)
        gain = std::max(gain, (1 + c.contrast[ch]) * std::max(1.0, 1 / c.gamma[ch]) * 1.5);
    const int tolerance = static_cast<int>(std::ceil(kTolerance * gain));
    // The three changes reach the picture one at a time, and a slow scaling thread can show one
    // settled before the next: the picture must come to what all three make, and stay.
    Wait([&] {
        const QImage now = Grab();
        return MaxDifference(now, now.rect(), expected) <= tolerance;
    });
    const QImage shown = GrabSettled();
    // The result of the wait above is not tested: if it timed out, this check fails and prints how
    // far off the picture is.
    EXPECT_LE(MaxDifference(shown, shown.rect(), expected), tolerance);
    EXPECT_GT(MaxDifference(shown, shown.rect(), plain), 3 * kTolerance) << "the settings left the picture alone";

    // Back to the defaults: the plain picture again.
    ASSERT_EQ(settings->SetBrightness(0, 0, 0), S_OK);
    ASSERT_EQ(settings->SetContrast(0, 0, 0), S_OK);
    ASSERT_EQ(settings->SetGamma(1, 1, 1), S_OK);
    // Waited for, because the three resets also arrive one by one; the end has to equal the first
    // picture exactly.
    EXPECT_TRUE(Wait([&] { return Grab() == plain; }));
}

// Each expression is clip((val/255 - 0.5) * (1 + contrast) + 0.5 + brightness) raised to 1 /
// gamma. With brightness -0.05, green 100 becomes 100 - 12.75 = 87.25, and with the 0.5 added it
// is cut to 87. Numbers and filter text must be changed together, as nothing derives one from the
// other.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameoImageSettings,
    ::testing::Values(
        ImageCase{"brightness",
                  {0.1, -0.05, 0.2},
                  {0, 0, 0},
                  {1, 1, 1},
                  "select=eq(n\\,12),scale=160:120:flags=bicubic,lutrgb=r=pow(clip((val/"
                  "255-0.5)*1+0.5+0.1\\,0\\,1)\\,1)*255+0.5:g=pow(clip((val/"
                  "255-0.5)*1+0.5-0.05\\,0\\,1)\\,1)*255+0.5:b=pow(clip((val/255-0.5)*1+0.5+0.2\\,0\\,1)\\,1)*255+0.5"},
        ImageCase{"contrast",
                  {0, 0, 0},
                  {0.4, -0.3, 0},
                  {1, 1, 1},
                  "select=eq(n\\,12),scale=160:120:flags=bicubic,lutrgb=r=pow(clip((val/"
                  "255-0.5)*1.4+0.5+0\\,0\\,1)\\,1)*255+0.5:g=pow(clip((val/"
                  "255-0.5)*0.7+0.5+0\\,0\\,1)\\,1)*255+0.5:b=pow(clip((val/255-0.5)*1+0.5+0\\,0\\,1)\\,1)*255+0.5"},
        ImageCase{"gamma",
                  {0, 0, 0},
                  {0, 0, 0},
                  {2, 0.5, 1},
                  "select=eq(n\\,12),scale=160:120:flags=bicubic,lutrgb=r=pow(clip((val/"
                  "255-0.5)*1+0.5+0\\,0\\,1)\\,0.5)*255+0.5:g=pow(clip((val/"
                  "255-0.5)*1+0.5+0\\,0\\,1)\\,2)*255+0.5:b=pow(clip((val/255-0.5)*1+0.5+0\\,0\\,1)\\,1)*255+0.5"},
        ImageCase{"together",
                  {0.05, 0.05, -0.1},
                  {0.2, 0.2, 0.5},
                  {1.25, 1.25, 0.8},
                  "select=eq(n\\,12),scale=160:120:flags=bicubic,lutrgb=r=pow(clip((val/"
                  "255-0.5)*1.2+0.5+0.05\\,0\\,1)\\,0.8)*255+0.5:g=pow(clip((val/"
                  "255-0.5)*1.2+0.5+0.05\\,0\\,1)\\,0.8)*255+0.5:b=pow(clip((val/"
                  "255-0.5)*1.5+0.5-0.1\\,0\\,1)\\,1.25)*255+0.5"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CameoImageSettings, SharpnessAddsThePicturesDifferenceFromItsBlur)
{
    constexpr double kAmount = 0.75;
    Show(12);
    const QImage base = Decoded(QStringLiteral("select=eq(n\\,12),scale=160:120:flags=bicubic"));
    ASSERT_FALSE(base.isNull());
    // A copy, so that the blur keeps reading unsharpened neighbours from base while the results
    // are written here.
    QImage expected = base.copy();
    const int w = base.width(), h = base.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double sum[3] = {0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Clamping repeats the edge pixels, so there are nine samples at the borders
                    // too and the division by 9 holds everywhere.
                    const QRgb p = base.pixel(std::clamp(x + dx, 0, w - 1), std::clamp(y + dy, 0, h - 1));
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                }
            const QRgb p = base.pixel(x, y);
            const int own[3] = {qRed(p), qGreen(p), qBlue(p)};
            int out[3];
            // A channel of 200 whose neighbourhood averages 190 becomes 200 + 0.75 * 10 = 207.5,
            // rounded to 208. The clamp keeps strong edges within 0 to 255.
            for (int ch = 0; ch < 3; ++ch)
                out[ch] =
                    std::clamp(static_cast<int>(std::lround(own[ch] + kAmount * (own[ch] - sum[ch] / 9))), 0, 255);
            expected.setPixel(x, y, qRgb(out[0], out[1], out[2]));
        }
    CComPtr<TNX::IImageSettings> settings = Settings();
    ASSERT_TRUE(settings);
    const QImage plain = GrabSettled();
    ASSERT_EQ(settings->SetSharpness(kAmount), S_OK);
    const QImage shown = GrabChangedFrom(plain);
    // An error in the pixel counts 1 + amount times and an opposite one in its blur amount times,
    // so 1 + 2 * 0.75 = 2.5 times the tolerance, which is 5.
    EXPECT_LE(MaxDifference(shown, shown.rect(), expected),
              static_cast<int>(std::ceil(kTolerance * (1 + 2 * kAmount))));
    EXPECT_GT(MaxDifference(shown, shown.rect(), base), 3 * kTolerance);
}

// Values out of their ranges, or no numbers at all, are refused and leave the picture as it was.
TEST_F(CameoImageSettings, OutOfRangeValuesAreRefusedAndChangeNothing)
{
    Show(12);
    CComPtr<TNX::IImageSettings> settings = Settings();
    ASSERT_TRUE(settings);
    const QImage plain = GrabSettled();
    // Starts from an adjusted picture rather than the plain one, so a refused call that fell back
    // to the defaults would be noticed.
    ASSERT_EQ(settings->SetBrightness(0.1, 0.1, 0.1), S_OK);
    const QImage adjusted = GrabChangedFrom(plain);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The valid zeros beside the bad value matter: applying only those channels would change the
    // 0.1 set before and show in the last comparison.
    EXPECT_EQ(settings->SetBrightness(1.5, 0, 0), E_INVALIDARG);
    // Every ordered comparison with NaN is false, so a plain "below or above the limits" test
    // would let it pass.
    EXPECT_EQ(settings->SetBrightness(0, nan, 0), E_INVALIDARG);
    EXPECT_EQ(settings->SetContrast(0, 0, -2), E_INVALIDARG);
    EXPECT_EQ(settings->SetGamma(0, 1, 1), E_INVALIDARG);
    EXPECT_EQ(settings->SetGamma(1, 1, std::numeric_limits<double>::infinity()), E_INVALIDARG);
    EXPECT_EQ(settings->SetSharpness(-0.1), E_INVALIDARG);
    EXPECT_EQ(settings->SetSharpness(nan), E_INVALIDARG);
    EXPECT_EQ(GrabSettled(), adjusted);
}

TEST_F(CameoPlay, ReportsTheFrameOnDisplayForSnapshots)
{
    CComPtr<TNX::ICameoImage> none;
    // Before any frame is on display, preparing succeeds and the image is simply null.
    ASSERT_EQ(m_cameo->PrepareImage(0), S_OK);
    ASSERT_EQ(m_cameo->get_Image(&none.p), S_OK);
    EXPECT_FALSE(none);

    Show(7);
    // Has to follow Show: get_Image hands out what was last prepared, not what is on display at
    // the time of the call.
    ASSERT_EQ(m_cameo->PrepareImage(0), S_OK);
    CComPtr<TNX::ICameoImage> image;
    ASSERT_EQ(m_cameo->get_Image(&image.p), S_OK);
    ASSERT_TRUE(image);
    LONG w = 0, h = 0;
    image->get_VideoResolutionWidth(&w);
    image->get_VideoResolutionHeight(&h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    CComPtr<IPictureDisp> picture;
    ASSERT_EQ(image->get_Picture(&picture.p), S_OK);
    EXPECT_LE(
        MaxDifference(vt::ui::PictureImage(picture), QRect(0, 0, 160, 120), Reference(7, {0, 0, 160, 120}, {160, 120})),
        kTolerance);
    CComPtr<TNX::IFrameInformation> info;
    ASSERT_EQ(image->get_FrameInformation(&info.p), S_OK);
    DATE t = 0;
    LONG coding = -1, authenticity = -1;
    info->get_Time(&t);
    info->get_Coding(&coding);
    info->get_AuthenticationStatus(&authenticity);
    EXPECT_LT(std::abs(t - FrameTime(7)) * 86400.0, 0.0005);
    EXPECT_EQ(coding, TNX::ceH264);
    EXPECT_EQ(authenticity, TNX::aseUnknown); // an .mp4 carries no digests

    // The image stays the one prepared while the display moves on.
    Show(9);
    CComPtr<TNX::ICameoImage> again;
    m_cameo->get_Image(&again.p);
    // The display went to frame 9 without another PrepareImage, so the very same object is
    // expected, not merely an equal one.
    EXPECT_EQ(again.p, image.p);
}

TEST_F(CameoPlay, TellsOfCapabilitiesFormatAndStartThenOfTheEnd)
{
    Show(0);
    ASSERT_TRUE(Wait([&] { return !m_sink->Of(TNX::_ICameoEvents::Dispid::VideoStatus).empty(); }));
    // Turned into tuples so that the whole sequence compares and prints at once, which also
    // catches an extra or misplaced status.
    std::vector<std::tuple<LONG, LONG, LONG>> status;
    for (const auto& e : m_sink->Of(TNX::_ICameoEvents::Dispid::VideoStatus))
        status.emplace_back(e.a, e.b, e.c);
    // MAKELONG packs the width into the low word and the height into the high one: 160 + 120 *
    // 65536 = 7864480.
    const std::vector<std::tuple<LONG, LONG, LONG>> expected = {
        {TNX::cvsCapabilitiesKnown, 1, 0},
        {TNX::cvsFormatKnown, static_cast<LONG>(MAKELONG(160, 120)), 4},
        {TNX::cvsVideoStarted, 0, 0}};
    EXPECT_EQ(status, expected);

    // Handing the same stream again changes nothing; null blanks the window in the back colour.
    ASSERT_EQ(m_cameo->SetVideoStream(m_video), S_OK);
    ASSERT_EQ(m_cameo->SetVideoStream(nullptr), S_OK);
    Drain();
    const auto after = m_sink->Of(TNX::_ICameoEvents::Dispid::VideoStatus);
    // The three from the start and one more: handing over the same stream again added nothing, and
    // null added a single stop.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.back().a, TNX::cvsStopped);
    const QImage blank = GrabSettled();
    EXPECT_EQ(blank.pixel(80, 60), qRgb(0x30, 0x20, 0x10));
    EXPECT_EQ(Shown(), 0.0);
    // The control is a valid object but no data stream, so it is refused by interface and not as a
    // null pointer.
    EXPECT_EQ(m_cameo->SetVideoStream(static_cast<IUnknown*>(m_cameo.p)), E_NOINTERFACE);
}

TEST_F(CameoPlay, MouseGoesOutAsMouseActionsInClientCoordinates)
{
    Resize(320, 240);
    QWidget* w = SiteWidget();
    // Sends straight to the widget, with a global position that matches the local one. The last
    // argument is the set of buttons down after the event, hence none for the release.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(30, 40), QPointF(w->mapToGlobal(QPoint(30, 40))), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    Drain();
    auto actions = m_sink->Of(TNX::_ICameoEvents::Dispid::MouseAction);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].a, TNX::cmaLeftDown);
    // The second value holds the key and button state as MK_ flags; other bits are left open.
    EXPECT_EQ(actions[0].b & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(actions[1].a, TNX::cmaLeftUp);
    EXPECT_EQ(actions[2].a, TNX::cmaRightDown);
    // The third value packs the position, x in the low word: 30 + 40 * 65536 = 2621470.
    for (const auto& a : actions)
        EXPECT_EQ(a.c, static_cast<LONG>(MAKELONG(30, 40)));

    m_cameo->put_MouseEventsEnabled(VARIANT_FALSE);
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    Drain();
    // The press after switching the events off must not be reported, so the count stays at three.
    EXPECT_EQ(m_sink->Of(TNX::_ICameoEvents::Dispid::MouseAction).size(), 3u);
}

// A generated .qzt archive whose second GOV carries an alarm-input and a motion event, played
// through the export-archive proxy: the frame on display reports what the generator wrote into
// its GOV and unit (device, MAC address, camera, events, unique id, authenticity of the valid
// digests), as the archive's information stream states it.
class CameoArchive : public CameoPlay {
protected:
    // Frames 10 to 19 make up GOV 1, the one that carries the events.
    static constexpr int kGop = 10;
    static constexpr std::int64_t kStartUnits = 756'864'000'000'000;
    // In units of 100 ns like the start: 400,000 are the 40 ms between frames that FrameTime uses.
    static constexpr std::int64_t kFrameUnits = 400'000;

    static void SetUpTestSuite()
    {
        CameoPlay::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("events.qzt"));
        o.duration = 4;
        o.width = 160;
        o.height = 120;
        o.gop = kGop;
        o.start = kStartUnits;
        o.baseFlags = 0x1; // video recorded
        o.eventSpans = {{0x4 | 0x10, 1, 1, 0}}; // alarm input and motion on GOV 1
        Archives().Generate(o);
    }
    void Connect() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(m_device.ConnectArchive(Archives().Path(QStringLiteral("events.qzt"))), S_OK);
    }

    // What the information of frame n reads, from what the generator wrote.
    static ULONG FlagsOf(int n) { return n / kGop == 1 ? 0x40 | 0x2 | 0x10 : 0x40; }
    // Times 9 / 1000 turns 100 ns units into 90,000 ticks a second, so successive frames lie 3600
    // ticks apart. The multiplication comes first to keep precision and stays near 1.1e18, within
    // 64 bits. toUpper applies to the sixteen digits only, so the x of the prefix stays small.
    static QString UniqueIdOf(int n)
    {
        // The generator's unit stamp: FILETIME units * 9 / 1000 with no zone or daylight step.
        const std::uint64_t fileTime = 125'911'584'000'000'000ull + kStartUnits + n * kFrameUnits;
        return QStringLiteral("0x") +
               QStringLiteral("%1")
                   .arg(Quendar::MakeUnitStamp(fileTime * 9 / 1000, 0, 0), 16, 16, QLatin1Char('0'))
                   .toUpper();
    }
    // The control's engine, handing every picture it decodes to the consumer, unpaced; the
    // control's own video stream left out.
    void AttachUnpaced(TNX::IFrameConsumer* consumer, CComPtr<TNX::IPlaybackEngine>& engine)
    {
        // Asserts here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. The
        // engine gets the bare pointer of the consumer, and the caller has to detach it before the
        // consumer goes.
        ASSERT_EQ(m_cameo->SetVideoStream(nullptr), S_OK);
        ASSERT_EQ(m_controller->QueryInterface(&engine), S_OK);
        ASSERT_EQ(engine->AttachConsumer(m_video, consumer), S_OK);
        ASSERT_EQ(engine->SetUnpaced(true), S_OK);
    }
};

TEST_F(CameoArchive, TheFrameOnDisplayReportsTheArchivesInformation)
{
    // One frame from each of GOVs 0, 1 and 2, so the expected flags go 0x40, 0x52, 0x40. As they
    // change at every step, the wait below cannot be met by the information of the frame before.
    for (int n : {3, 15, 27}) {
        Show(n);
        ASSERT_TRUE(Wait([&] {
            return !m_sink->informations.empty() && m_sink->informations.back().flags == FlagsOf(n);
        })) << n;
        EXPECT_EQ(m_sink->informations.back().camera, QStringLiteral("Camera 1"));
        EXPECT_EQ(m_sink->informations.back().bias, 0);

        ASSERT_EQ(m_cameo->PrepareImage(0), S_OK);
        CComPtr<TNX::ICameoImage> image;
        ASSERT_EQ(m_cameo->get_Image(&image.p), S_OK);
        ASSERT_TRUE(image);
        CComPtr<TNX::IFrameInformation> info;
        ASSERT_EQ(image->get_FrameInformation(&info.p), S_OK);
        CComBSTR device, mac, camera, id;
        ULONG flags = 0;
        // The getters' results are not checked; starting from -1 makes one that wrote nothing fail
        // its comparison.
        LONG authenticity = -1, offset = -1, coding = -1;
        double ratio = -1;
        DATE t = 0;
        info->get_DeviceName(&device);
        info->get_MacAddress(&mac);
        info->get_CameraName(&camera);
        info->get_UniqueID(&id);
        info->get_Flags(&flags);
        info->get_AuthenticationStatus(&authenticity);
        info->get_TimeZoneOffset(&offset);
        info->get_CompressionRatio(&ratio);
        info->get_Coding(&coding);
        info->get_Time(&t);
        EXPECT_EQ(device.ToQString(), QStringLiteral("qztgen")) << n;
        EXPECT_EQ(mac.ToQString(), QStringLiteral("00:1b:7a:51:00:01")) << n;
        EXPECT_EQ(camera.ToQString(), QStringLiteral("Camera 1")) << n;
        EXPECT_EQ(id.ToQString(), UniqueIdOf(n)) << n;
        EXPECT_EQ(flags, FlagsOf(n)) << n;
        EXPECT_EQ(authenticity, TNX::aseSucceeded) << n;
        EXPECT_EQ(offset, 0) << n;
        // Only the range is checked: more than nothing, and smaller than the uncompressed picture.
        EXPECT_GT(ratio, 0) << n;
        EXPECT_LT(ratio, 1) << n;
        EXPECT_EQ(coding, TNX::ceH264) << n;
        EXPECT_LT(std::abs(t - FrameTime(n)) * 86400.0, 0.0005) << n;
    }
}

// Records, for every picture presented, the information the engine handed over last before it.
class InformationConsumer final : public TNX::IFrameConsumer {
public:
    // Pairs the picture with whatever information came last, so it shows a mismatch whenever the
    // engine hands the two over in the wrong order.
    void OnVideoFrame(const AVFrame*, DATE time) override
    {
        std::lock_guard lock(m_mutex);
        m_shown.emplace_back(time, m_info);
    }
    // Parses into a local and takes the lock only to store it. A failed assert returns early and
    // leaves the previous information in place, which then shows up as a wrong unique id.
    void OnMediaInformation(TNX::IBuffer* payload, DATE) override
    {
        const BYTE* data = nullptr;
        ULONG size = 0;
        TNX::Items::MediaItemInfoValues v;
        ASSERT_TRUE(payload);
        ASSERT_EQ(payload->GetData(&data), S_OK);
        ASSERT_EQ(payload->get_Size(&size), S_OK);
        ASSERT_EQ(TNX::Items::LoadMediaItemInfo(data, size, &v), S_OK);
        std::lock_guard lock(m_mutex);
        m_info = v;
    }
    // Returns a copy made under the lock, so a test can go through it while more pictures arrive.
    std::vector<std::pair<DATE, TNX::Items::MediaItemInfoValues>> Shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    // Guards m_info and m_shown between the engine's callbacks and the reading test; mutable
    // because Shown is const.
    mutable std::mutex m_mutex;
    TNX::Items::MediaItemInfoValues m_info;
    std::vector<std::pair<DATE, TNX::Items::MediaItemInfoValues>> m_shown;
};

// Every picture, played through in either direction (and key frames only), goes with the
// information of its own unit.
TEST_F(CameoArchive, EveryPicturePlayedGoesWithItsOwnUnitsInformation)
{
    CComPtr<TNX::IPlaybackEngine> engine;
    InformationConsumer consumer;
    ASSERT_NO_FATAL_FAILURE(AttachUnpaced(&consumer, engine));
    // Four seconds at 25 pictures a second, as the archive was generated.
    const int frames = 100;
    struct Run {
        int from;
        LONG rate;
        LONG keyFrames;
    };
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&time.p)),
              S_OK);
    // Forward from the first frame, backwards from the last, and forward again with key frames
    // only. Each run seeks anew, so none depends on where the one before ended.
    for (const Run& run : {Run{0, 100, 0}, Run{frames - 1, -100, 0}, Run{0, 100, 1}}) {
        ASSERT_EQ(m_video->put_KeyFrameMode(run.keyFrames), S_OK);
        time->put_UTC(FrameTime(run.from) + 0.001 / 86400.0);
        ASSERT_EQ(m_controller->Seek(time), S_OK);
        ASSERT_EQ(engine->WaitIdle(20000), S_OK);
        // Counted once the engine is idle after the seek, so the picture the seek showed is not
        // taken for one of the run.
        const std::size_t before = consumer.Shown().size();
        ASSERT_EQ(m_controller->Play(run.rate), S_OK);
        // The seek has already shown the starting picture, so one is missing from each run: 100 /
        // 10 - 1 = 9 key frames, or 99 pictures.
        const std::size_t expected = run.keyFrames ? frames / kGop - 1 : frames - 1;
        ASSERT_TRUE(Wait([&] { return consumer.Shown().size() >= before + expected; })) << run.rate;
        ASSERT_EQ(engine->WaitIdle(20000), S_OK);
        const auto shown = consumer.Shown();
        for (std::size_t i = before; i < shown.size(); ++i) {
            // The frame number comes from the picture's own time and not from its place in the
            // list, so the same check serves all three runs.
            const int n = static_cast<int>(std::lround((shown[i].first - m_start) * 86400.0 / 0.04));
            const auto& info = shown[i].second;
            EXPECT_EQ(info.uniqueId, UniqueIdOf(n)) << "rate " << run.rate << " frame " << n;
            EXPECT_EQ(info.eventFlags, FlagsOf(n)) << "rate " << run.rate << " frame " << n;
        }
        ASSERT_EQ(m_controller->Play(0), S_OK);
    }
    // The consumer lives on this test's stack and is destroyed before the engine pointer declared
    // ahead of it, so it has to be detached here.
    engine->DetachConsumer(m_video);
}

// The same generator's set with a text record before every GOV, GOVs of eight pictures (the
// batch the engine reads) over twelve seconds: the replay streams parse ten seconds ahead of the
// time they were moved to, and past it a text record read with nothing queued answers "nothing
// ready yet". Neither the pictures nor their information end there.
class CameoTextArchive : public CameoArchive {
protected:
    static constexpr int kTextGop = 8;
    // 38 * 8 = 304 pictures, 12.16 s at 25 a second. It has to stay above ten seconds, or the case
    // this archive is made for would not occur.
    static constexpr int kTextFrames = 38 * kTextGop; // a little over twelve seconds

    static void SetUpTestSuite()
    {
        // Calls the set-up of CameoPlay and not that of CameoArchive, so this suite does not
        // generate the events archive it never opens.
        CameoPlay::SetUpTestSuite();
        qztgen::Options o = Archives().Options(QStringLiteral("text.qzt"));
        o.duration = kTextFrames / 25.0;
        o.width = 160;
        o.height = 120;
        o.gop = kTextGop;
        o.start = kStartUnits;
        o.baseFlags = 0x1;
        o.textEvery = 1;
        Archives().Generate(o);
    }
    void Connect() override
    {
        ASSERT_TRUE(Archives().Made());
        ASSERT_EQ(m_device.ConnectArchive(Archives().Path(QStringLiteral("text.qzt"))), S_OK);
    }
};

TEST_F(CameoTextArchive, EveryPicturePlayedPastTheTextsGoesWithItsOwnUnitsInformation)
{
    CComPtr<TNX::IPlaybackEngine> engine;
    InformationConsumer consumer;
    ASSERT_NO_FATAL_FAILURE(AttachUnpaced(&consumer, engine));
    CComPtr<TNX::ITime64> time;
    ASSERT_EQ(CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                               reinterpret_cast<void**>(&time.p)),
              S_OK);
    // In each direction the run goes more than ten seconds away from the point it was moved to.
    for (const auto& [from, rate] : {std::pair{0, 100}, {kTextFrames - 1, -100}}) {
        SCOPED_TRACE(rate);
        time->put_UTC(FrameTime(from) + 0.001 / 86400.0);
        ASSERT_EQ(m_controller->Seek(time), S_OK);
        ASSERT_EQ(engine->WaitIdle(20000), S_OK);
        const std::size_t before = consumer.Shown().size();
        ASSERT_EQ(m_controller->Play(rate), S_OK);
        // Every picture but the one the seek showed.
        EXPECT_TRUE(Wait([&] { return consumer.Shown().size() >= before + kTextFrames - 1; }))
            << consumer.Shown().size() - before << " shown";
        ASSERT_EQ(engine->WaitIdle(20000), S_OK);
        const auto shown = consumer.Shown();
        // Exact, because the loop below works out each frame number from its place in the list;
        // one picture too many or too few would shift them all.
        ASSERT_EQ(shown.size(), before + kTextFrames - 1);
        for (std::size_t i = before; i < shown.size(); ++i) {
            const int n = static_cast<int>(std::lround((shown[i].first - m_start) * 86400.0 / 0.04));
            const int k = static_cast<int>(i - before);
            // Forwards, the first picture of the run (k = 0) is frame 1, as the seek showed 0.
            // Backwards it is 304 - 2 = 302, and k = 302 ends at frame 0.
            ASSERT_EQ(n, rate > 0 ? k + 1 : kTextFrames - 2 - k);
            ASSERT_EQ(shown[i].second.uniqueId.toStdString(), UniqueIdOf(n).toStdString()) << "frame " << n;
        }
        ASSERT_EQ(m_controller->Play(0), S_OK);
    }
    engine->DetachConsumer(m_video);
}

TEST(CameoHost, AWindowTextNamingNoClassLeavesAHostWithoutControl)
{
    EnsureApplication();
    AtlAxWinInit();
    HWND host = CreateWindowEx(0, kAtlAxWinClass, u"{00000000-1111-2222-3333-444444444444}", WS_POPUP, 0, 0, 10, 10,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    CComPtr<IUnknown> control;
    // The host window is made even though no control could be; callers learn of it only through
    // this result and the null site below.
    EXPECT_EQ(AtlAxGetControl(host, &control.p), E_FAIL);
    EXPECT_EQ(AtlAxGetSite(host), nullptr);
    DestroyWindow(host);
    // After the window is destroyed its old handle gives the same refusal, so asking late is an
    // error and not a crash.
    EXPECT_EQ(AtlAxGetControl(host, &control.p), E_FAIL);
}

} // namespace
