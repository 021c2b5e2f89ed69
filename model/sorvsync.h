// Fetching a recording manager's configuration over its remote-control protocol, mapping the
// log-on user's privileges onto a system user, and the masked debug copy of the document.
#pragma once

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

#include "model/sorvconfig.h"

struct ISystem;
struct IDevice;

namespace Sorv {

// The account flags a manager privilege mask grants (from the flags 3).
int TranslatePrivileges(std::uint32_t mask);
// The privilege mask of the log-on answer: the decimal digits it begins with (after blanks and
// a sign), so "12abc" is 12; 0 when it begins with none.
std::uint32_t ParsePrivilegeMask(const QString& text);

// Adds the user with the translated flags, or takes flags away from an existing one.
void SyncSorvUser(ISystem& system, const QString& name, const QString& password, std::uint32_t mask);

struct FetchOptions {
    bool logOn = true;
    // How long the parts are waited for.
    int waitMs = 2000;
};

// The parts named (the text after the path's last '/', any case) wrapped in "<system>";
// nothing when the log-on failed or no part arrived.
std::optional<QString> FetchSorvConfiguration(ISystem& system, const QString& address, const QStringList& parts,
                                              const FetchOptions& options = {});

// Element and attribute names whose values the debug copy never shows.
QStringList DefaultSecretNames();
// The document with every secret starred: passwords in URLs, the content of secret elements,
// secret attributes, and controller parameters named like a secret.
QString MaskSecrets(const QString& document, const QStringList& secrets = DefaultSecretNames());
// "sorv-<name>-<MAC digits>.xml", with characters no file name may hold replaced by '_'.
QString DumpFileName(const IDevice& device);
// Writes the masked copy into the folder; false when it cannot be written.
bool DumpSorvConfiguration(const IDevice& device, const QString& document, const QString& folder);

// Fetches and reads the configuration into the slot; false when nothing could be fetched or
// the document was not read to its end.
bool SyncSorv(ISystem& system, IDevice& manager, std::unique_ptr<DeviceList>& slot, const FetchOptions& options = {});

} // namespace Sorv
