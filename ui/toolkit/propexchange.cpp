/*
 * Moves one named property at a time between a control and a QVariantMap, in the direction the
 * exchange object gives. The typed entry points supply a reader for their kind and hand the rest
 * to one shared template, which deals with defaults, missing keys and what a save leaves out.
 * Readers are lenient about how a number was stored, so that bags filled from text load as well as
 * typed ones.
 */
#include "ui/toolkit/propexchange.h"

#include <limits>

namespace {

// Integers may come as any integral kind or as decimal text (bags read from text files hold
// text); anything else is refused.
bool ReadInteger(const QVariant& stored, qlonglong* out)
{
    switch (stored.typeId()) {
    case QMetaType::Bool:
        *out = stored.toBool() ? 1 : 0;
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        *out = stored.toLongLong();
        return true;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        // The target is signed, so a value above the signed 64-bit maximum is refused here instead
        // of wrapping to a negative number.
        const qulonglong u = stored.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return false;
        *out = static_cast<qlonglong>(u);
        return true;
    }
    case QMetaType::QString: {
        bool ok = false;
        *out = stored.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    default:
        return false;
    }
}

template <class T, class Read> BOOL Exchange(CPropExchange* px, const QString& name, T& value, const T& def, Read read)
{
    if (!px)
        return FALSE;
    QVariantMap& bag = px->Bag();
    if (px->IsLoading()) {
        const auto it = bag.constFind(name);
        if (it == bag.constEnd()) {
            value = def;
            return TRUE;
        }
        // The reader fills a temporary, so a refused value leaves the control's own value
        // untouched.
        T loaded{};
        if (!read(it.value(), &loaded))
            return FALSE;
        value = loaded;
        return TRUE;
    }
    if (px->IsSaveAllProperties() || !(value == def))
        bag.insert(name, QVariant::fromValue(value));
    return TRUE;
}

} // namespace

BOOL PX_Bool(CPropExchange* px, const QString& name, BOOL& value, BOOL defaultValue)
{
    // Saved as a boolean whatever non-zero value the control holds.
    BOOL normalised = value ? TRUE : FALSE;
    const BOOL def = defaultValue ? TRUE : FALSE;
    bool asBool = normalised != FALSE;
    const bool defBool = def != FALSE;
    const BOOL ok = Exchange(px, name, asBool, defBool, [](const QVariant& v, bool* out) {
        qlonglong n = 0;
        // Numbers and numeric text come first, so "7" loads as true; only text that is no number
        // is compared with the words true and false, in any letter case.
        if (!ReadInteger(v, &n)) {
            const QString text = v.typeId() == QMetaType::QString ? v.toString().trimmed().toLower() : QString();
            if (text != QLatin1String("true") && text != QLatin1String("false"))
                return false;
            *out = text == QLatin1String("true");
            return true;
        }
        *out = n != 0;
        return true;
    });
    // Written back on a load only: a save of a control holding 5 stores true and leaves the 5
    // alone. A null px gives ok FALSE, so it is not dereferenced here.
    if (ok && px->IsLoading())
        value = asBool ? TRUE : FALSE;
    return ok;
}

BOOL PX_Long(CPropExchange* px, const QString& name, LONG& value, LONG defaultValue)
{
    // With a 32-bit LONG, 4294967295 and -1 both load as -1, while 4294967296 is refused.
    return Exchange(px, name, value, defaultValue, [](const QVariant& v, LONG* out) {
        qlonglong n = 0;
        // Colours are unsigned 32-bit values in a long: both signed and unsigned spellings load.
        if (!ReadInteger(v, &n) || n < std::numeric_limits<LONG>::min() ||
            n > static_cast<qlonglong>(std::numeric_limits<ULONG>::max()))
            return false;
        *out = static_cast<LONG>(static_cast<ULONG>(n & 0xFFFFFFFF));
        return true;
    });
}

BOOL PX_String(CPropExchange* px, const QString& name, QString& value, const QString& defaultValue)
{
    return Exchange(px, name, value, defaultValue, [](const QVariant& v, QString* out) {
        if (v.typeId() != QMetaType::QString)
            return false;
        *out = v.toString();
        return true;
    });
}

bool PX_BoolOf(CPropExchange* px, const QString& name, bool current)
{
    BOOL v = current ? TRUE : FALSE;
    // The result can be ignored, since a failed read leaves v at the current value. On a save the
    // value equals its default, so it is written only when all properties are asked for.
    PX_Bool(px, name, v, v);
    return v != FALSE;
}

LONG PX_LongOf(CPropExchange* px, const QString& name, LONG current)
{
    LONG v = current;
    PX_Long(px, name, v, v);
    return v;
}

QString PX_StringOf(CPropExchange* px, const QString& name, const QString& current)
{
    QString v = current;
    PX_String(px, name, v, v);
    return v;
}
