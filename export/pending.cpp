// Makers whose objects are not built yet: each answers null until its own file replaces it.
#include "export/jobwriter.h"
#include "export/trackwriters.h"

ISDKTrackWriter* CreateClientTrackWriter()
{
    return nullptr;
}
