// Hostile settings files: reading never crashes; an unedited file is written back unchanged; an
// edit changes its own section only and reads back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/system/profile.h"

namespace {
// Aborts so that the fuzzer records the input as a crash, also in builds where assert is compiled
// out.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "profile fuzz: %s\n", what);
        std::abort();
    }
}

// Order counts, and so does hasValue: entries with equal key and value text can still differ.
bool SameEntries(const std::vector<vt::ProfileEntry>& a, const std::vector<vt::ProfileEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value || a[i].hasValue != b[i].hasValue)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text =
        vt::DecodeProfileBytes(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // Starts as true so that the check proves the call itself clears it.
    bool changed = true;
    Check(vt::EditProfileText(text, {}, &changed) == text && !changed, "an unedited text changed");

    // At most four existing sections keep the cost of an input bounded; the added name exercises
    // an edit to a section the text usually lacks.
    QStringList names = vt::ProfileTextSectionNames(text).mid(0, 4);
    names.append(QStringLiteral("Fuzz/new"));
    // Runs parallel to names: before[i] holds the entries of names[i] in the unedited text.
    std::vector<std::vector<vt::ProfileEntry>> before;
    for (const QString& name : names)
        before.push_back(vt::ProfileTextSection(text, name));
    for (const QString& target : names) {
        // The "=" inside the value shows that reading splits the line at the first one only.
        const vt::ProfileEdit set = vt::ProfileEdit::Set(target, QStringLiteral("FuzzKey"), QStringLiteral("v=1"));
        const vt::ProfileEdit drop = vt::ProfileEdit::DeleteWholeSection(target);
        // A name that the edit check refuses can't serve as a target, but its section is still
        // compared when others are edited.
        if (vt::CheckProfileEdit(set) != ERROR_SUCCESS)
            continue;
        const QString edited = vt::EditProfileText(text, std::span(&set, 1));
        const auto entries = vt::ProfileTextSection(edited, target);
        int found = 0;
        for (const auto& e : entries)
            found +=
                e.key == QStringLiteral("FuzzKey") ? (Check(e.value == QStringLiteral("v=1"), "value lost"), 1) : 0;
        Check(found == 1, "the set key is not there exactly once");
        // Deletes from the edited text, where the target is known to hold at least FuzzKey, so the
        // deletion has something to remove.
        const QString dropped = vt::EditProfileText(edited, std::span(&drop, 1));
        Check(vt::ProfileTextSection(dropped, target).empty(), "a deleted section is still read");
        for (qsizetype i = 0; i < names.size(); ++i)
            if (names[i] != target) {
                // Both results are held against the original entries, so damage from the set and
                // from the deletion shows up separately.
                Check(SameEntries(vt::ProfileTextSection(edited, names[i]), before[i]), "another section changed");
                Check(SameEntries(vt::ProfileTextSection(dropped, names[i]), before[i]), "another section changed");
            }
    }
    return 0;
}
