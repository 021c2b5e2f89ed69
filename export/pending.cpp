// Makers whose objects are not built yet: each answers null until its own file replaces it.
#include "export/jobwriter.h"
#include "export/trackwriters.h"

IJobWriter* CreateMediaFileWriter()
{
    return nullptr;
}

std::unique_ptr<IExportWorker> StartExportWorker()
{
    return nullptr;
}

ISDKTrackWriter* CreateTavikDTrackWriter()
{
    return nullptr;
}

ISDKTrackWriter* CreateTavikBTrackWriter()
{
    return nullptr;
}
