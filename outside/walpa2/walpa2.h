// The VCA plug-in folder library. The program names the folder of the VCA plug-ins once; the
// library then lists the search methods those plug-ins offer for a VCA processor.
//
// A plug-in announces its search methods in a text file beside it, "<name>.methods": one method
// a line, "<processor> <method id> <name>" with both ids in hexadecimal; empty lines and lines
// starting with "#" are skipped. The files are read when the folder is set, in file-name order.
#pragma once

#include <cstdint>

extern "C" {

// folder: narrow text (UTF-8 here), a trailing separator optional. 0 on success, -1 for null.
int KERT_setPluginDirectory(const char* folder);

// The entry number index (from 0) of the methods for processor viProcId; processor 0xFFFF0000
// asks for the methods of every processor. Fills name (NUL-terminated UTF-16, cut to fit
// nameChars) and *id and returns 0; returns 1 when there is no such entry and -1 for bad
// arguments.
int KERT_querySearchMethod(int index, std::uint32_t viProcId, char16_t* name, int nameChars, std::uint32_t* id);
}
