// The files of a .qzt set, as arguments for an outside tool reading the same bytes.
#pragma once

#include <string>
#include <vector>

#include <QString>

#include "archive/qzt_archive.h"

namespace bench {

// " 'file1' 'file2' ...": each name quoted for the shell and preceded by a space, ready to append
// to a command.
inline std::string QztFiles(const std::string& set)
{
    TNX::Qzt::Reader r;
    r.Open(QString::fromStdString(set));
    std::vector<QString> list;
    r.Files(&list);
    std::string files;
    for (const auto& f : list)
        files += " '" + f.toStdString() + "'";
    return files;
}

} // namespace bench
