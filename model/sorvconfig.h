// The recording manager's configuration document: the "devices" part read into device records
// with their cameras, which the system root merges into its devices.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringView>

struct IDevice;

namespace Sorv {

struct tagCameraEntry {
    int id = -1;
    QString name;
    // Model and configuration text; none when the model is empty.
    std::optional<std::pair<QString, QString>> controller;
    int configured = 1;
    int coder = 1;
};

struct tagDeviceData {
    QString id;
    QString url;
    // Lower-case; the id when the device named none.
    QString mac;
    QString name;
    QString type;
    QString group;
    int value = 0;
    std::vector<tagCameraEntry> cameras;
};

using DeviceList = std::vector<std::unique_ptr<tagDeviceData>>;

// What the document's root fills: the devices found are appended to the list in the slot,
// which is made when the slot is empty.
struct RootTarget {
    IDevice* manager = nullptr;
    std::unique_ptr<DeviceList>* slot = nullptr;
};

// Reads a whole document (the fetched parts wrapped in "<system>"). False when the reader
// refused or could not finish it; the devices read until then are in the list all the same.
bool ParseConfiguration(QStringView document, const RootTarget& target);

// The text with & < > ' " written as entities, for values put back into XML.
QString EscapeXml(QStringView text);

// The part without a leading byte-order mark and XML declaration, so that parts can be wrapped
// in one element. A document type declaration stays, for the reader to refuse.
QString StripDeclarations(QStringView part);

} // namespace Sorv
