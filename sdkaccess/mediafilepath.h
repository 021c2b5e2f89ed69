// Names of export files: a plain file path or "blockformat://" and the folder of a block-format
// export, split into folder, title and one of the program's own media extensions.
#pragma once

#include <QString>

inline constexpr char16_t kBlockFormatPrefix[] = u"blockformat://";

class CMediaFilePath {
public:
    explicit CMediaFilePath(const QString& text);

    // The path with its extension replaced when the old one has the new one's length, else with
    // the new one appended. The record stays as it is.
    QString ReplaceExtension(const QString& extension) const;

    QString m_strPath;
    QString m_strFolder; // ends in "\"
    QString m_strTitle;
    QString m_strExtension; // as written in the name, dot included; empty when unknown
    bool m_bBlockFormat = false;
};

bool IsBlockFormatUrl(const QString& text);

// Where a known media extension begins at the end of the name (any case), or -1.
qsizetype FindMediaFileExtension(const QString& name);

// True when the name holds none of <>:"/\|?* and no control code 1 to 31. Without repair the
// name is left alone; with repair every such character becomes "_" (and the result is false
// when one was replaced).
bool ValidateFileName(QString& name, bool repair);
