// How the SDK headers give ids to their interfaces and classes.
//
// Every header keeps one list of its interfaces, X(Type, "{...}"), and, where it has classes
// created by class id, one list of them. The ids are defined from those lists only, so an
// interface that is missing from its header's list has no id and cannot be asked for; the tests
// compare the lists with the declarations and check that no id is used twice.
#pragma once

#include "platform/com/eventcheck.h"
#include "platform/com/safearray.h"
#include "platform/com/unknwn.h"
#include "platform/com/variant.h"

#include "tarnix/enums.h"

#define TNX_DEFINE_ID_ENTRY(Type, text) VT_DEFINE_IID(Type, text);

// At global scope: TNX_DEFINE_IDS(TNX_DEVICE_INTERFACES)
#define TNX_DEFINE_IDS(LIST) LIST(TNX_DEFINE_ID_ENTRY)

// Coclasses (classes.h) are tag types in namespace TNX, listed by their unqualified names:
// vt::uuidof<TNX::Time64>() gives the class id, as __uuidof(TNX::Time64) does.
#define TNX_DECLARE_CLASS_ENTRY(Name, text) struct Name;
#define TNX_DEFINE_CLASS_ID_ENTRY(Name, text) VT_DEFINE_IID(TNX::Name, text);
#define TNX_DEFINE_CLSID_CONSTANT_ENTRY(Name, text) inline constexpr CLSID CLSID_##Name = vt::uuidof<Name>();
