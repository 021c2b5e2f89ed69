// How the export dialog names an export and finds the files of an earlier one of that name. A
// typed name is always taken literally: never as a pattern, and a dot in it is part of the name.
#pragma once

#include <QString>

#include <vector>

#include "platform/time/oledatetime.h"

namespace archivenames {

// The name without a container extension the export writers add (".mp4", ".m3u", ".qzt",
// ".asf", ".asx", in any letter case); any other dotted part stays.
QString Stem(const QString& fileName);

// Start and end, each "%04d%02d%02dT%02d%02d%02d", joined by "-".
QString DefaultName(const COleDateTime& start, const COleDateTime& end);

// The extensions of the files an export of the format writes, as the writers spell them.
std::vector<QString> FormatExtensions(int format);

// The folder entry belongs to the export named title: it starts with title + "_%T" and its last
// extension is one of the format's, compared exactly.
bool IsFileOfExport(const QString& entry, const QString& title, const std::vector<QString>& extensions);

} // namespace archivenames
