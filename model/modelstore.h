// The one attribute store that the system root and the user setup share: made by the store
// factory on first use (unless g_bNoWrite), owned by the system root, which deletes it.
#pragma once

#include "model/attributestore.h"

// The shared store; null when it could not be made or making stores is switched off. The
// factory runs at most once until the store is deleted.
IAttributeStore* GetModelStore();
void DeleteModelStore();
