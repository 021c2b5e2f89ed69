// Which connections of "Yra.Hesk.DeviceProxy" are encoders on the simulated network: the
// ProgID is shared with the .mp4 plug-in, which keeps every path and file URL.
#include "netdevice/netdevice.h"

namespace TNX::Net {

bool IsEncoderUrl(const QString& progId, const QString& url)
{
    if (progId.compare(QStringLiteral("Yra.Hesk.DeviceProxy"), Qt::CaseInsensitive) != 0 &&
        progId.compare(QStringLiteral("Yra.Hesk.DeviceProxy.1"), Qt::CaseInsensitive) != 0)
        return false;
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    // A scheme is a letter and then letters, digits, "+", "-" or "."; "C:/x://y" is no scheme.
    if (scheme <= 0)
        return false;
    for (qsizetype i = 0; i < scheme; ++i) {
        const QChar c = url.at(i);
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !(c.isDigit() || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    if (url.left(scheme).compare(QStringLiteral("file"), Qt::CaseInsensitive) == 0)
        return false;
    return !HostOfUrl(url).isEmpty();
}

} // namespace TNX::Net
