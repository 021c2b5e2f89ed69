// The display names of the monitor-wall layouts by layout code: most are texts of the string
// table (so of the language module), the large wall grids fixed texts. UI thread only.
#pragma once

#include <QString>

// Builds the process-wide table; once, at start-up (the first look-up builds it otherwise).
// Later calls change nothing.
void BuildLayoutNameTable();
// The code's name; IDS_LAYOUT_UNKNOWN ("Unknown") for a code without one. A text is loaded on
// its first use and kept, so a language module loaded later does not rename it; a text that
// could not be loaded is tried again at the next call.
QString GetLayoutName(int code);
