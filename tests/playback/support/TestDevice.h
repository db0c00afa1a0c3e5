#pragma once

#include "FakeNetService.h"
#include "FakeRemoteSession.h"
#include "playback/KSTRemoteDevice.h"

#include <QMap>

#include <functional>
#include <vector>

// The attributes a test device reads from its TXT record: "deviceid", "model", "ve" (the device version, as a
// cast receiver gives it) and "srcvers" (the software version, as an AirPlay receiver gives it); "pw" = "true"
// asks for a password, "pin" = "true" for a PIN.
class TestDeviceAttributes final : public KSTRemoteDeviceAttributes
{
public:
    std::optional<QByteArray> id;
    std::optional<QString> model;
    std::optional<QString> device;
    std::optional<QString> software;
    bool password = false;
    bool pin = false;

    std::optional<QByteArray> deviceID() const override { return id; }
    bool isPasswordProtected() const override { return password; }
    bool isPinProtected() const override { return pin; }
    std::optional<QString> modelName() const override { return model; }
    std::optional<QString> deviceVersion() const override { return device; }
    std::optional<QString> softwareVersion() const override { return software; }
};

// A receiver on a FakeNetService that makes FakeRemoteSessions. Made with `TestDevice::create`.
class TestDevice : public KSTRemoteDevice
{
    Q_OBJECT

public:
    // A device on a fake service of that name; with a device ID its first TXT record has already arrived.
    static std::shared_ptr<TestDevice>
    create(const QString &name = QStringLiteral("Living Room"),
           const std::optional<QByteArray> &deviceID = std::nullopt,
           FakeRemoteSession::Preset preset = FakeRemoteSession::Preset::AirPlayLike);

    // A device on a service of the discovery layer (not a fake one: fakeService() is not for it).
    static std::shared_ptr<TestDevice> create(std::unique_ptr<KSTNetService> service);

    // A TXT record in DNS-SD wire form: length-prefixed "key=value" strings.
    static QByteArray txtRecord(const QMap<QByteArray, QByteArray> &entries);

    FakeNetService &fakeService() const { return dynamic_cast<FakeNetService &>(netService()); }
    // Resolves at once through the fake service (an address with host name and port).
    void resolveNow();

    std::shared_ptr<KSTRemoteSession> newRemoteSession(const KSTUserDefaults &defaults) override;
    QStringList playbackRestartingSettingsKeys() const override { return restartingSettingsKeys; }

    FakeRemoteSession::Preset preset;
    // What playbackRestartingSettingsKeys answers.
    QStringList restartingSettingsKeys;
    // When set, makes the sessions instead of the preset (they are then not listed in `sessions`).
    std::function<std::shared_ptr<KSTRemoteSession>(std::shared_ptr<KSTRemoteDevice>)> makeSession;
    // Called with every fake session made, before it is handed out (to script it).
    std::function<void(FakeRemoteSession &)> configureSession;
    std::vector<std::weak_ptr<FakeRemoteSession>> sessions;
    // The newest session made, or null.
    std::shared_ptr<FakeRemoteSession> lastSession() const;

protected:
    TestDevice(std::unique_ptr<KSTNetService> service, FakeRemoteSession::Preset preset);
    void updateAttributesWithTXTRecordData(const QByteArray &data) override;
};

// Another device class over the same kind of service, for equality across classes.
class OtherTestDevice final : public TestDevice
{
    Q_OBJECT

public:
    static std::shared_ptr<OtherTestDevice> create(const QString &name);

private:
    using TestDevice::TestDevice;
};
