// What the synchronisation with a connected recorder reads of the connection: the recorder
// command language's answers and the device proxy's inputs.
#pragma once

#include <memory>
#include <optional>

#include <QString>

struct IDevice;

struct IVXLResponse {
    virtual ~IVXLResponse() = default;
    // 1 means success.
    virtual int ReturnCode() const = 0;
    virtual std::optional<QString> ValueAtKey(const QString& key) const = 0;
};

struct IConnectedDevice {
    virtual ~IConnectedDevice() = default;
    virtual IDevice* ModelDevice() = 0;
    // Type codes 0x600 and 0x601.
    virtual bool IsFamilyA() = 0;
    // The recorder's number for the connected user; -1 when unknown.
    virtual int RecorderUserNumber() = 0;
    // The device proxy's video inputs; -1 when they cannot be asked.
    virtual int ProxyVideoInputCount() = 0;
    // Null when no answer came.
    virtual std::unique_ptr<IVXLResponse> VXLCommand(const QString& command, const QString& argument) = 0;
};
