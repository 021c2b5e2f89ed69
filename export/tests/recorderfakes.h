// What the recorder's tests put in place of the program: track writers that record their calls
// and report what a test tells them, and answers to the recorder's questions about databases,
// volumes, settings and names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QFile>
#include <QString>
#include <QStringList>

#include "export/recorderenv.h"
#include "export/trackwriters.h"
#include "sdkaccess/recording.h"
#include "testsupport/files.h"

namespace rectest {

struct FakeEnvironment;

// A track writer that writes nothing itself: a test makes it report progress and stops.
struct FakeTrackWriter : ISDKTrackWriter, ISpaceReportingTrackWriter {
    FakeEnvironment* env;
    TrackWriterKind kind;
    std::set<ISDKTrackWriterEvents*> observers;
    CameraId video, audio;
    std::optional<DATE> start, end;
    int format = -1;
    int mode = -1;
    QString startedWith;
    int starts = 0;
    int stops = 0;
    bool acceptFormat = true;
    bool startResult = true;
    // Replies to StopRecording with OnStopped(0), as the SDK's writer does.
    bool stopReplies = false;
    // Each start creates the media file and its side files.
    bool writesFiles = true;
    std::vector<QString> extensions{QStringLiteral(".qzt"), QStringLiteral(".ind")};
    // Its writing error was the target's lack of room.
    bool lackOfSpace = false;

    FakeTrackWriter(FakeEnvironment* e, TrackWriterKind k) : env(e), kind(k) {}
    ~FakeTrackWriter() override;

    void AttachObserver(ISDKTrackWriterEvents* o) override { observers.insert(o); }
    void DetachObserver(ISDKTrackWriterEvents* o) override { observers.erase(o); }
    void SetCameraId(const CameraId& v, const CameraId& a) override
    {
        video = v;
        audio = a;
    }
    void SetStartTime(DATE utc) override { start = utc; }
    void SetEndTime(DATE utc) override { end = utc; }
    bool StartRecording(const QString& fileName) override
    {
        ++starts;
        startedWith = fileName;
        if (startResult && writesFiles)
            for (const QString& e : extensions)
                vt::testing::WriteAll((fileName + e).toStdString(), std::string(4096, 'x'));
        return startResult;
    }
    void StopRecording() override
    {
        ++stops;
        if (stopReplies)
            Stopped(0);
    }
    bool SetFormat(int f) override
    {
        format = f;
        return acceptFormat;
    }
    int GetFormat() override { return format == 1 ? 1 : 0; }
    void SetMode(int m) override { mode = m; }
    std::vector<QString> GetFileExtensions() override { return extensions; }
    bool StoppedForLackOfSpace() const override { return lackOfSpace; }

    void Stopped(int reason)
    {
        const auto copy = observers;
        for (ISDKTrackWriterEvents* o : copy)
            o->OnStopped(this, reason);
    }
    void Percent(int percent)
    {
        const auto copy = observers;
        for (ISDKTrackWriterEvents* o : copy)
            o->OnTrackProgress(this, percent);
    }
    void Progress(int total, int elapsed, IUnknown* time)
    {
        const auto copy = observers;
        for (ISDKTrackWriterEvents* o : copy)
            o->OnProgress(this, total, elapsed, 0, time, 0);
    }
};

struct FakeEnvironment : RecorderEnvironment {
    std::map<QString, int> kinds; // device string -> family kind of its database
    std::vector<FakeTrackWriter*> writers; // live ones, in the order they were made
    std::vector<TrackWriterKind> made;
    // Applied to every new writer.
    std::function<void(FakeTrackWriter&)> prepare;
    bool removable = false;
    std::optional<std::int64_t> freeBytes = std::int64_t(1) << 40;
    std::map<QString, QString> names; // device string -> camera name for the log
    QString user;
    int options = 0;
    std::set<QString> tavikA;
    bool recorderLogResult = true;
    struct LogCall {
        QString device;
        DATE start, end;
        int mask;
    };
    std::vector<LogCall> recorderLog;
    QString folder;
    int quota = 10;
    bool deleteOldest = false;
    QString inputName;
    QStringList released;
    QStringList playerCopiesReleased; // the folders
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();

    FakeEnvironment() { SetRecorderEnvironment(this); }
    ~FakeEnvironment() override { SetRecorderEnvironment(nullptr); }

    std::optional<int> DeviceKind(const CameraId& camera) override
    {
        const auto it = kinds.find(camera.DeviceText());
        return it == kinds.end() ? std::nullopt : std::optional<int>(it->second);
    }
    ISDKTrackWriter* MakeTrackWriter(TrackWriterKind kind) override
    {
        made.push_back(kind);
        auto* w = new FakeTrackWriter(this, kind);
        if (prepare)
            prepare(*w);
        writers.push_back(w);
        return w;
    }
    bool IsRemovableVolume(const QString&) override { return removable; }
    std::optional<std::int64_t> FreeBytes(const QString&) override { return freeBytes; }
    QString LoggedCameraName(const CameraId& camera) override
    {
        const auto it = names.find(camera.DeviceText());
        return it == names.end() ? QString() : it->second;
    }
    QString CurrentUserName() override { return user; }
    int ExportOptions() override { return options; }
    std::optional<bool> AddToRecorderLog(const QString& device, DATE start, DATE end, int mask) override
    {
        if (!tavikA.contains(device))
            return std::nullopt;
        recorderLog.push_back({device, start, end, mask});
        return recorderLogResult;
    }
    QString RecordingFolder() override { return folder; }
    int RecordingQuota() override { return quota; }
    bool DeleteOldestRecordings() override { return deleteOldest; }
    QString VideoInputName(const CameraId&) override { return inputName; }
    void ReleaseMediaFile(const QString& path) override { released << path; }
    void ReleasePlayerCopy(const QString& folder) override { playerCopiesReleased << folder; }
    std::chrono::steady_clock::time_point Now() override { return now; }

    // The writer made for the camera's device (the first one when there are several).
    FakeTrackWriter* WriterOf(const QString& device) const
    {
        for (FakeTrackWriter* w : writers)
            if (w->video.DeviceText() == device)
                return w;
        return nullptr;
    }
};

inline FakeTrackWriter::~FakeTrackWriter()
{
    std::erase(env->writers, this);
}

// A job's observer: every status and progress report in order.
struct JobLog : ISDKMediaFileWriterEvents {
    std::vector<int> statuses;
    std::vector<int> progress;
    std::vector<std::int64_t> kilobytes;
    void OnProgress(ISDKMediaFileWriter*, int value, int64_t kb, const COleDateTime&) override
    {
        progress.push_back(value);
        kilobytes.push_back(kb);
    }
    void OnStatus(ISDKMediaFileWriter*, int status) override { statuses.push_back(status); }
    int Finals() const
    {
        return static_cast<int>(std::count_if(statuses.begin(), statuses.end(), IsFinalWriterStatus));
    }
};

inline CameraId Live(const QString& device, ULONG number = 1)
{
    return CameraId(device, number, CameraId::typeVideo, 0);
}
inline CameraId Track(const QString& device, ULONG number = 1)
{
    return CameraId(device, number, CameraId::typeTrack, 0);
}
inline CameraPair Pair(const CameraId& video)
{
    return {video, CameraId()};
}

} // namespace rectest
