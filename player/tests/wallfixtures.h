// What the monitor-wall player's tests share: a decoder of the SDK's simulated network reached
// as a connected device whose connection states the test raises, a capture server that hands out
// the pictures the test delivers, a sequencer that records its calls, the drag events of a
// platform's drag, the real pop-up menu driven by keys, and the expected pictures of a grid.
#pragma once

#include <gtest/gtest.h>

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dragevents.h"
#include "model/uri.h"
#include "netdevice/netdevice.h"
#include "platform/com/ptr.h"
#include "platform/ui/gdiobject.h"
#include "platform/ui/winuser.h"
#include "player/cameodrag.h"
#include "player/monitorwallplayer.h"
#include "sdkaccess/captureserver.h"
#include "sdkaccess/systemdevice.h"
#include "testsupport/guidriver.h"
#include "testsupport/sdk/connect.h"
#include "testsupport/sdk/connecteddevice.h"

namespace walltest {

inline const CameoColourScheme kColours = {0x362925, 0xFFFFFF, 0x523E38, 0xFF8C00, 0x523E38};
inline constexpr COLORREF kBackground = RGB(46, 50, 66);
inline constexpr COLORREF kGrid = RGB(56, 62, 82);
inline constexpr COLORREF kRefused = RGB(223, 0, 36);

// A window of 202 × 152 pixels lays "2x2" out in these cells (2-pixel gaps and margins).
inline constexpr int kWidth = 202, kHeight = 152;
inline const std::vector<CRect> k2x2 = {{4, 3, 100, 75}, {102, 3, 198, 75}, {4, 77, 100, 149}, {102, 77, 198, 149}};

inline QStringList Layouts(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* name : names)
        out << QString::fromUtf8(name);
    return out;
}

inline TNX::Net::OutputSpec Output(QStringList layouts, const QString& layout = {}, const QString& name = {})
{
    TNX::Net::OutputSpec spec;
    spec.layouts = std::move(layouts);
    spec.layout = layout;
    spec.name = name;
    return spec;
}

// The decoder's model record, made before the connected device that names it.
struct DecoderRecord {
    DecoderRecord(const QString& host, int type)
        : record(nullptr, CUri(QStringLiteral("tavik://") + host), QStringLiteral("dec"), QStringLiteral("Decoder"),
                 QStringLiteral("m"), type)
    {
    }
    CSystemDevice record;
};

// A decoder placed on the simulated network and connected; its model record has the type given.
class Decoder final : private DecoderRecord, public sdkfake::ConnectedDevice {
public:
    Decoder(const QString& host, std::vector<TNX::Net::OutputSpec> outputs, int type = 100)
        : DecoderRecord(host, type), ConnectedDevice(&record, nullptr)
    {
        TNX::Net::DeviceSpec spec;
        spec.type = 100;
        spec.videoOutputs = static_cast<LONG>(outputs.size());
        spec.outputItems = std::move(outputs);
        SetProxy(sdkfake::ConnectSimulated(host, spec, QStringLiteral("Yra.TavikA.DeviceProxy")));
    }
};

// An output that passes everything on to the real one and records the views put on it and the
// observers it holds.
class Tap final : public ISDKVideoOutput {
public:
    struct Put {
        int layout;
        std::vector<CameraId> cameras; // tiles 1 to the layout's count
        bool disconnectEmpty;
    };
    explicit Tap(ISDKVideoOutput& inner) : m_inner(inner) {}
    void AttachObserver(ISDKVideoOutputEvents* observer) override
    {
        observers.insert(observer);
        m_inner.AttachObserver(observer);
    }
    void DetachObserver(ISDKVideoOutputEvents* observer) override
    {
        observers.erase(observer);
        m_inner.DetachObserver(observer);
    }
    ISDKDeviceProxy* GetDevice() override { return m_inner.GetDevice(); }
    int GetNumber() const override { return m_inner.GetNumber(); }
    const QString& GetName() const override { return m_inner.GetName(); }
    IUnknown* GetIUnknown() override { return m_inner.GetIUnknown(); }
    void SetView(ISDKView* view, bool disconnectEmpty) override
    {
        Put put{view->GetLayout(), {}, disconnectEmpty};
        for (int n = 1; n <= view->GetCameoCount(); ++n)
            put.cameras.push_back(view->GetCamera(n));
        puts.push_back(put);
        m_inner.SetView(view, disconnectEmpty);
    }
    ISDKView* GetView() override { return m_inner.GetView(); }
    const std::vector<int>& GetDisplayModes() const override { return m_inner.GetDisplayModes(); }
    int GetCurrentDisplayMode() override { return m_inner.GetCurrentDisplayMode(); }
    bool IsDisplayModeSupported(int mode) const override { return m_inner.IsDisplayModeSupported(mode); }

