// Font objects: a LOGFONTW and the QFont drawn with it.
//
// The record maps to Qt as GDI would choose the font: face (an empty face takes the family's
// usual face, "Arial", "Times New Roman" or "Courier New"; fontconfig stands the Liberation
// fonts in for them), height in pixels (negative: character height; positive: cell height,
// internal leading included; 0: Qt's default size), average width as a stretch, weight, italic,
// underline, strike-out, quality as anti-aliasing and the family as Qt's style hint. GDI draws
// without kerning, so the font has none: text keeps the widths the layouts were made for.
// Escapement and orientation stay in the record; nothing here rotates text.
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/base/hresult.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gdiobject.h"

namespace {

// Character height over cell height of Arial and its stand-in, for when no font database exists.
constexpr double kArialEmPerCell = 2048.0 / (1854.0 + 434.0);

bool HaveFontDatabase()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QString FaceOf(const LOGFONTW& lf)
{
    const std::size_t n =
        std::find(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0') - std::begin(lf.lfFaceName);
    QString face = QString::fromUtf16(lf.lfFaceName, static_cast<qsizetype>(n));
    if (!face.isEmpty())
        return face;
    const BYTE family = lf.lfPitchAndFamily & 0xF0;
    if (family == FF_ROMAN)
        return QStringLiteral("Times New Roman");
    if (family == FF_MODERN || (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH)
        return QStringLiteral("Courier New");
    return QStringLiteral("Arial");
}

QFont::StyleHint HintOf(BYTE pitchAndFamily)
{
    switch (pitchAndFamily & 0xF0) {
    case FF_ROMAN:
        return QFont::Serif;
    case FF_SWISS:
        return QFont::SansSerif;
    case FF_MODERN:
        return QFont::TypeWriter;
    case FF_SCRIPT:
        return QFont::Cursive;
    case FF_DECORATIVE:
        return QFont::Decorative;
    default:
        return QFont::AnyStyle;
    }
}

QFont ToQFont(const LOGFONTW& lf)
{
    QFont font(FaceOf(lf));
    QFont::StyleStrategy strategy = QFont::PreferDefault;
    if (lf.lfQuality == NONANTIALIASED_QUALITY)
        strategy = QFont::NoAntialias;
    else if (lf.lfQuality == ANTIALIASED_QUALITY || lf.lfQuality == CLEARTYPE_QUALITY)
        strategy = QFont::PreferAntialias;
    font.setStyleHint(HintOf(lf.lfPitchAndFamily), strategy);
    if ((lf.lfPitchAndFamily & 0x03) == FIXED_PITCH)
        font.setFixedPitch(true);
    const LONG weight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<LONG>(lf.lfWeight, 1, 1000);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    font.setKerning(false);
    if (lf.lfHeight < 0) {
        font.setPixelSize(static_cast<int>(std::min<LONG>(-lf.lfHeight, 0x7FFF)));
    } else if (lf.lfHeight > 0) {
        const double cell = std::min<LONG>(lf.lfHeight, 0x7FFF);
        double emPerCell = kArialEmPerCell;
        if (HaveFontDatabase()) {
            QFont probe = font;
            probe.setPixelSize(1000);
            const QFontMetricsF m(probe);
            if (m.ascent() + m.descent() > 0)
                emPerCell = 1000.0 / (m.ascent() + m.descent());
        }
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(cell * emPerCell))));
    }
    if (lf.lfWidth > 0 && HaveFontDatabase()) {
        const double average = QFontMetricsF(font).averageCharWidth();
        if (average > 0)
            font.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * lf.lfWidth / average)), 1, 4000));
    }
    return font;
}

} // namespace

HFONT CreateFontIndirectW(const LOGFONTW* lf)
{
    if (!lf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<vt::ui::FontObject>();
    object->lf = *lf;
    object->font = ToQFont(*lf);
    return reinterpret_cast<HFONT>(vt::ui::AddGdiObject(std::move(object)));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lf)
{
    if (m_hObject)
        return FALSE;
    return Attach(CreateFontIndirectW(lf));
}

int CFont::GetLogFont(LOGFONTW* lf) const
{
    return lf ? ::GetObjectW(m_hObject, sizeof(LOGFONTW), lf) : 0;
}

CFont* CFont::FromHandle(HFONT font)
{
    // A deleted font gets none: its handle is never handed out again.
    if (GetObjectType(font) != OBJ_FONT)
        return nullptr;
    return static_cast<CFont*>(vt::ui::TemporaryWrapper(font, OBJ_FONT));
}
