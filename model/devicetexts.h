// Device texts of older settings: devices were once named by their MAC address (with a port
// for devices that share one), now by their key.
#pragma once

#include <QString>

struct ISystem;

// Whether the text is six groups of one or two hexadecimal digits joined by ':' or '-',
// optionally followed by ':' and a decimal port (only when withPort is set).
bool IsMacDeviceText(const QString& text, bool withPort, QString* mac = nullptr, QString* port = nullptr);

// The key of the device the MAC text names: with a port, the device among those of the MAC
// whose URL has that port (the text unchanged when none has it); without, the first of them.
// Texts that are no MAC text, and MACs the system does not know, come back unchanged.
QString ResolveMacDeviceText(ISystem& system, const QString& text, bool withPort);
