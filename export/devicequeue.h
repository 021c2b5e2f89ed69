// The process-wide queue of cameras that recording devices write themselves: of the jobs
// waiting for one device, one runs at a time. Each job holds at most one entry, from its first
// such camera until its end; the export worker starts the waiting entries.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include <QString>

#include "common/threadhook.h"

class CTNXMediaFileWriter;

// Where the worker asks a job to start its queued camera: a hook on the job's thread that
// outlives the job while the queue or the worker holds it, with the event that tells the worker
// the start was handled.
class ExportStartGate : public CThreadHook {
    DECLARE_THREAD_HOOK_MAP()

public:
    explicit ExportStartGate(CTNXMediaFileWriter* writer);

    // On the job's thread, when the job goes: later requests only open the gate.
    void Forget() { m_writer = nullptr; }
    void Reset();
    void Open();
    // False when the time passed with the gate still closed.
    bool WaitOpen(std::chrono::milliseconds time);

    static UINT StartMessage();

private:
    ~ExportStartGate() override = default;
    void OnStartExport(WPARAM, LPARAM key, LRESULT*);

    CTNXMediaFileWriter* m_writer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

namespace DeviceExportQueue {

enum State { kQueued = 0, kRunning = 1, kEnded = 2 };

// Queues the camera (track key) of the job under the device unless the job already holds an
// entry: true when it waits for the worker, false when the caller starts it at once.
bool Enqueue(const QString& device, ExportStartGate* gate, int key);
void Mark(const ExportStartGate* gate, int state);
// Takes the job's entry out; the device stays known, possibly without entries.
void Remove(const ExportStartGate* gate);
// The job's entry state; none when it holds no entry.
std::optional<int> StateOf(const ExportStartGate* gate);

struct Next {
    ExportStartGate* gate; // with a reference for the taker
    int key;
};
// The first waiting entry of the first device (in key order) where nothing runs, passing over
// the jobs skip holds.
std::optional<Next> TakeNext(const std::function<bool(const ExportStartGate*)>& skip = {});

} // namespace DeviceExportQueue
