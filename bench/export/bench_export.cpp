// The SDK's media-file writer against ffmpeg on the same content, as ratios of one run:
//   export: an .mp4 export of 40 s from a 1080p H.264 file with MPEG audio, read through the
//           SDK's .mp4 device as the program reads an opened export (the file is open before,
//           as it is in the program when the user exports), written by the writer
//           / ffmpeg -ss A -to B -i file -c copy out.mp4 of the same range
//   export, alternating: the two taking turns, so that a machine loaded by other programs
//           weighs on both alike; medians of the real times
// The file is made by ffmpeg at start (testsrc2, libx264, GOVs of 25 with B-frames). A ratio
// below 1 means the writer took less time than ffmpeg.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/support/ratio.h"
#include "mp4/database.h"
#include "mp4/mp4file.h"
#include "platform/com/activation.h"
#include "platform/com/atlbase.h"
#include "platform/com/comobject.h"
#include "platform/com/connpoint.h"
#include "platform/com/ptr.h"
#include "platform/win32/message.h"
#include "tarnix/classes.h"
#include "tarnix/media.h"
#include "tarnix/playback.h"
#include "tarnix/time64.h"
#include "tarnix/writer.h"

namespace {

namespace fs = std::filesystem;

fs::path g_dir;
std::string g_source;
std::shared_ptr<TNX::Mp4::File> g_file;
CComPtr<TNX::IMediaDatabase> g_db;
constexpr int kFrom = 10, kTo = 50; // seconds into the file
constexpr double kDay = 86400.0;

using bench::Run;

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-export");
    g_source = (g_dir / "source.mp4").string();
    if (!Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset veryfast -g 25 -bf 2 "
             "-pix_fmt yuv420p -c:a mp2 -b:a 128k " +
             g_source)) {
        std::fprintf(stderr, "ffmpeg with libx264 is needed\n");
        bench::RemoveDir(g_dir);
        std::exit(1);
    }
    g_file = std::make_shared<TNX::Mp4::File>();
    QString error;
    if (!g_file->Open(QString::fromStdString(g_source), &error) ||
        FAILED(TNX::Mp4::CreateMediaDatabase(g_file, &g_db.p)) || !g_db) {
        std::fprintf(stderr, "the SDK's .mp4 device cannot open the file: %s\n", error.toLocal8Bit().constData());
        std::exit(1);
    }
}

// Counts the writer's stops.
class StopSink final : public vt::UnknownImpl<IDispatch> {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == vt::uuidof<TNX::_IMediaFileWriterEvents>()) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return vt::UnknownImpl<IDispatch>::QueryInterface(riid, ppv);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == TNX::_IMediaFileWriterEvents::Dispid::RecordingStopped && p && p->cArgs == 1) {
            reason = p->rgvarg[0].lVal;
            stopped = true;
        }
        return S_OK;
    }
    bool stopped = false;
    LONG reason = -1;
};

CComPtr<TNX::ITime64> TimeOf(DATE utc)
{
    CComPtr<TNX::ITime64> t;
    CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_ALL, vt::uuidof<TNX::ITime64>(),
                     reinterpret_cast<void**>(&t.p));
    t->put_UTC(utc);
    return t;
}

