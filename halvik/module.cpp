// Load and unload of libhalvik.so: the library's log callback goes to the module log while the
// module is loaded; at unload the statistics task stops, the log sink is released and the
// block pool drained. The library serves the replay data stream class.
#include "halvik/replay/keltadatastream.h"
#include "kelta/log.h"
#include "qenlib/log.h"
#include "qenlib/memory.h"
#include "qenlib/tasks.h"

namespace {

struct Module {
    Kelta::QenLibLogCallback callback;
    Module() { qenlib::setLogCallback(&callback); }
    ~Module()
    {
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
