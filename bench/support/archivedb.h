// The archive plug-in's media database over an opened .qzt set, made as its device proxy makes
// it, and waiting for what it reports on this thread. For programs that link quendar_core.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include <QString>

#include "platform/com/ptr.h"
#include "platform/win32/message.h"
#include "quendar/readerwrapper.h"
#include "quendar/search/mediadatabase.h"

namespace bench {

// Retrieves this thread's messages until `done` holds.
template <class F> void PumpUntil(F done)
{
    for (;;) {
        MSG msg{};
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
        if (done())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(20)); // a search of a day takes ~1 ms
    }
}

struct ArchiveDatabase {
    explicit ArchiveDatabase(const std::string& set) : wrapper(Quendar::MakeRef<Quendar::CMediaFileReaderInternal>())
    {
        wrapper->Open(QString::fromStdString(set), QString());
        CComObject<Quendar::CMediaDatabase>::CreateInstance(&object);
        db = static_cast<TNX::IMediaDatabase*>(object);
        object->Initialize(wrapper.get(), nullptr);
    }
    ~ArchiveDatabase()
    {
        db.Release();
        wrapper->Close();
    }
    ArchiveDatabase(const ArchiveDatabase&) = delete;
    ArchiveDatabase& operator=(const ArchiveDatabase&) = delete;

    Quendar::RefPtr<Quendar::CMediaFileReaderInternal> wrapper;
    CComObject<Quendar::CMediaDatabase>* object = nullptr;
    CComPtr<TNX::IMediaDatabase> db;
};

} // namespace bench
