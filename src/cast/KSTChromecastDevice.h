#pragma once

#include "cast/KSTChromecastDeviceAttributes.h"
#include "cast/halyard/HYDeviceContract.h"
#include "playback/KSTRemoteDevice.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A cast receiver announced as "_googlecast._tcp.": at once a receiver of the device lists and the movie
// player (its attributes come from the TXT record) and a device the cast client's device manager connects to
// (resolution with a completion, host name and port).
//
// Made with std::make_shared (the base hands out shared_from_this). Owns its service. Threads: main thread only.
class KSTChromecastDevice final : public KSTRemoteDevice, public HYDeviceContract
{
    Q_OBJECT

public:
    explicit KSTChromecastDevice(std::unique_ptr<KSTNetService> netService, QObject *parent = nullptr);

    // The friendly name of the TXT record when it has one, else the service's name.
    QString name() const override;
    // `KSTServeChromecastAAC`: the sessions offer the receiver another audio stream.
    QStringList playbackRestartingSettingsKeys() const override;
    QString placeholderImageName() const override { return QStringLiteral("ChromecastIconLarge"); }
    // The model name, the device version and an empty third column (where other receivers list their features),
    // as the problem report lines keep three.
    QList<std::optional<QString>> problemReportDetails() const override;
    std::shared_ptr<KSTRemoteSession> newRemoteSession(const KSTUserDefaults &defaults) override;
    // The name, model and device version, for logs and problem reports.
    QString description() const;
    // The attributes as this kind reads them; none until the first TXT record.
    std::shared_ptr<const KSTChromecastDeviceAttributes> chromecastAttributes() const;

    // The cast client's view. The service is the one the device was made for (never null).
    HYNetService *netService() const override { return &KSTRemoteDevice::netService(); }
    bool isResolving() const override { return KSTRemoteDevice::isResolving(); }
    bool hasResolution() const override { return KSTRemoteDevice::hasResolution(); }
    // The service's host name; empty until resolved.
    QString hostName() const override;
    // The service's port once resolved, else kPortNotFound.
    qint64 portNumber() const override;
    // Answers at once when resolved. Otherwise keeps the completion (replacing a waiting one, which is then
    // never called) and starts a resolution unless one runs; the completion hears the outcome: no error once
    // resolved, the last attempt's error when every attempt failed.
    void resolveWithTimeout(std::chrono::milliseconds timeout, HYResolveCompletion completion) override;
    using KSTRemoteDevice::resolveWithTimeout;

protected:
    void didResolve() override;
    void updateAttributesWithTXTRecordData(const QByteArray &data) override;

private:
    void resolutionDidFail(const std::optional<KSTError> &error);

    HYResolveCompletion m_resolveCompletion;
};
