#pragma once

#include "playback/KSTRemoteDeviceAttributes.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What an AirPlay receiver announces in its "_airplay._tcp." TXT record, read once when the object is made.
// Every value but "deviceid" is 7-bit ASCII text; a value holding any other byte reads as none. Immutable and
// copyable (a copy is the same record read again); shared between threads freely.
class KSTAirPlayDeviceAttributes final : public KSTRemoteDeviceAttributes
{
public:
    // TXT flag bits.
    static constexpr quint32 FeatureHLS = 0x10;
    static constexpr quint32 FlagDeviceVerification = 0x200;

    explicit KSTAirPlayDeviceAttributes(const QByteArray &txtRecordData);

    // The whole record as received.
    const QByteArray &txtRecordData() const { return m_txtRecordData; }

    // The raw bytes of "deviceid"; none when absent or without a value.
    std::optional<QByteArray> deviceID() const override { return m_deviceID; }
    // "srcvers".
    std::optional<QString> softwareVersion() const override { return m_softwareVersion; }
    // "model".
    std::optional<QString> modelName() const override { return m_modelName; }
    // "features", for instance "0x5A7FFFF7,0x1E".
    const std::optional<QString> &featuresString() const { return m_featuresString; }
    // Bit 0x10 of the first hexadecimal number of "features".
    bool hasHLSSupport() const { return m_hasHLSSupport; }
    // "pw" is exactly "1".
    bool isPasswordProtected() const override { return m_passwordProtected; }
    // "pin" is exactly "1".
    bool isPinProtected() const override { return m_pinProtected; }
    // Bit 0x200 of the hexadecimal number of "flags": the receiver wants pair-verify on every connection.
    bool isDeviceVerificationEnabled() const { return m_deviceVerificationEnabled; }

private:
    QByteArray m_txtRecordData;
    std::optional<QByteArray> m_deviceID;
    std::optional<QString> m_softwareVersion;
    std::optional<QString> m_modelName;
    std::optional<QString> m_featuresString;
    bool m_hasHLSSupport = false;
    bool m_passwordProtected = false;
    bool m_pinProtected = false;
    bool m_deviceVerificationEnabled = false;
};
