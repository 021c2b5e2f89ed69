/*
 * Builds, reads and deletes keys of the form stem(n); reading filters one listing of the section,
 * while deleting probes key by key.
 */
#include "model/numberedkeys.h"

#include <algorithm>
#include <limits>

#include "platform/text/format.h"

QString NumberedKey(QStringView stem, int n)
{
    return vt::FormatW(u"%s(%d)", stem.toString(), n);
}

std::vector<std::pair<int, QString>> ReadNumberedValues(const CSystemObject& object, QStringView stem, int count)
{
    std::vector<std::pair<int, QString>> values;
    IAttributeStore* store = object.GetStore();
    if (!store || count <= 0)
        return values;
    KeyValueList pairs;
    store->Get(object.GetPath(), pairs);
    for (const KeyValuePair& pair : pairs) {
        const QString& key = pair.key;
        // A key needs at least three characters beyond the stem: two brackets and one digit.
        if (key.size() < stem.size() + 3 || !key.startsWith(stem) || key[stem.size()] != u'(' || !key.endsWith(u')'))
            continue;
        bool ok = false;
        // For Item(12) the stem has 4 characters, so this takes 2 characters from position 5, the
        // number 12.
        const int n = QStringView(key).sliced(stem.size() + 1, key.size() - stem.size() - 2).toInt(&ok);
        // Only the form "%d" writes: "Item(05)" or "Item(+5)" is another key.
        if (!ok || n < 1 || n > count || NumberedKey(stem, n) != key)
            continue;
        values.emplace_back(n, pair.value);
    }
    // Ordered by number, since ordering the keys as text would put Item(10) before Item(2).
    std::sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

// The counter is wider than int, so a count at the int maximum ends the loop at once instead of
// overflowing.
void DeleteNumberedAbove(CSystemObject& object, QStringView stem, int count)
{
    // A negative count starts below 1, where no entry stands, and so deletes nothing.
    for (long long n = count + 1LL; n <= std::numeric_limits<int>::max(); ++n) {
        QString value;
        const QString key = NumberedKey(stem, static_cast<int>(n));
        if (!object.GetValue(key, value))
            return;
        object.DeleteValue(key);
    }
}
