// The mixer's output on Qt Multimedia: a QAudioSink in push mode on a thread of its own, fed
// every 10 ms from what the engine threads wrote.
#include <mutex>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include "audio/mixer.h"

namespace TNX::Audio {
namespace {

// At most this much waits for the device; older samples go when the device stalls.
constexpr int kMaxPendingSeconds = 2;

// Engine threads append to m_pending through Write, and a timer on m_thread moves the bytes to the
// sink through Feed; m_mutex guards only that buffer. The sink, its device and the timer are used
// on m_thread alone.
class QtOutput final : public Output {
public:
    QtOutput(const QAudioDevice& device, const QAudioFormat& format) : m_format(format)
    {
        m_thread.start();
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        // Runs on m_thread because m_context lives there, so the sink and timer belong to that
        // thread. The blocking call returns once m_sink and m_io are set.
        QMetaObject::invokeMethod(
            m_context,
            [this, device] {
                m_sink = new QAudioSink(device, m_format, m_context);
                m_io = m_sink->start();
                auto* timer = new QTimer(m_context);
                QObject::connect(timer, &QTimer::timeout, m_context, [this] { Feed(); });
                timer->start(10);
            },
            Qt::BlockingQueuedConnection);
    }
    ~QtOutput() override
    {
        // The sink and timer are children of m_context and must be deleted on their own thread, so
        // this happens before its event loop is told to quit.
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                if (m_sink)
                    m_sink->stop();
                delete m_context;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    int Rate() const override { return m_format.sampleRate(); }
    void Write(std::vector<std::int16_t> samples) override
    {
        std::lock_guard lock(m_mutex);
        // The mono signal is repeated on each channel: with two, one sample takes four bytes.
        for (std::int16_t s : samples)
            for (int c = 0; c < m_format.channelCount(); ++c)
                m_pending.append(reinterpret_cast<const char*>(&s), sizeof s);
        // At 8000 Hz mono this is 32000 bytes; the excess is cut from the front, where the oldest
        // audio is.
        const qsizetype limit = static_cast<qsizetype>(m_format.bytesForDuration(kMaxPendingSeconds * 1000000LL));
        if (m_pending.size() > limit)
            m_pending.remove(0, m_pending.size() - limit);
    }

private:
    void Feed()
    {
        if (!m_io)
            return;
        std::lock_guard lock(m_mutex);
        const qsizetype n = std::min<qsizetype>(m_pending.size(), m_sink->bytesFree());
        const qsizetype frame = m_format.bytesPerFrame();
        // Only whole frames go out: with 4-byte frames 1026 bytes become 1024. What the device
        // does not take stays for the next tick.
        const qint64 written = m_io->write(m_pending.constData(), n / frame * frame);
        if (written > 0)
            m_pending.remove(0, written);
    }

    QAudioFormat m_format;
    QThread m_thread;
    QObject* m_context = nullptr;
    QAudioSink* m_sink = nullptr;
    QIODevice* m_io = nullptr;
    std::mutex m_mutex;
    QByteArray m_pending;
};

} // namespace

bool HasAudioOutput()
{
    // Qt's device list needs the application object.
    return QCoreApplication::instance() && !QMediaDevices::defaultAudioOutput().isNull();
}

std::shared_ptr<Output> OpenDefaultOutput()
{
    if (!HasAudioOutput())
        return nullptr;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // The recorders' audio is 8 kHz; the device resamples when it must.
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(8000);
    format.setChannelCount(1);
    // Tried in order: 8 kHz mono, the device's preferred rate in mono, then that rate in stereo.
    // Rate() reports the choice, and the mixer converts to it.
    if (!device.isFormatSupported(format)) {
        format.setSampleRate(device.preferredFormat().sampleRate());
        if (!device.isFormatSupported(format))
            format.setChannelCount(2);
        if (!device.isFormatSupported(format))
            return nullptr;
    }
    return std::make_shared<QtOutput>(device, format);
}

} // namespace TNX::Audio
