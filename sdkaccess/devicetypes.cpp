/*
 * Keeps one catalogue of device models in two views: by name, for finding a code, and by code, for
 * finding display names and the kind. The look-ups first put the compiled-in rows in through
 * Insert, which merges the rows of one code. Registered names go into the name view alone, and
 * names learned from devices into the code view alone. The state is one static object without a
 * lock, so calls must stay on one thread.
 */
#include "sdkaccess/devicetypes.h"

#include <memory>
#include <vector>

#include <QHash>
#include <QStringList>

#include "model/device.h"

namespace {

// One model name of a code. An empty alternative means that the name itself is displayed. The
// texts must be null-terminated, as fromUtf16 is given no length.
struct Row {
    int code;
    int kind;
    const char16_t* name;
    const char16_t* alternative;
};

// Code 0 first; codes with several rows list them together, all of one kind.
const Row kRows[] = {
    {0, 16, u"Unknown", u""},
    {1, 12, u"Kelta 1", u""},
    {2, 12, u"Kelta 2", u""},
    {3, 12, u"Kelta 3", u""},
    {4, 12, u"Kelta 4", u""},
    {5, 12, u"Kelta 5", u""},
    {6, 12, u"Kelta 6", u""},
    {7, 12, u"Kelta 7", u""},
    {8, 12, u"Kelta 8", u""},
    {9, 12, u"Kelta 9", u""},
    {10, 12, u"Kelta 10", u""},
    {13, 12, u"Kelta 13", u""},
    {14, 12, u"Kelta 14", u""},
    {15, 12, u"Kelta 15", u""},
    {16, 12, u"Kelta 16", u""},
    {17, 12, u"Kelta 17", u""},
    {19, 12, u"Kelta 19", u""},
    {21, 12, u"Kelta 21", u""},
    {22, 12, u"Kelta 22", u""},
    {23, 12, u"Kelta 23", u""},
    {25, 12, u"Kelta 25", u""},
    {26, 12, u"Kelta 26", u""},
    {27, 12, u"Kelta 27", u""},
    {28, 12, u"Kelta 28", u""},
    {30, 12, u"Kelta 30", u""},
    {31, 12, u"Kelta 31", u""},
    {32, 12, u"Kelta 32", u""},
    {33, 12, u"Kelta 33", u""},
    {35, 16, u"Kelta 35", u""},
    {36, 16, u"Kelta 36", u""},
    {37, 12, u"Kelta 37", u""},
    {38, 12, u"Kelta 38", u""},
    {39, 12, u"Kelta 39", u""},
    {40, 12, u"Kelta 40", u""},
    {41, 16, u"Kelta 41", u""},
    {42, 12, u"Kelta 42", u""},
    {43, 12, u"Kelta 43", u""},
    {44, 12, u"Kelta 44", u""},
    {45, 12, u"Kelta 45", u""},
    {46, 12, u"Kelta 46", u""},
    {47, 12, u"Kelta 47", u""},
    {48, 12, u"Kelta 48", u""},
    {50, 12, u"Kelta 50", u""},
    {53, 16, u"Kelta 53", u""},
    {54, 16, u"Kelta 54", u""},
    {55, 16, u"Kelta 55", u""},
    {56, 16, u"Kelta 56", u""},
    {57, 16, u"Kelta 57", u""},
    {58, 16, u"Kelta 58", u""},
    {59, 16, u"Kelta 59", u""},
    {60, 16, u"Kelta 60", u""},
    {61, 16, u"Kelta 61", u""},
    {62, 16, u"Kelta 62", u""},
    {63, 12, u"Kelta 63", u""},
    {64, 12, u"Kelta 64", u""},
    {65, 16, u"Kelta 65", u""},
    {66, 16, u"Kelta 66", u""},
    {67, 12, u"Kelta 67", u""},
    {68, 16, u"Kelta 68", u""},
    {69, 16, u"Kelta 69", u""},
    {70, 16, u"Kelta 70", u""},
    {71, 16, u"Kelta 71", u""},
    {72, 16, u"Kelta 72", u""},
    {73, 16, u"Kelta 73", u""},
    {74, 16, u"Kelta 74", u""},
    {75, 16, u"Kelta 75", u""},
    {76, 16, u"Kelta 76", u""},
    {77, 16, u"Kelta 77", u""},
    {77, 16, u"Kelta 77 rev2", u"Kelta 77 (series 2)"},
    {78, 16, u"Kelta Gateway 78", u""},
    {79, 16, u"Kelta 79", u""},
    {80, 16, u"Kelta 80", u""},
    {80, 16, u"Kelta 80 rev2", u"Kelta 80 (series 2)"},
    {82, 12, u"Kelta 82", u""},
    {83, 16, u"Kelta 83", u""},
    {84, 12, u"Kelta 84", u""},
    {85, 12, u"Kelta 85", u""},
    {86, 16, u"Kelta 86", u""},
    {87, 16, u"Kelta 87", u""},
    {87, 16, u"Kelta 87 rev2", u"Kelta 87 (series 2)"},
    {88, 16, u"Kelta 88", u""},
    {89, 16, u"Kelta 89", u""},
    {90, 16, u"Kelta 90", u""},
    {91, 12, u"Kelta 91", u""},
    {92, 16, u"Kelta 92", u""},
    {93, 16, u"Kelta 93", u""},
    {94, 16, u"Kelta 94", u""},
    {95, 12, u"Kelta 95", u""},
    {96, 16, u"Kelta 96", u""},
    {97, 16, u"Kelta 97", u""},
    {98, 16, u"Kelta 98", u""},
    {99, 16, u"Kelta 99", u""},
    {100, 16, u"Kelta 100", u""},
    {101, 16, u"Kelta 101", u""},
    {102, 16, u"Kelta 102", u""},
    {103, 16, u"Kelta 103", u""},
    {104, 16, u"Kelta 104", u""},
    {105, 16, u"Kelta 105", u""},
    {106, 16, u"Kelta 106", u""},
    {108, 12, u"Kelta 108", u""},
    {109, 16, u"Kelta 109", u""},
    {110, 16, u"Kelta 110", u""},
    {111, 12, u"Kelta 111", u""},
    {113, 16, u"Kelta 113", u""},
    {114, 16, u"Kelta 114", u""},
    {115, 16, u"Kelta 115", u""},
    {116, 16, u"Kelta 116", u""},
    {117, 16, u"Kelta 117", u""},
    {118, 12, u"Kelta Gateway 118", u""},
    {120, 16, u"Kelta 120", u""},
    {121, 16, u"Kelta 121", u""},
    {122, 16, u"Kelta 122", u""},
    {123, 16, u"Kelta 123", u""},
    {124, 16, u"Kelta 124", u""},
    {125, 16, u"Kelta 125", u""},
    {126, 16, u"Kelta 126", u""},
    {127, 16, u"Kelta 127", u""},
    {128, 16, u"Kelta 128", u""},
    {133, 16, u"Kelta Panorama 133", u""},
    {133, 16, u"Kelta Panorama 133 rev2", u"Kelta Panorama 133 (series 2)"},
    {134, 16, u"Kelta Panorama 134", u""},
    {134, 16, u"Kelta Panorama 134 rev2", u"Kelta Panorama 134 (series 2)"},
    {136, 16, u"Kelta 136", u""},
    {137, 16, u"Kelta 137", u""},
    {248, 12, u"Sorv RM-248", u""},
    {249, 12, u"Sorv RM-249", u""},
    {251, 12, u"Kelta 251", u""},
    {252, 12, u"Sorv RM-252", u""},
    {252, 12, u"Sorv RM-252 rev2", u"Sorv RM-252 (series 2)"},
    {252, 12, u"Sorv RM-252 rev3", u"Sorv RM-252 (series 3)"},
    {253, 12, u"Kelta 253", u""},
    {254, 12, u"Kelta 254", u""},
    {256, 12, u"Device 256", u""},
    {257, 12, u"Device 257", u""},
    {257, 12, u"Device 257 rev2", u"Device 257 (series 2)"},
    {258, 12, u"Kelta 258", u""},
    {259, 12, u"Kelta 259", u""},
    {259, 12, u"Kelta 259 rev2", u"Kelta 259 (series 2)"},
    {259, 12, u"Kelta 259 rev3", u"Kelta 259 (series 3)"},
    {260, 12, u"Kelta 260", u""},
    {260, 12, u"Kelta 260 rev2", u"Kelta 260 (series 2)"},
    {260, 12, u"Kelta 260 rev3", u"Kelta 260 (series 3)"},
    {262, 12, u"Kelta 262", u""},
    {263, 12, u"Kelta 263", u""},
    {264, 12, u"Kelta 264", u""},
    {264, 12, u"Kelta 264 rev2", u"Kelta 264 (series 2)"},
    {264, 12, u"Kelta 264 rev3", u"Kelta 264 (series 3)"},
    {265, 12, u"Kelta 265", u""},
    {266, 12, u"Kelta 266", u""},
    {266, 12, u"Kelta 266 rev2", u"Kelta 266 (series 2)"},
    {266, 12, u"Kelta 266 rev3", u"Kelta 266 (series 3)"},
    {267, 12, u"Kelta 267", u""},
    {267, 12, u"Kelta 267 rev2", u"Kelta 267 (series 2)"},
    {267, 12, u"Kelta 267 rev3", u"Kelta 267 (series 3)"},
    {268, 12, u"Kelta 268", u""},
    {269, 12, u"Kelta 269", u""},
    {528, 12, u"Device 528", u""},
    {768, 12, u"Fenwo RS-1", u""},
    {769, 12, u"Fenwo RS-2", u""},
    {784, 16, u"Kelta Gateway 784", u""},
    {784, 16, u"Kelta Gateway 784 rev2", u"Kelta Gateway 784 (series 2)"},
    {784, 16, u"Kelta Gateway 784 rev3", u"Kelta Gateway 784 (series 3)"},
    {1536, 12, u"Tavik A-1", u""},
    {1537, 12, u"Tavik A-2", u""},
    {1538, 12, u"Tavik B-3", u""},
    {1539, 12, u"Tavik B-4", u""},
    {1540, 12, u"Tavik E-5", u""},
    {1541, 12, u"Tavik E-6", u""},
    {1792, 12, u"Ockra Server", u""},
};

// A set of texts that keeps its insertion order.
void AddOnce(QStringList& set, const QString& text)
{
    if (!set.contains(text))
        set.append(text);
}

// What is known under one name or one code. The order of displayNames matters: GetDeviceTypeName
// returns the first, so later additions do not change a name already shown. There is no default
// constructor, so the hash must be read through find or constFind; operator[] would not compile.
struct Entry {
    int code = 0;
    int kind = 0;
    QStringList names;
    QStringList displayNames;