    std::vector<Put> puts;
    std::set<ISDKVideoOutputEvents*> observers;

private:
    ISDKVideoOutput& m_inner;
};

// Pictures by source; a source the test did not deliver has none (its fetch "runs").
class Captures final : public ICaptureServer {
public:
    ~Captures()
    {
        for (const auto& [source, bitmap] : m_bitmaps)
            ::DeleteObject(bitmap);
    }
    void AttachObserver(ICaptureEvents* observer) override { observers.insert(observer); }
    void DetachObserver(ICaptureEvents* observer) override { observers.erase(observer); }
    HBITMAP GetCapture(const CaptureSource& source) override
    {
        asked.insert(CaptureSourceText(source));
        const auto it = m_bitmaps.find(source);
        return it == m_bitmaps.end() ? nullptr : it->second;
    }
    void ReleaseCapture(const CaptureSource&) override {}
    // The fetch of the source ends with the picture.
    void Deliver(const CaptureSource& source, const QImage& picture)
    {
        HBITMAP& slot = m_bitmaps[source];
        if (slot)
            ::DeleteObject(slot);
        slot = vt::ui::CreateBitmapFromImage(picture);
        const auto copy = observers;
        for (ICaptureEvents* o : copy)
            o->OnCaptureUpdated(source);
    }

    std::set<ICaptureEvents*> observers;
    std::set<QString> asked;

private:
    std::map<CaptureSource, HBITMAP> m_bitmaps;
};

struct Sequencer final : ISDKMonitorWallSequencer {
    void AttachObserver(ISDKMonitorWallSequencerEvents*) override {}
    void DetachObserver(ISDKMonitorWallSequencerEvents*) override {}
    void SetVideoOutput(ISDKVideoOutput*) override {}
    void StartSequence() override
    {
        calls.push_back("Start");
        running = true;
    }
    void StopSequence() override
    {
        calls.push_back("Stop");
        running = false;
    }
    bool IsSequenceRunning() const override { return running; }
    void AddViewToSequenceList(ISDKView*, IUnknown*) override { calls.push_back("AddView"); }
    void AddCameraToSequenceList(const CameraId&, IUnknown*) override { calls.push_back("AddCamera"); }
    void LoadSequence(ISequence* sequence) override
    {
        calls.push_back("Load");
        loaded.push_back(sequence);
    }
    void ClearSequenceList() override { calls.push_back("Clear"); }
    bool IsSequenceAvailable() const override { return false; }

    std::vector<std::string> calls;
    std::vector<ISequence*> loaded;
    bool running = false;
};

// A notification the window sends its owner, counted.
struct Counter final : INotifyEvent {
    void Notify(void* sender) override { senders.push_back(sender); }
    std::vector<void*> senders;
};

