// The copy of the player beside a native export, and the autorun file at the root of a removable
// medium that names it. The export dialog runs both just before it hands the job to the
// recorder; the export goes ahead whatever they give. What "the player" is on this platform is
// described in docs/player-copy.md: the relocatable program tree (the program, its libraries,
// plug-ins, language modules and machine registry), copied as the folder "Vantrel".
//
// Every file and the folder appear at once or not at all: a failed copy leaves an earlier copy
// as it was. User-interface thread (the error boxes are modal).
#pragma once

#include <functional>

#include <QString>

#include "export/exportlocationstrings.h"
#include "export/volumes.h"
#include "platform/base/types.h"

// The program's name: the copy's folder and the autorun file's open entry ("Vantrel.exe").
inline constexpr const char16_t* kPlayerProgramName = u"Vantrel";

struct PlayerCopyOptions {
    // The program tree to copy (the folder holding bin/ and lib/); empty: the running program's.
    QString programTree;
    // Whether a folder is the root of a removable medium; empty: the mount table's answer.
    std::function<bool(const QString& folder)> isRemovableRoot;
    // Shows the error box of a string id; empty: the program's message box.
    std::function<void(UINT textId)> showError;
};

enum class PlayerCopyResult {
    Copied, // the copy is in place; no autorun file was due
    CopiedWithAutorun, // the copy and the autorun file are in place
    AutorunFailed, // the copy is in place, the autorun file could not be written
    ProgramMissing, // nothing to copy: traced only
    CopyFailed, // an earlier copy, if any, is unchanged
};

PlayerCopyResult CopyPlayer(const QString& exportFolder, const PlayerCopyOptions& options = {});
// Writes "autorun.inf"; false (after its error box) when it could not.
bool CreateAutoRun(const QString& exportFolder, const PlayerCopyOptions& options = {});

// The autorun file's bytes: "[autorun]\r\nopen=Vantrel.exe\r\n" in UTF-16LE, no mark, no zero.
QByteArray AutoRunContent();
// After a native export into the folder failed or was removed: the copy goes when this process
// made it there (none was there before) and the folder holds no native export (".qzt") it could
// serve. True when it was removed. An earlier copy, and one beside another export, stay.
bool RemoveUnusedPlayerCopy(const QString& exportFolder);
// Bytes a copy takes: the program tree's files that are copied.
qint64 PlayerCopyBytes(const PlayerCopyOptions& options = {});
// Bytes of the copy already in the export folder (given back when it is replaced).
qint64 ExistingPlayerCopyBytes(const QString& exportFolder);
