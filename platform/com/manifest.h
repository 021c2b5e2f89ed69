// The registration-free activation manifest: which library serves which class, so that a
// program finds its own controls without the registry. UTF-8 XML of ours:
//
//   <activation>
//     <library file="../lib/libbranwel.so">
//       <class clsid="{076AB98A-367D-47D5-98CA-441126982263}" progid="Branwel.BranwelCtrl.1"
//              versionIndependentProgid="Branwel.BranwelCtrl" threadingModel="Apartment"/>
//     </library>
//   </activation>
//
// A relative file is taken relative to the manifest's folder. progid, versionIndependentProgid
// and threadingModel are optional; unknown attributes are ignored, unknown elements, missing or
// malformed class ids and a class listed twice are errors.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "platform/base/guid.h"

namespace vt {
struct ManifestClass {
    CLSID clsid{};
    QString progid;
    QString versionIndependentProgid;
    QString threadingModel;
    std::filesystem::path library; // absolute once read from a file
};

struct ActivationManifest {
    std::vector<ManifestClass> classes;

    const ManifestClass* Find(REFCLSID clsid) const;
    // Either ProgID, compared case-insensitively as the registry compares key names.
    const ManifestClass* FindProgid(const QString& progid) const;
};

// Larger manifests are refused rather than read.
inline constexpr qsizetype kMaxManifestBytes = 1 << 20;

// folder: what relative library paths are taken against. On failure *error says why and where
// (line and column).
std::optional<ActivationManifest> ParseActivationManifest(const QByteArray& xml, const std::filesystem::path& folder,
                                                          QString* error = nullptr);
std::optional<ActivationManifest> ReadActivationManifest(const std::filesystem::path& file, QString* error = nullptr);
} // namespace vt
