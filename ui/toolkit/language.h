// The user's language: the language module whose strings override the program's own, with the
// code page and font character set it names (strings 51701 and 51700).
//
// Every text shown by id follows one rule: the language module's string when there is a module
// and it has the id, else the program's own. The state is set once at start-up, before any
// window exists, and only read afterwards.
#pragma once

#include <string>

#include <QString>

#include "platform/base/types.h"
#include "platform/win32/wintypes.h"

// Stores the module (null: none) and takes its code page from string 51701 (the program's when
// the module lacks it; 1252 when neither has it, or when it names a page that cannot convert).
void SetLanguageModule(HINSTANCE module);
HINSTANCE GetLanguageModule();
UINT GetLanguageCodePage();

// Takes the font character set from string 51700 (module, then program); ANSI_CHARSET when the
// string is empty or missing.
void LoadLanguageCharset();
BYTE GetLanguageCharset();

// The text of a string id by the rule above; "" when neither has it. The first form tells
// whether there was one.
bool LoadKivString(UINT id, QString* text);
QString LoadKivString(UINT id);

// The text (up to 511 characters) in the language's code page; "" when there is none.
std::string LoadNarrowString(UINT id);
