// BSTR: length-prefixed UTF-16 string. A null BSTR and an empty one are different values;
// SysStringLen treats null as length 0, as callers expect.
#pragma once

#include <QString>

#include "platform/base/types.h"

using BSTR = OLECHAR*;

// Copies up to the terminating 0; null gives null.
BSTR SysAllocString(const OLECHAR* text);
// Copies len characters (which may include zeros); a null text gives len uninitialised-then-zeroed characters.
BSTR SysAllocStringLen(const OLECHAR* text, UINT len);
// Returns FALSE (and leaves *target) when out of memory.
BOOL SysReAllocString(BSTR* target, const OLECHAR* text);
BOOL SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT len);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);
void SysFreeString(BSTR s);

namespace vt {
BSTR ToBstr(const QString& s); // an empty QString gives an empty (not null) BSTR
QString FromBstr(BSTR s); // null gives an empty QString
// Number of live BSTRs of this process; lets tests see ownership leaks.
long LiveBstrCount();
} // namespace vt
