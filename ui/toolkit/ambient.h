// The ambient font of the skinned controls, and the controls' shared default font.
#pragma once

#include "platform/ui/gdi.h"

// Holds the ambient font: "Arial", character height 12, weight 500, ClearType, from the font
// cache. The live objects are counted; when the last one goes, the shared default font object
// goes with it.
class CKivAmbient {
public:
    CKivAmbient();
    virtual ~CKivAmbient();
    CKivAmbient(const CKivAmbient&) = delete;
    CKivAmbient& operator=(const CKivAmbient&) = delete;

    const LOGFONTW& GetLogFont() const { return m_logFont; }
    HFONT GetFont() const { return m_hFont; }

    static int GetLiveCount();

private:
    LOGFONTW m_logFont;
    HFONT m_hFont = nullptr;
};

// The default font of the skinned controls: the ambient font's record with character height 11
// and weight 400, its font from the cache.
struct CKivDefaultFont {
    LOGFONTW m_logFont{};
    HFONT m_hFont = nullptr;

    // Fills the record and takes its font from the cache.
    void GetDefaultLogFont();
};

// The shared object, created (and filled) on the first request after none exists.
CKivDefaultFont* GetSharedDefaultFont();
bool HasSharedDefaultFont();
