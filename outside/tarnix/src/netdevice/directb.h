// The simulated direct control of family B and C recorders behind a network device
// (TavikB::IDeviceDirectControl): the logged-on user's index, the recorder's clock in UTC, its
// user names by index, its Rusqel status and an archive writer whose size estimation reports a
// byte count. What it answers is scripted per device in DeviceSpec::directB; what it was asked
// is kept per host for tests. Described in docs/device-proxy.md.
#pragma once

#include <vector>

#include <QString>

#include "netdevice/writeractivity.h"
#include "tarnix/ids.h"

namespace TNX::Net {

struct DirectBSpec {
    // Answers TavikB::IDeviceDirectControl at all; without it the proxy has no direct control.
    bool directControl = false;
    // A failure the proxy's QueryInterface for it returns instead (a proxy that is broken rather
    // than one without the interface).
    HRESULT queryResult = S_OK;
    // get_UserIndex: the value, or the failure it returns (writing nothing).
    LONG userIndex = 0;
    HRESULT userIndexResult = S_OK;
    // get_DVRTimeUtc: the PC's clock in UTC plus this many seconds, or the failure it returns.
    double clockOffsetSeconds = 0;
    HRESULT clockResult = S_OK;
    // GetUserNameAt: the name at the index; past the list an empty (null) name. A recorder that
    // never ends its list answers the last name for every index past it.
    std::vector<QString> userNames;
    bool repeatLastName = false;
    HRESULT userNameResult = S_OK;
    // GetRusqelStatus: the value, or the failure it returns (writing nothing).
    bool rusqel = false;
    HRESULT rusqelResult = S_OK;
    // GetArchiveWriter hands out a writer; false: it fails with E_FAIL and hands out none.
    bool archiveWriter = true;
    // The writer: tracks 1 to the device's video inputs are accepted, others refused with
    // E_INVALIDARG; StartSizeEstimation returns estimationResult and, unless that is a failure,
    // fires EstimationProgress(100) and SizeEstimation(estimatedBytes) on the thread that obtained
    // the writer, later, unless the writer was cancelled meanwhile.
    unsigned long long estimatedBytes = 0;
    HRESULT estimationResult = S_OK;
};

// What a host's direct control was asked since the device was placed.
struct DirectBActivity : ArchiveWriterActivity {
    int userNameReads = 0;
    int writersHandedOut = 0;
    int estimatesFired = 0;
};
DirectBActivity DirectBActivityOf(const QString& host);

namespace DirectB {
// The direct control of the host's recorder for the device proxy, whose identity it keeps
// (IUnknown and every other interface are the proxy's). E_NOINTERFACE when the script gives none.
HRESULT QueryDirectControl(const QString& host, const DirectBSpec& spec, LONG videoInputs, IUnknown* proxy, void** ppv);
// Forgets what the host's direct control was asked (the device was placed anew).
void Forget(const QString& host);
} // namespace DirectB

} // namespace TNX::Net