// One export: the open file's track's streams given to a new writer, and the writer's stop
// awaited on this thread, which created it.
bool ExportOnce(const std::string& out)
{
    const auto& file = g_file;
    const auto& db = g_db;
    CComPtr<TNX::IPlaybackController> controller;
    CoCreateInstance(TNX::CLSID_PlaybackController, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IPlaybackController>(),
                     reinterpret_cast<void**>(&controller.p));
    CComPtr<TNX::IMediaSession> session;
    if (!db || !controller || FAILED(db->GetMediaSession(file->Tracks().front().id, controller, &session.p)))
        return false;
    CComPtr<TNX::IDataStream> video, audio;
    session->GetVideoStream(&video.p);
    session->GetAudioStream(&audio.p);
    CComPtr<TNX::IMediaSessions> sessions;
    controller->get_MediaSessions(&sessions.p);
    sessions->Remove(session);

    CComPtr<TNX::IMediaFileWriter> writer;
    CoCreateInstance(TNX::CLSID_MediaFileWriter, nullptr, CLSCTX_ALL, vt::uuidof<TNX::IMediaFileWriter>(),
                     reinterpret_cast<void**>(&writer.p));
    if (!writer)
        return false;
    CComPtr<StopSink> sink;
    sink.Attach(new StopSink);
    DWORD cookie = 0;
    AtlAdvise(writer, static_cast<IDispatch*>(sink.p), vt::uuidof<TNX::_IMediaFileWriterEvents>(), &cookie);
    const DATE start = TNX::Core::DateFromTicks(file->Start());
    writer->put_FileFormat(TNX::mffMP4);
    writer->put_RecordingStartTime(TimeOf(start + kFrom / kDay));
    writer->put_RecordingEndTime(TimeOf(start + kTo / kDay));
    CComBSTR name(u"Camera"), url(u"");
    writer->AddStream(video, TNX::mteVideo, 1, name, url, 1);
    if (audio)
        writer->AddStream(audio, TNX::mteAudio, 1, name, url, 1);
    CComBSTR path(QString::fromStdString(out));
    if (FAILED(writer->StartRecording(path, 0)))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!sink->stopped && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    AtlUnadvise(writer, vt::uuidof<TNX::_IMediaFileWriterEvents>(), cookie);
    return sink->stopped && sink->reason == TNX::rseEndTimeReached;
}

std::string FfmpegCommand(const std::string& out)
{
    return "ffmpeg -v error -y -ss " + std::to_string(kFrom) + " -to " + std::to_string(kTo) + " -i " + g_source +
           " -c copy " + out;
}

void BM_WriterExport(benchmark::State& state)
{
    const std::string out = (g_dir / "ours.mp4").string();
    for (auto _ : state)
        if (!ExportOnce(out)) {
            state.SkipWithError("the export did not complete");
            return;
        }
    state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

void BM_FfmpegStreamCopy(benchmark::State& state)
{
    const std::string out = (g_dir / "ffmpeg.mp4").string();
    bench::TimeCommand(state, FfmpegCommand(out), "ffmpeg failed");
    if (fs::exists(out))
        state.counters["MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

// Seconds of `rounds` turns of each, ours first in even rounds and theirs first in odd ones;
// medians.
void Alternating(int rounds)
{
    std::vector<double> ours, theirs;
    const std::string oursOut = (g_dir / "ours-alt.mp4").string(), theirsOut = (g_dir / "ffmpeg-alt.mp4").string();
    const auto timed = [](const auto& f) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = f();
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() : -1.0;
    };
    for (int i = 0; i < rounds; ++i) {
        const auto mine = [&] { return ExportOnce(oursOut); };
        const auto ffmpeg = [&] { return Run(FfmpegCommand(theirsOut)); };
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = timed(mine);
            b = timed(ffmpeg);
        } else {
            b = timed(ffmpeg);
            a = timed(mine);
        }
        if (a < 0 || b < 0) {
            std::printf("alternating: a run failed\n");
            return;
        }
        ours.push_back(a);
        theirs.push_back(b);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double mo = ours[ours.size() / 2], mt = theirs[theirs.size() / 2];
    std::printf("alternating, %d rounds: writer median %.1f ms, ffmpeg median %.1f ms; ratio writer / ffmpeg = %.4f\n",
                rounds, mo * 1e3, mt * 1e3, mo / mt);
}

BENCHMARK(BM_WriterExport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfmpegStreamCopy)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_WriterExport", "BM_FfmpegStreamCopy", 15, 19, 4);
    Alternating(static_cast<int>(bench::EnvNumber("VANTREL_BENCH_ROUNDS", 11)));
    g_db.Release();
    g_file.reset();
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