    Entry(int c, int k, const QString& name, const QString& alternative) : code(c), kind(k)
    {
        // Empty texts are kept out of both lists, so an entry may have no display name at all. For
        // "Kelta 77 rev2" with the alternative "Kelta 77 (series 2)", only the alternative is
        // displayed.
        if (!name.isEmpty())
            names.append(name);
        const QString shown = alternative.isEmpty() ? name : alternative;
        if (!shown.isEmpty())
            displayNames.append(shown);
    }
};

struct Catalogue {
    // Name map in insertion order, with its index.
    std::vector<std::pair<QString, Entry>> byName;
    // Holds positions in byName rather than pointers, since growth of the vector moves the
    // entries. The positions stay valid because entries are only appended.
    QHash<QString, std::size_t> nameIndex;
    // Never holds code 0, which Insert turns away.
    QHash<int, Entry> byCode;
    bool filled = false;

    // Null for an unknown name. The pointer is good only until the next Insert, which may move the
    // entries.
    Entry* Named(const QString& name)
    {
        const auto it = nameIndex.constFind(name);
        return it == nameIndex.cend() ? nullptr : &byName[*it].second;
    }

    // The two rows of code 77 show the merging: "Kelta 77" creates the code's entry; "Kelta 77
    // rev2" then gets a name entry of its own, while the code's entry gains that name and the
    // display name "Kelta 77 (series 2)".
    void Insert(int code, int kind, const QString& name, const QString& alternative)
    {
        // The first entry of a name wins; a repeat leaves its code, kind and alternative as they
        // were.
        if (!name.isEmpty() && !nameIndex.contains(name)) {
            nameIndex.insert(name, byName.size());
            byName.emplace_back(name, Entry(code, kind, name, alternative));
        }
        // Names without a real code would otherwise all be gathered in one entry as if they were
        // one model.
        if (code == 0)
            return;
        const auto it = byCode.find(code);
        if (it == byCode.end()) {
            byCode.insert(code, Entry(code, kind, name, alternative));
            return;
        }
        // The kind is not touched here, so the first insertion for a code decides it.
        if (!name.isEmpty())
            AddOnce(it->names, name);
        // Only an alternative is added for display; a further name without one goes into names
        // alone.
        if (!alternative.isEmpty())
            AddOnce(it->displayNames, alternative);
    }
};

Catalogue& TheCatalogue()
{
    static Catalogue catalogue;
    return catalogue;
}

// Names registered or learned before the first lookup do not keep the table out.
void EnsureFilled()
{
    FillDeviceTypeCatalogue();
}

} // namespace

