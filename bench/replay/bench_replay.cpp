// Replay through a replay stream against an outside tool on the same content, as a ratio of
// one run:
//   replay: every video item of an archive, forward from its start / cat of its files
// The archive is made by the generator at start, in a temporary folder; its length in seconds
// comes from VANTREL_BENCH_REPLAY_SECONDS (600 by default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "archive/qzt_archive.h"
#include "bench/support/qztfiles.h"
#include "bench/support/ratio.h"
#include "core/opencore.h"
#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "quendar/core.h"
#include "quendar/readerwrapper.h"
#include "quendar/replay/replaystream.h"
#include "quendar/search/searchtools.h"
#include "qztgen.h"
#include "tarnix/classes.h"
#include "tarnix/time64.h"

namespace {

namespace fs = std::filesystem;

// Prepare sets these once, before the benchmarks run. The replay opens the archive and positions
// itself at g_start, and cat reads the files of the same archive.
fs::path g_dir;
std::string g_archive;
std::int64_t g_start = 0;

// The playback controller as far as a replay stream asks it: the time of the frame on display.
class Controller : public CComObjectRootEx<CComMultiThreadModel>,
                   public vt::DispatchImpl<Controller, TNX::IPlaybackController> {
public:
    using ComInterfaces = vt::InterfaceMap<TNX::IPlaybackController, vt::Via<IDispatch, TNX::IPlaybackController>>;
    static inline const vt::DispatchTable<Controller> kDispatchTable{{}, {}, u"Controller"};

    // The methods that are not needed answer E_NOTIMPL, so a call to one of them shows up as a
    // failure instead of passing silently.
    HRESULT Play(LONG) override { return E_NOTIMPL; }
    HRESULT Seek(TNX::ITime64*) override { return E_NOTIMPL; }
    HRESULT Step(TNX::IDataStream*, LONG) override { return E_NOTIMPL; }
    // Creates a new time object for each call and hands its reference to the caller, who must
    // release it. If creation fails, the error is returned and the object is not touched.
    HRESULT GetCurrentDisplayTime(TNX::ITime64** pp) override
    {
        const HRESULT hr = CoCreateInstance(TNX::CLSID_Time64, nullptr, CLSCTX_INPROC_SERVER,
                                            vt::uuidof<TNX::ITime64>(), reinterpret_cast<void**>(pp));
        if (SUCCEEDED(hr))
            (*pp)->put_UTC(display);
        return hr;
    }
    HRESULT get_MediaSessions(TNX::IMediaSessions**) override { return E_NOTIMPL; }
    // BM_ReplayAll sets this to the start of the archive before it creates the streams, and it
    // stays there for the whole run.
    DATE display = 0;
};

void Prepare()
{
    g_dir = bench::MakeTempDir(fs::temp_directory_path(), "vantrel-bench-replay");
    g_archive = (g_dir / "replay.qzt").string();
    qztgen::Options o; // CIF at 25 frames a second
    o.output = g_archive;
    const char* env = std::getenv("VANTREL_BENCH_REPLAY_SECONDS");
    // Text that is not a number reads as 0 and is raised to the minimum of 10 seconds, while
    // "3600" is taken as it stands.
    o.duration = env ? std::max(10.0, std::atof(env)) : 600;
    o.bitrateKbps = 2000;
    o.distinctGops = 20;
    // At 2000 kbit/s, 600 seconds come to about 150 MB, so with 32 MiB a file the archive spans
    // about five files. That is why BM_CatAll asks for a list of files.
    o.maxFileKb = 32 * 1024;
    o.textEvery = 5;
    g_start = o.start;
    if (qztgen::Generate(o) != 0)
        std::abort();
}

void BM_ReplayAll(benchmark::State& state)
{
    CComPtr<TNX::IOpenCore> open;
    CComPtr<TNX::IOpenQRNCore> core;
    TNX::Core::GetOpenCore(&open.p);
    vt::CreateComInstance<Quendar::CQuendarCore>(nullptr, vt::uuidof<TNX::IOpenQRNCore>(),
                                                 reinterpret_cast<void**>(&core.p));
    core->Startup(open);
    auto wrapper = Quendar::RefPtr<Quendar::CMediaFileReaderInternal>::Adopt(new Quendar::CMediaFileReaderInternal());
    // There is no return here: after SkipWithError the loop below makes no pass, and the teardown
    // at the end still runs.
    if (FAILED(wrapper->Open(QString::fromStdString(g_archive), QString())))
        state.SkipWithError("open failed");
    CComObject<Controller>* c = nullptr;
    // The new object starts with no references. The smart pointer below takes the first one and
    // keeps c valid until the function ends.
    CComObject<Controller>::CreateInstance(&c);
    CComPtr<TNX::IPlaybackController> controller(c);
    c->display = Quendar::UnitsToDate(g_start);
    auto text = Quendar::CTextDataHandler::Create(controller);
    std::uint64_t items = 0, bytes = 0;
    for (auto _ : state) {
        // Each pass gets a fresh stream, so none starts from a position the previous pass left
        // behind. Creating and stopping it is part of the measured time.
        CComObject<Quendar::COpenReplayStream>* s = nullptr;
        CComObject<Quendar::COpenReplayStream>::CreateInstance(&s);
        CComPtr<TNX::IOpenReplayStream> stream(s);
        s->Initialize(1, Quendar::kStreamVideo, text.get(), wrapper.get(), controller);
        stream->put_PlaybackRate(100);
        stream->put_PlaybackTime(Quendar::UnitsToDate(g_start));
        stream->MoveTo(1);
        bool started = false;
        // Ends only after two empty batches in a row, since one may be followed by more items.
        // Batch sizes 64, 0, 12, 0, 0 give empty = 0, 1, 0, 1, 2.
        for (int empty = 0; empty < 2;) {
            // Declared inside the loop so that the pointer is empty each time: writing through .p
            // does not release a reference already held there.
            CComPtr<TNX::IOpenStreamItems> batch;
            LONG flags = 0;
            ULONGLONG tid = 0;
            stream->Next(64, &batch.p, &flags, &tid);
            if (!started) { // positioned: from here on the player is far ahead
                // Done once, after the first Next has used the start time. Setting it earlier
                // would replace the start position before any item was fetched.
                stream->put_PlaybackTime(2958465.0);
                started = true;
            }
            LONG n = 0;
            batch->get_Count(&n);
            empty = n == 0 ? empty + 1 : 0;
            for (LONG i = 0; i < n; ++i) {
                CComPtr<TNX::IStreamItem> item;
                batch->get_Item(i, &item.p);
                CComPtr<TNX::IBuffer> payload;
                item->get_Payload(&payload.p);
                ULONG size = 0;
                // An item without a payload still counts as an item, with zero bytes.
                if (payload)
                    payload->get_Size(&size);
                bytes += size;
                ++items;
            }
        }
        stream->StopStreaming();
    }
    // The totals run over all passes, so this gives the items of one pass: 45000 items in 3 passes
    // show as 15000.
    state.counters["items"] = static_cast<double>(items) / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(bytes);
    // Teardown runs against the order of setup: the text handler is let go first, then the reader
    // is closed, and the core is shut down last.
    text = {};
    wrapper->Close();
    core->Shutdown();
}

void BM_CatAll(benchmark::State& state)
{
    // No blank follows "cat", so the list from QztFiles has to begin with one.
    bench::TimeCommand(state, "cat" + bench::QztFiles(g_archive), "cat failed");
}

// With a fixed number of iterations the library does not call the function repeatedly to find a
// suitable count, which would repeat the setup before the loop.
BENCHMARK(BM_ReplayAll)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatAll)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Prepare();
    bench::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    collector.PrintRatio("BM_ReplayAll", "BM_CatAll", 18, 18, 4);
    // Both benchmarks read the archive in every iteration, so the folder may go only after they
    // have all finished.
    bench::RemoveDir(g_dir);
    benchmark::Shutdown();
    return 0;
}
