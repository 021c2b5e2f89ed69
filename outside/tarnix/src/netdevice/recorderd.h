// The simulated family D recorder behind a network device: its command language (VXL) through
// TavikADirect::IDeviceDirectControl, the authenticity job "MS-AUTHENTICATE-LIST" streamed in
// chunks, and the archive writer's size estimation. What it answers is scripted per device in
// DeviceSpec::recorderD; what it was sent is kept per host for tests. Described in
// docs/device-proxy.md.
//
// Argument texts are "&"-separated pieces, each a key or "key=value"; keys and values are
// percent-encoded by the sender where they hold "%", "&", "=" or control characters, and the
// recorder decodes them after splitting, so a value can never add a key or a command.
#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include "netdevice/writeractivity.h"
#include "tarnix/enums.h"
#include "tarnix/ids.h"

namespace TNX::Net {

struct RecorderDSpec {
    // Answers IDeviceDirectControl at all; without it the proxy has no direct control.
    bool directControl = false;
    // Commands answered with return code 0 instead of VXLSuccess.
    std::set<QString> failingCommands;
    // Commands whose ExecuteVXL / ExecuteVXLJob fails (E_FAIL) and hands out nothing.
    std::set<QString> refusedCommands;
    // "zp-remote-user-number": the value at key "userNumber"; null: no such key.
    QString userNumber;
    // "ZP-TIME": the value at key "time"; null: no such key.
    QString time;
    // "config": the value of each key asked for; keys not listed are left out of the answer.
    std::map<QString, QString> config;
    // "MS-AUTHENTICATE-LIST": the result records, streamed in the job's chunk size, then the
    // final status (an empty last chunk).
    QByteArray authenticationRecords;
    TavikADirect::VXLJobStatusEnum authenticationEnd = TavikADirect::VXLJobCompleted;
    // The job holds after this many chunks (-1: never) until ResumeRecorderDJobs.
    int authenticationHoldAfterChunks = -1;
    // GetArchiveWriter hands out a writer; false: it fails with E_FAIL.
    bool archiveWriter = true;
    // The writer's estimate: bytes per second of the span for every track added (tracks 1 to
    // the device's video inputs; others are refused with E_INVALIDARG).
    LONGLONG bytesPerTrackSecond = 0;
    // What StartSizeEstimation returns; a failure fires no estimate.
    HRESULT estimationResult = S_OK;
};

// What a host's recorder was sent since the device was placed.
struct RecorderDActivity : ArchiveWriterActivity {
    // Every ExecuteVXL and ExecuteVXLJob, command and argument as sent.
    std::vector<std::pair<QString, QString>> commands;
    // The decoded texts of "MS-SLOG-ADD".
    std::vector<QString> serviceLog;
    int zeroInstallCalls = 0;
    int jobsStarted = 0;
    int jobsCancelled = 0;
};
RecorderDActivity RecorderDActivityOf(const QString& host);
// Lets the host's held jobs go on (each on the thread that started it); how many there were.
int ResumeRecorderDJobs(const QString& host);

// The pieces of an argument text, split at "&" and then at the first "=", each part decoded;
// empty pieces are dropped. A piece without "=" has a null value.
std::vector<std::pair<QString, QString>> SplitVxlArgument(QStringView argument);
// Percent-decoding of one key or value ("%" followed by two hexadecimal digits); a "%" without
// them stays as it is.
QString DecodeVxlText(QStringView text);

namespace RecorderD {
// The direct control of the host's recorder, for the device proxy (whose identity it keeps).
HRESULT QueryDirectControl(const QString& host, const RecorderDSpec& spec, LONG videoInputs, IUnknown* proxy,
                           void** ppv);
// Forgets what the host's recorder was sent (the device was placed anew).
void Reset(const QString& host);
} // namespace RecorderD

} // namespace TNX::Net
