// What the device proxy tests share: small archives written with the SDK's container writer,
// a count of the process's open descriptors of a file, the event sink, and an SDK reader whose
// open answers are scripted (it reads nothing) for the failure paths of connecting.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>

#include <QString>
#include <QTemporaryDir>

#include "archive/qzt_writer.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/connpoint.h"
#include "platform/com/dispatch.h"
#include "tarnix/archive.h"
#include "tarnix/classes.h"
#include "testsupport/fakeplugin.h"

namespace proxytest {

using connectortest::EventSink;
using connectortest::Fired;

// An archive of `tracks` tracks (ids 1, 2, ...) with three samples each.
inline QString WriteArchive(const QTemporaryDir& dir, const QString& name = QStringLiteral("export.qzt"),
                            int tracks = 2)
{
    const QString path = dir.filePath(name);
    TNX::Qzt::Writer writer;
    EXPECT_EQ(writer.Create(path, 1024), S_OK);
    for (int t = 1; t <= tracks; ++t) {
        TNX::Qzt::TrackInfo info;
        info.id = static_cast<std::uint32_t>(t);
        info.name = QStringLiteral("Camera %1").arg(t);
        info.video = true;
        EXPECT_EQ(writer.AddTrack(info), S_OK);
    }
    EXPECT_EQ(writer.Start(), S_OK);
    const std::uint8_t payload[16] = {1, 2, 3};
    for (int i = 0; i < 3; ++i)
        for (int t = 1; t <= tracks; ++t)
            EXPECT_EQ(writer.AddSample(static_cast<std::uint32_t>(t), 10'000'000LL * i, payload), S_OK);
    EXPECT_EQ(writer.Finish(), S_OK);
    return path;
}

// How many descriptors of this process are open on the file.
inline int OpenDescriptors(const QString& path)
{
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path.toStdString());
    int count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == wanted)
            ++count;
    }
    return count;
}

// Answers to Open in the order the readers are asked; once they run out, S_OK.
struct ScriptedOpens {
    std::mutex mutex;
    std::deque<HRESULT> answers;
    std::vector<QString> names;
    std::atomic<int> live{0};

    HRESULT Next(BSTR name)
    {
        std::lock_guard lock(mutex);
        names.push_back(vt::FromBstr(name));
        if (answers.empty())
            return S_OK;
        const HRESULT hr = answers.front();
        answers.pop_front();
        return hr;
    }
};

class ScriptedReader : public connectortest::FakeDispatch<TNX::IMediaFileReader> {
public:
    explicit ScriptedReader(ScriptedOpens& script) : m_script(script) { ++m_script.live; }
    ~ScriptedReader() override { --m_script.live; }
    HRESULT Open(BSTR fileName, BSTR) override { return m_script.Next(fileName); }
    HRESULT Close() override { return S_OK; }
    HRESULT GetFiles(SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT GetRecording(BSTR, TNX::IMediaFileRecording**) override { return E_NOTIMPL; }
    HRESULT GetTrackIds(SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT GetTrack(ULONG, TNX::IMediaFileTrack**) override { return E_NOTIMPL; }
    HRESULT GetFirstTime(ULONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetLastTime(ULONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT GetSampleAt(ULONG, LONGLONG, TNX::IMediaFileSample**) override { return E_NOTIMPL; }
    HRESULT GetNextSample(ULONG, TNX::IMediaFileSample**) override { return E_NOTIMPL; }
    HRESULT GetPreviousSample(ULONG, TNX::IMediaFileSample**) override { return E_NOTIMPL; }
    HRESULT CheckArchive(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT IsArchiveDamaged(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT CancelCheck() override { return E_NOTIMPL; }
    HRESULT GetCheckProgress(SHORT*) override { return E_NOTIMPL; }

private:
    ScriptedOpens& m_script;
};

// Puts the scripted reader in the SDK reader's place for its lifetime.
struct ScriptedReaderClass {
    ScriptedOpens script;
    vt::ClassRegistration registration{TNX::CLSID_MediaFileReader, [this](REFIID riid, void** ppv) {
                                           auto* r = new ScriptedReader(script);
                                           const HRESULT hr = r->QueryInterface(riid, ppv);
                                           r->Release();
                                           return hr;
                                       }};
};

inline CComVariant PropertyOf(IDispatch* object, const char16_t* name)
{
    CComVariant result;
    vt::InvokeOptions get;
    get.flags = DISPATCH_PROPERTYGET;
    get.result = &result;
    EXPECT_EQ(vt::InvokeByName(object, name, {}, get), S_OK) << QString::fromUtf16(name).toStdString();
    return result;
}

} // namespace proxytest
