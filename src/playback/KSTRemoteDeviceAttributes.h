#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// What every receiver kind exposes from its DNS-SD TXT record. Immutable: a device replaces its attributes
// object on every TXT update. Shared between threads freely.
class KSTRemoteDeviceAttributes
{
public:
    virtual ~KSTRemoteDeviceAttributes() = default;

    // The receiver's stable identity, compared byte by byte; none when the record carries none.
    virtual std::optional<QByteArray> deviceID() const = 0;
    virtual bool isPasswordProtected() const = 0;
    virtual bool isPinProtected() const = 0;
    // None when absent.
    virtual std::optional<QString> modelName() const = 0;
    // The receiver's software and device versions, for the playback statistics; none unless the kind offers them.
    virtual std::optional<QString> softwareVersion() const { return std::nullopt; }
    virtual std::optional<QString> deviceVersion() const { return std::nullopt; }
};

using KSTRemoteDeviceAttributesPtr = std::shared_ptr<const KSTRemoteDeviceAttributes>;
