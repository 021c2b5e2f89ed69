// The export log: one line per camera of every job that ended, appended to "ExportLog.txt"
// (UTF-16 LE with a byte-order mark) in the common data folder; recorders that keep their own
// export log are asked to note the export too. User-interface thread only.
#pragma once

#include <QString>

#include "common/objecttracker.h"
#include "sdkaccess/facade.h"

class CExportLogger : public CObjectTracker, public IRecorderEvents, public ISDKMediaFileWriterEvents {
public:
    // Export-options bit that keeps the log file untouched.
    static constexpr int kNoLogFile = 4;

    // Attaches itself to the recorder (which may be null).
    CExportLogger(IRecorder* recorder, const QString& folder);
    ~CExportLogger() override;

    // A "/" is appended unless the folder ends in one.
    void SetFolder(const QString& folder);
    QString LogFilePath() const;

    void OnWriterAdded(ISDKMediaFileWriter* writer) override;
    void OnStatus(ISDKMediaFileWriter* writer, int status) override;

    // A date as the log shows it: the user's locale text with the blank between the date and the
    // time made a "T" (a text of one part is unchanged).
    static QString DateText(DATE date);
    // Completed (3), or a manual recording ended at its limit (8); the other final statuses
    // (2 cancelled, 4 to 7 failed) are logged with their outcome.
    static bool IsCompletedStatus(int status);
    // Outside text made safe for one log line: backslashes doubled, every control character
    // (line breaks among them) written as "\uXXXX", and each byte of a file name that is no
    // text as "\xE9", so that the log stays UTF-16 a reader takes.
    static QString Escape(const QString& text);

private:
    void Log(ISDKMediaFileWriter* writer, int status);

    IRecorder* m_recorder;
    QString m_folder;
};
