/*
 * Maps a layout code to its display name. Two function-local statics hold the state shared by all
 * callers: the table, built on the first call of either public function, and the text for codes
 * without an entry. An entry carries either a string id, whose text is loaded into it on first
 * look-up, or a ready text. As nothing is locked, the calls have to stay on one thread.
 */
#include "player/layoutnames.h"

#include <map>
#include <optional>

#include "player/playerstrings.h"
#include "ui/toolkit/language.h"

namespace {

// An id of 0 means that the text is fixed and is never loaded.
struct LayoutName {
    unsigned stringId = 0;
    QString text;
};

std::optional<std::map<int, LayoutName>>& Table()
{
    // An empty optional stands for not built yet, which is how later builds know to do nothing.
    static std::optional<std::map<int, LayoutName>> table;
    return table;
}

std::optional<QString>& DefaultText()
{
    static std::optional<QString> text;
    return text;
}

} // namespace

void BuildLayoutNameTable()
{
    auto& table = Table();
    if (table)
        return;
    table.emplace();
    struct Named {
        unsigned id;
        std::initializer_list<int> codes;
    };
    static const Named named[] = {
        {IDS_LAYOUT_1X1, {1}},
        {IDS_LAYOUT_2X2, {2}},
        {IDS_LAYOUT_3X3, {3}},
        {IDS_LAYOUT_4X4, {4}},
        {IDS_LAYOUT_1_5, {5, 0x105, 0x205, 0x305}},
        {IDS_LAYOUT_1_7, {6, 0x106, 0x206, 0x306}},
        {IDS_LAYOUT_1_12, {7, 0x107, 0x207, 0x307}},
        {IDS_LAYOUT_1_12_CENTERED, {8}},
        {IDS_LAYOUT_2_8, {9, 0x209}},
        {IDS_LAYOUT_4X3, {10, 29}},
        {IDS_LAYOUT_1_8, {11, 32, 0x10b, 0x20b, 0x30b}},
        {IDS_LAYOUT_2_4, {12, 0x20c}},
        {IDS_LAYOUT_5X4, {13, 30}},
        {IDS_LAYOUT_1_11, {14, 26, 33, 0x10e, 0x20e, 0x30e}},
        {IDS_LAYOUT_1X1_HD, {15}},
        {IDS_LAYOUT_2X2_HD, {16}},
        {IDS_LAYOUT_1_4_HD, {17, 0x211}},
        {IDS_LAYOUT_1_2_HD, {18, 0x212}},
        {IDS_LAYOUT_5X5, {19}},
        {IDS_LAYOUT_6X5, {20, 31}},
        {IDS_LAYOUT_1_9, {21}},
        {IDS_LAYOUT_1HD_2SD, {22}},
        {IDS_LAYOUT_1HD_3SD, {23}},
        {IDS_LAYOUT_1HD_4SD, {24}},
        {IDS_LAYOUT_1HD_5SD, {25}},
        {IDS_LAYOUT_1_13, {27}},
        {IDS_LAYOUT_1_15, {28}},
        {IDS_LAYOUT_1_14, {34}},
        {IDS_LAYOUT_1_23, {36}},
        {IDS_LAYOUT_1_27, {37}},
        {IDS_LAYOUT_1_31, {38}},
    };
    // Codes sharing an id still get an entry each, so 5 and 0x105 load and keep the same text
    // separately.
    for (const Named& entry : named)
        for (int code : entry.codes)
            (*table)[code] = LayoutName{entry.id, {}};
    // The large wall grids have no translatable names; 35 is named but has no layout.
    static const std::pair<int, const char16_t*> fixed[] = {
        {39, u"<2x1>"},  {40, u"<3x2>"},  {41, u"<4x2>"},  {42, u"<5x3>"},  {43, u"<6x3>"},  {44, u"<6x4>"},
        {45, u"<8x4>"},  {46, u"<8x5>"},  {47, u"<11x5>"}, {35, u"<1+15>"}, {48, u"<1+24>"}, {49, u"<1+35>"},
        {50, u"<1+39>"}, {51, u"<1+41>"}, {52, u"<1+53>"}, {53, u"<1+55>"}, {54, u"<1+69>"}, {55, u"<1+87>"},
    };
    for (const auto& [code, text] : fixed)
        (*table)[code] = LayoutName{0, QString::fromUtf16(text)};
}

QString GetLayoutName(int code)
{
    // Loaded on the first call even when the code turns out to have a name.
    std::optional<QString>& fallback = DefaultText();
    if (!fallback)
        fallback = LoadKivString(IDS_LAYOUT_UNKNOWN);
    // A program that did not build the table at start-up still names its layouts.
    BuildLayoutNameTable();
    auto& table = Table();
    const auto it = table->find(code);
    if (it == table->end())
        return *fallback;
    // A reference, so the text loaded below stays in the table for the next call.
    LayoutName& entry = it->second;
    if (entry.text.isEmpty() && entry.stringId != 0)
        LoadKivString(entry.stringId, &entry.text);
    return entry.text;
}