// A block of the drag format with items of the kinds, as the tree control writes them: texts 1
// and 3, A and B.
struct DragItem {
    std::int32_t kind;
    QString text1;
    QString text3;
    std::int32_t a = 0;
    std::int32_t b = 0;
};
inline QByteArray Block(std::initializer_list<DragItem> items)
{
    constexpr int kHeader = 20, kItem = 1548;
    QByteArray block(kHeader + kItem * static_cast<int>(items.size()), '\0');
    const std::uint32_t header[5] = {kHeader, CurrentDragProcessId(), static_cast<std::uint32_t>(items.size()), kHeader,
                                     0};
    std::memcpy(block.data(), header, sizeof header);
    char* at = block.data() + kHeader;
    for (const DragItem& item : items) {
        std::memcpy(at, item.text1.utf16(), static_cast<std::size_t>(item.text1.size()) * 2);
        std::memcpy(at + 1024, item.text3.utf16(), static_cast<std::size_t>(item.text3.size()) * 2);
        std::memcpy(at + 1536, &item.a, 4);
        std::memcpy(at + 1540, &item.b, 4);
        std::memcpy(at + 1544, &item.kind, 4);
        at += kItem;
    }
    return block;
}

// Opens the pop-up menu with open() and, once it shows, types the keys; a loop the keys did not
// end is cancelled. False when no menu showed within the time.
inline bool RunMenu(const std::function<void()>& open, const std::vector<int>& keys,
                    std::chrono::milliseconds wait = std::chrono::seconds(3))
{
    QTimer poll, stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, [] { ::EndMenu(); });
    bool typed = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const HWND popup = guitest::FindByClass(nullptr, QStringLiteral("#32768"));
        if (typed || !popup || !::IsWindowVisible(popup))
            return;
        typed = true;
        for (int key : keys)
            guitest::Key(key);
        stop.start(400);
    });
    poll.start(20);
    open();
    guitest::WaitFor([&] { return typed; }, wait);
    guitest::Drain();
    return typed;
}

// The texts of a menu's items.
inline std::vector<QString> Texts(const CKivMenu& menu)
{
    std::vector<QString> texts;
    for (const CKivMenuItemData* item : menu.Items())
        texts.push_back(item->m_strText);
    return texts;
}

inline QRect ToQRect(const CRect& r)
{
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// The 2-pixel band along the inside of the rectangle.
inline void Band(QImage& image, const CRect& r, COLORREF colour)
{
    QPainter p(&image);
    const QColor c(guitest::Pixel(colour));
    p.fillRect(QRect(r.left, r.top, r.Width(), 2), c);
    p.fillRect(QRect(r.left, r.bottom - 2, r.Width(), 2), c);
    p.fillRect(QRect(r.left, r.top, 2, r.Height()), c);
    p.fillRect(QRect(r.right - 2, r.top, 2, r.Height()), c);
}

inline CRect Grown(CRect r)
{
    r.InflateRect(2, 2);
    return r;
}

// A window showing the cells: the background, the grid's area and each cell's frame; a monitor
// adds its own frame around the window in that colour.
inline QImage Grid(const std::vector<CRect>& cells, std::optional<COLORREF> monitor = std::nullopt)
{
    QImage image = guitest::Canvas(kWidth, kHeight, kBackground);
    CRect bounds = cells.front();
    for (const CRect& c : cells)
        bounds = CRect(std::min(bounds.left, c.left), std::min(bounds.top, c.top), std::max(bounds.right, c.right),
                       std::max(bounds.bottom, c.bottom));
    QPainter(&image).fillRect(ToQRect(Grown(bounds)), QColor(guitest::Pixel(kGrid)));
    for (const CRect& c : cells)
        Band(image, Grown(c), kBackground);
    if (monitor)
        Band(image, CRect(0, 0, kWidth, kHeight), *monitor);
    return image;
}

// The picture stretched smoothly into the cell, as a halftone stretch does.
inline void Stretched(QImage& image, const CRect& cell, const QImage& picture)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(ToQRect(cell), picture);
}

// Four quarters of different colours.
inline QImage Quarters(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QPainter p(&picture);
    p.fillRect(0, 0, width / 2, height / 2, QColor(200, 30, 30));
    p.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(30, 200, 30));
    p.fillRect(0, height / 2, width / 2, height - height / 2, QColor(30, 30, 200));
    p.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(220, 220, 40));
    return picture;
}

} // namespace walltest
