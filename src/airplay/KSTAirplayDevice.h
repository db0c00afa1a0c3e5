#pragma once

#include "airplay/KSTAirPlayDeviceAttributes.h"
#include "airplay/KSTSocketAddress.h"
#include "playback/KSTRemoteDevice.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class KSTFairplayController;
class KSTKeyStore;

// One AirPlay receiver ("_airplay._tcp."): its TXT attributes, its usable IPv4 addresses, and the password (or
// on-screen code) and long-term public key the sessions pair and authenticate with. Both secrets are kept in
// the key store under the receiver's `deviceIDString`, and read back from it at every TXT update. Key-store calls
// go through KSTKeyStore::call: with a store that may wait they finish later (a read then sets the secrets when it
// returns), and nothing here waits for them; failures are logged, never reported.
//
// Made by the AirPlay discovery manager; held by `std::shared_ptr` like every device. Owns its service; uses
// the key store it was given and hands the FairPlay controller it was given to its sessions; both must outlive
// it and its sessions. Threads: main thread only.
class KSTAirplayDevice : public KSTRemoteDevice
{
    Q_OBJECT

public:
    // Key-store services of the two items; the account of both is `deviceIDString`.
    static constexpr QLatin1StringView PasswordKeychainService{"com.norva.kestro.device"};
    static constexpr QLatin1StringView ServerLTPKKeychainService{"com.norva.kestro.device.fairplay"};

    KSTAirplayDevice(std::unique_ptr<KSTNetService> netService, KSTKeyStore &keyStore, KSTFairplayController &fairplay,
                     QObject *parent = nullptr);

    // The current attributes as this kind's class; none until the first TXT record.
    std::shared_ptr<const KSTAirPlayDeviceAttributes> airPlayAttributes() const;

    // The service's IPv4 addresses (each with the service's port) in the resolver's order, less every address
    // marked stale; empty until resolved.
    QList<KSTSocketAddress> IPv4Addresses() const;
    // Leaves the address out of `IPv4Addresses` (it failed to connect) until the marks are cleared: when a new
    // resolution starts and when the service is announced again, since a receiver that was away may be back.
    void addStaleIPv4Address(const KSTSocketAddress &address);
    void clearStaleIPv4Addresses();

    // `deviceID` as ASCII text: the key-store account. None without a device ID or when it is not ASCII; then
    // nothing of this receiver is read from or written to the key store.
    std::optional<QString> deviceIDString() const;

    // The receiver's password or the code it showed; none until known.
    const std::optional<QString> &password() const { return m_password; }
    // Sets it in memory only.
    void setPassword(const std::optional<QString> &password);
    // Deletes the stored password, sets this one, and stores it when `remember` is on and the receiver is
    // password-protected ("pw" = 1). Key-store failures are logged, never reported.
    void setPassword(const std::optional<QString> &password, bool remember);

    // The receiver's long-term public key learnt by pair-setup; none until learnt.
    const std::optional<QByteArray> &serverLTPK() const { return m_serverLTPK; }
    // Sets it; a key is also stored (added or replaced). None clears it in memory only: the next TXT update
    // reads the stored key back.
    void setServerLTPK(const std::optional<QByteArray> &key);
    // Clears the key and deletes the stored one, so that a later TXT update cannot bring it back (the receiver
    // refused it for good).
    void forgetServerLTPK();

    // "<object> model: …, software version: …, features: …", for logs.
    QString description() const;

    // A new AirPlay session on this receiver, with the settings as they are now.
    std::shared_ptr<KSTRemoteSession> newRemoteSession(const KSTUserDefaults &defaults) override;
    QString placeholderImageName() const override { return QStringLiteral("AirplayIconLarge"); }
    // The software version ("srcvers"), read as a number, is below MinimumSoftwareVersion; a missing or
    // unreadable one counts as 0.
    bool hasOutdatedSoftware() const override;
    // The model name, the software version and the features.
    QList<std::optional<QString>> problemReportDetails() const override;
    // The password sheet (KSTPasswordWindowController); a device that already holds a password or code had it
    // refused, and the sheet says so.
    QDialog *newCredentialsSheet(bool allowRemember, QWidget *window) override;

    // The oldest receiver software that plays what we serve.
    static constexpr double MinimumSoftwareVersion = 160.1;
    // The leading number of a version text such as "377.40.00" (377.4) in any locale; 0 when there is none.
    static double softwareVersionNumber(const std::optional<QString> &version);

protected:
    void updateAttributesWithTXTRecordData(const QByteArray &data) override;
    // Resolving goes on while no usable (IPv4, not stale) address is known.
    bool shouldContinueResolvingNetService(const KSTNetService &service) const override;
    void willResolve() override;
    void didResolve() override;

private:
    // The service's resolved IPv4 addresses, stale ones included.
    QList<KSTSocketAddress> serviceIPv4Addresses() const;
    // "Cannot <action> keychain item for device with ID …", a warning.
    void warnKeychainFailure(const char *action, const std::optional<QString> &account, const KSTError &error) const;
    void logMissingPassword(const std::optional<QString> &account, const KSTError &error) const;
    // Runs one write of this receiver's items through the key store; a failure is logged.
    void storeSecret(const char *action, std::function<bool(KSTKeyStore &, const QString &, KSTError *)> write);

    KSTKeyStore &m_keyStore;
    KSTFairplayController &m_fairplay;
    QList<KSTSocketAddress> m_staleIPv4Addresses;
    std::optional<QString> m_password;
    std::optional<QByteArray> m_serverLTPK;
    // Sets of each secret, so that a read that returns later does not undo a newer one.
    quint64 m_passwordChanges = 0;
    quint64 m_serverLTPKChanges = 0;
};
