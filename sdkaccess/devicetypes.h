// The process-wide catalogue of device models: display names and kind values by device type
// code, type codes by model name. Built in memory on first use from the compiled-in table;
// names that devices report are learned into it. User-interface thread only.
#pragma once

#include <QString>

// Inserts the built-in rows once; every lookup does it first.
void FillDeviceTypeCatalogue();
// The first display name of the code; else "Kelta (0x..)" for the encoder ranges, else
// "Unknown (0x..)".
QString GetDeviceTypeName(int typeCode);
// The kind value of the code; 12 when the code is unknown.
int GetDeviceTypeKind(int typeCode);
// The code of a model name, else of the first model showing it as a display name; 0 when none.
int GetDeviceTypeCode(const QString& name);
// Makes a configured model name known, with code 0.
void RegisterDeviceTypeName(const QString& name, const QString& alternative);
// A name a found device reported for its code.
void LearnDeviceTypeName(int typeCode, const QString& name);

// Empties the catalogue (tests only).
void ResetDeviceTypeCatalogueForTesting();
