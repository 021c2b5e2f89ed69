#include "player/layoutnames.h"

#include <map>
#include <optional>

#include "ui/toolkit/language.h"

namespace {

struct LayoutName {
    unsigned stringId = 0;
    QString text;
};

constexpr unsigned kUnknownText = 1993;

std::optional<std::map<int, LayoutName>>& Table()
{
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
        {1293, {1}},
        {1292, {2}},
        {1286, {3}},
        {1288, {4}},
        {1265, {5, 0x105, 0x205, 0x305}},
        {1266, {6, 0x106, 0x206, 0x306}},
        {1270, {7, 0x107, 0x207, 0x307}},
        {1277, {8}},
        {1284, {9, 0x209}},
        {1287, {10, 29}},
        {1267, {11, 32, 0x10b, 0x20b, 0x30b}},
        {1283, {12, 0x20c}},
        {1289, {13, 30}},
        {1269, {14, 26, 33, 0x10e, 0x20e, 0x30e}},
        {1282, {15}},
        {1285, {16}},
        {1264, {17, 0x211}},
        {1263, {18, 0x212}},
        {1290, {19}},
        {1291, {20, 31}},
        {1268, {21}},
        {1278, {22}},
        {1279, {23}},
        {1280, {24}},
        {1281, {25}},
        {1271, {27}},
        {1273, {28}},
        {1272, {34}},
        {1274, {36}},
        {1275, {37}},
        {1276, {38}},
    };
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
    std::optional<QString>& fallback = DefaultText();
    if (!fallback)
        fallback = LoadKivString(kUnknownText);
    // A program that did not build the table at start-up still names its layouts.
    BuildLayoutNameTable();
    auto& table = Table();
    const auto it = table->find(code);
    if (it == table->end())
        return *fallback;
    LayoutName& entry = it->second;
    if (entry.text.isEmpty() && entry.stringId != 0)
        LoadKivString(entry.stringId, &entry.text);
    return entry.text;
}
