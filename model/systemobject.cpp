/*
 * Gives a model object typed access to its own section of the attribute store. Values travel as
 * text: the number setters format theirs and pass it to the string setter, while the bool getter
 * reads through the int getter and that one through the string getter. Each getter assigns its
 * output only after the read succeeded.
 */
#include "model/systemobject.h"

#include <limits>

#include "common/threading.h"
#include "model/numberedkeys.h"
#include "platform/text/format.h"

CSystemObject::CSystemObject(IAttributeStore* store) : m_strPath(CreateGuidString()), m_pStore(store)
{
}

CSystemObject::CSystemObject(IAttributeStore* store, QString path, QString name)
    : m_strPath(std::move(path)), m_strName(std::move(name)), m_pStore(store)
{
}

bool CSystemObject::Remove()
{
    return m_pStore ? m_pStore->DeleteSection(m_strPath) : true;
}

bool CSystemObject::SetValue(QStringView key, QStringView value)
{
    return m_pStore ? m_pStore->Set(m_strPath, KeyValuePair(key.toString(), value.toString())) : true;
}

bool CSystemObject::SetValue(QStringView key, int value)
{
    return SetValue(key, vt::FormatW(u"%d", value));
}

bool CSystemObject::SetValue(QStringView key, unsigned value)
{
    return SetValue(key, vt::FormatW(u"%u", value));
}

bool CSystemObject::GetValue(QStringView key, QString& value) const
{
    if (!m_pStore)
        return false;
    KeyValuePair pair(key.toString());
    if (!m_pStore->Get(m_strPath, pair))
        return false;
    value = pair.value;
    return true;
}

bool CSystemObject::GetValue(QStringView key, int& value) const
{
    QString text;
    if (!GetValue(key, text))
        return false;
    value = ParseSettingsInt(text);
    return true;
}

bool CSystemObject::GetValue(QStringView key, bool& value) const
{
    int number = 0;
    if (!GetValue(key, number))
        return false;
    value = number != 0;
    return true;
}

bool CSystemObject::DeleteValue(QStringView key)
{
    return m_pStore ? m_pStore->Delete(m_strPath, key.toString()) : true;
}

QString FormatVideoInputKey(int number)
{
    return NumberedKey(u"VideoInput", number);
}

int ParseSettingsInt(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    auto blank = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (i < n && blank(text[i].unicode()))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulated as a negative number, which holds the whole range.
    constexpr long long kMin = std::numeric_limits<int>::min();
    long long v = 0;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // "-12" runs through 0, -1 and -12 and is returned as it stands; "12" takes the same way
        // and is negated at the end.
        v = v * 10 - (text[i].unicode() - u'0');
        if (v < kMin) {
            // One below the minimum marks an overflow, and leaving the loop keeps v itself from
            // overflowing on a long run of digits.
            v = kMin - 1;
            break;
        }
    }
    if (negative)
        return v < kMin ? std::numeric_limits<int>::min() : static_cast<int>(v);
    // "2147483648" fits as a negative number but not as a positive one, so it becomes 2147483647
    // here.
    return -v > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(-v);
}