void FillDeviceTypeCatalogue()
{
    Catalogue& c = TheCatalogue();
    if (c.filled)
        return;
    c.filled = true;
    for (const Row& row : kRows)
        c.Insert(row.code, row.kind, QString::fromUtf16(row.name), QString::fromUtf16(row.alternative));
}

// An unlisted code such as 300 gives "Kelta (0x12c)" or "Unknown (0x12c)", as IsIpDeviceType
// decides.
QString GetDeviceTypeName(int typeCode)
{
    EnsureFilled();
    const auto it = TheCatalogue().byCode.constFind(typeCode);
    // An entry learned with an empty name has nothing to display and falls through to the
    // hexadecimal form.
    if (it != TheCatalogue().byCode.cend() && !it->displayNames.isEmpty())
        return it->displayNames.first();
    // As printf's "%#03x": no "0x" before a zero.
    const uint value = static_cast<uint>(typeCode);
    // The value is unsigned, so a code of -1 would show as 0xffffffff.
    const QString hex = value == 0 ? QStringLiteral("000") : QStringLiteral("0x%1").arg(value, 1, 16);
    return IsIpDeviceType(typeCode) ? QStringLiteral("Kelta (%1)").arg(hex) : QStringLiteral("Unknown (%1)").arg(hex);
}

