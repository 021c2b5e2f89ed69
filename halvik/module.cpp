// Load and unload of libhalvik.so: while the module is loaded its log goes to the SDK's logging
// object and the library's log callback into the module log; at unload the sink is no longer
// made, the statistics task stops, the sink is released and the block pool drained. The library
// serves the replay data stream class.
#include "halvik/replay/keltadatastream.h"
#include "halvik/replay/sdklog.h"
#include "kelta/log.h"
#include "qenlib/log.h"
#include "qenlib/memory.h"
#include "qenlib/tasks.h"

namespace {

struct Module {
    Kelta::QenLibLogCallback callback;
    Module()
    {
        Kelta::ModuleLog::setSinkFactory(&Kelta::CreateSdkLogSink);
        qenlib::setLogCallback(&callback);
    }
    ~Module()
    {
        // No factory first: a late message must not make a new sink or restart the task.
        Kelta::ModuleLog::setSinkFactory(nullptr);
        qenlib::cancelMemoryStats();
        qenlib::setLogCallback(nullptr);
        Kelta::ModuleLog::release();
        qenlib::MemoryBlockPool::instance().drain();
    }
};

Module g_module;

} // namespace

// The replay data stream class, created by the SDK through its ProgID.
VT_COM_SERVER_EXPORTS(Kelta::g_module)
