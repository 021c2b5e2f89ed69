/*
 * Recognises a MAC address, with or without a port, in a device text and looks up the key of the
 * device it names.
 */
#include "model/devicetexts.h"

#include <vector>

#include <QRegularExpression>

#include "model/system.h"

bool IsMacDeviceText(const QString& text, bool withPort, QString* mac, QString* port)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("((?:[[:xdigit:]]{1,2}[:-]){5}[[:xdigit:]]{1,2})(?::([[:digit:]]+))?")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return false;
    // Group 2 is empty when the optional port is absent. In 0:1a:2:3:4:5:80 the six groups end at
    // 5, so 80 is the port.
    const bool hasPort = m.capturedLength(2) > 0;
    if (hasPort && !withPort)
        return false;
    if (mac)
        *mac = m.captured(1);
    if (port)
        *port = m.captured(2);
    return true;
}

QString ResolveMacDeviceText(ISystem& system, const QString& text, bool withPort)
{
    QString mac;
    QString port;
    if (!IsMacDeviceText(text, withPort, &mac, &port))
        return text;
    std::vector<IDevice*> found;
    system.FindDevicesByMac(found, mac);
    if (found.empty())
        return text;
    if (port.isEmpty())
        return found.front()->GetKey();
    // Ports are compared as text, so 080 does not match 80.
    for (IDevice* device : found)
        if (device->GetAddressRecord().m_strPort == port)
            return device->GetKey();
    return text;
}