int GetDeviceTypeKind(int typeCode)
{
    EnsureFilled();
    const auto it = TheCatalogue().byCode.constFind(typeCode);
    // The 12 also answers for code 0, which has no entry in byCode. A code that was first learned
    // from a device has an entry with kind 0 and returns that.
    return it == TheCatalogue().byCode.cend() ? 12 : it->kind;
}

// Model names go before display names, so a text that is both gives the code of the model bearing
// it as its name. The comparison is case-sensitive.
int GetDeviceTypeCode(const QString& name)
{
    EnsureFilled();
    Catalogue& c = TheCatalogue();
    if (const Entry* e = c.Named(name))
        return e->code;
    // Scans in insertion order, so the earliest model wins. "Kelta 77 (series 2)" is no model name
    // and is found here, giving 77. Names learned from devices are not seen, as they are kept by
    // code only.
    for (const auto& [key, entry] : c.byName) {
        if (entry.displayNames.contains(name))
            return entry.code;
    }
    // Registered names also give 0, so the result does not tell a registered name from an unknown
    // one.
    return 0;
}

void RegisterDeviceTypeName(const QString& name, const QString& alternative)
{
    // Code 0 keeps the name out of byCode, so no type code leads to it. An empty name enters
    // nothing.
    TheCatalogue().Insert(0, 12, name, alternative);
}

void LearnDeviceTypeName(int typeCode, const QString& name)
{
    if (typeCode == 0)
        return;
    Catalogue& c = TheCatalogue();
    // For a known code the name joins the end of the display names, so one that is already shown
    // stays in front.
    if (const auto it = c.byCode.find(typeCode); it != c.byCode.end()) {
        if (!name.isEmpty())
            AddOnce(it->displayNames, name);
        return;
    }
    // For an unknown code, a name that a model already displays is also noted under that model's
    // code. Entries with code 0 are passed over, as they have no counterpart in byCode.
    for (const auto& [key, entry] : c.byName) {
        if (entry.code == 0 || !entry.displayNames.contains(name))
            continue;
        if (const auto known = c.byCode.find(entry.code); known != c.byCode.end()) {
            AddOnce(known->displayNames, name);
            break;
        }
    }
    // The empty model name leaves byName untouched. If code 300 is reported as "Kelta 77",
    // GetDeviceTypeName(300) then gives "Kelta 77", while GetDeviceTypeCode("Kelta 77") still
    // gives 77.
    c.Insert(typeCode, 0, QString(), name);
}

void ResetDeviceTypeCatalogueForTesting()
{
    // The fresh object has filled unset, so the next look-up inserts the built-in rows again;
    // registered and learned names are gone.
    TheCatalogue() = Catalogue();
}
