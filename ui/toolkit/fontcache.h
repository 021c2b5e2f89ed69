// The process-wide font cache: one font per distinct LOGFONTW, kept until the program ends, so
// that windows never create or delete fonts of their own. Keys are equal when all 92 bytes of
// the records are: fill the face name with CopyFaceName so that the bytes behind it are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/gdi.h"

// The cached font of the record, created on the first request. Callers never delete it.
HFONT GetCachedFont(const LOGFONTW& lf);

// Writes face (at most 31 characters) into the record's face buffer and zeroes the rest of it.
void CopyFaceName(LOGFONTW& lf, const char16_t* face);
// The toolkit's Arial record (swiss family, default character set, ClearType) of the given height
// and weight, every other byte zero.
void FillArialFont(LOGFONTW& lf, LONG height, LONG weight);
// The cached font of the toolkit's default record, Arial of height -11 and weight 400, which
// goes into record when one is given.
HFONT DefaultToolkitFont(LOGFONTW* record = nullptr);

// The cache's hash of a record: the fields in a fixed order, each hashed with 32-bit FNV-1a
// (the face name FNV-style over every (length / 10 + 1)-th character), combined as
// seed ^= value + 0x9E3779B9 + (seed << 6) + (seed >> 2).
std::uint32_t HashLogFont(const LOGFONTW& lf);
