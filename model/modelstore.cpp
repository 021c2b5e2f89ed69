/*
 * Makes the shared attribute store on demand and deletes it again.
 */
#include "model/modelstore.h"

#include "common/appfolders.h"

namespace {
IAttributeStore* g_pModelStore = nullptr;
bool g_bModelStoreMade = false;
} // namespace

IAttributeStore* GetModelStore()
{
    if (!g_pModelStore && !g_bModelStoreMade && !g_bNoWrite.load()) {
        // Set before the factory runs, so a null result is not retried.
        g_bModelStoreMade = true;
        g_pModelStore = CreateAttributeStore();
    }
    return g_pModelStore;
}

void DeleteModelStore()
{
    delete g_pModelStore;
    g_pModelStore = nullptr;
    g_bModelStoreMade = false;
}
