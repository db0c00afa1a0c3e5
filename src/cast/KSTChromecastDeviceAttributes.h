#pragma once

#include "playback/KSTRemoteDeviceAttributes.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What a cast receiver announces in its DNS-SD TXT record: "id", "fn" (friendly name), "md" (model), "ve"
// (device version), "st" (status) and "ca" (capabilities). Texts are taken only when they are valid UTF-8;
// a record that does not decode leaves everything absent or 0. Cast receivers ask for no password or PIN.
//
// Immutable once made; shared between threads freely.
class KSTChromecastDeviceAttributes final : public KSTRemoteDeviceAttributes
{
public:
    explicit KSTChromecastDeviceAttributes(const QByteArray &txtRecordData);

    std::optional<QByteArray> deviceID() const override { return m_deviceID; }
    bool isPasswordProtected() const override { return false; }
    bool isPinProtected() const override { return false; }
    std::optional<QString> modelName() const override { return m_modelName; }
    std::optional<QString> deviceVersion() const override { return m_deviceVersion; }

    std::optional<QString> friendlyName() const { return m_friendlyName; }
    // The leading decimal integer of the value; 0 when absent or not a number.
    qint64 status() const { return m_status; }
    qint64 capabilities() const { return m_capabilities; }

private:
    std::optional<QByteArray> m_deviceID;
    std::optional<QString> m_friendlyName;
    std::optional<QString> m_modelName;
    std::optional<QString> m_deviceVersion;
    qint64 m_status = 0;
    qint64 m_capabilities = 0;
};
