/*
 * Keeps an AirPlay receiver's addresses, attributes and secrets. Its IPv4 addresses come from the
 * resolved service, minus those marked stale by failed connections. Its password and server
 * long-term key are held in memory and mirrored in the key store under the device ID from its TXT
 * record. Key-store work runs through m_keyStore.call in two steps: one on the store, and one that
 * logs or applies the result here. Change counters let a value set while a read ran win over that
 * read. Without a usable device ID no key-store call is made, and a failure is logged in its
 * place.
 */
#include "airplay/KSTAirplayDevice.h"

#include "airplay/KSTAirplaySession.h"
#include "airplay/KSTPasswordWindowController.h"
#include "airplay/keychain/KSTKeyStore.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

#include <QCheckBox>

#include <locale>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

namespace {

QString accountText(const std::optional<QString> &account)
{
    return account.value_or(QStringLiteral("(none)"));
}

// What a key-store call "fails" with when the receiver has no usable device ID: it is never made.
KSTError noAccountError()
{
    return KSTError(KSTKeychainErrorDomain, KSTKeychainNoAccountError, QStringLiteral("No device ID"));
}

} // namespace

KSTAirplayDevice::KSTAirplayDevice(std::unique_ptr<KSTNetService> netService, KSTKeyStore &keyStore,
                                   KSTFairplayController &fairplay, QObject *parent)
    : KSTRemoteDevice(std::move(netService), parent)
    , m_keyStore(keyStore)
    , m_fairplay(fairplay)
{
}

std::shared_ptr<const KSTAirPlayDeviceAttributes> KSTAirplayDevice::airPlayAttributes() const
{
    // Only this class sets the attributes, always to its own kind.
    return std::static_pointer_cast<const KSTAirPlayDeviceAttributes>(attributes());
}

QList<KSTSocketAddress> KSTAirplayDevice::serviceIPv4Addresses() const
{
    const qint64 port = netService().port();
    // Only a port from 0 to 65535 fits quint16; any other, such as 70000, gives no addresses
    // rather than a wrapped port.
    if (port < 0 || port > 0xFFFF)
        return {};
    QList<KSTSocketAddress> addresses;
    for (const QHostAddress &host : netService().addresses()) {
        // Hosts that cannot become a socket address are skipped; only IPv4 ones are kept at the
        // end.
        if (const auto address = KSTSocketAddress::fromHostAddress(host, quint16(port)))
            addresses << *address;
    }
    return KSTSocketAddress::ipv4Addresses(addresses);
}

QList<KSTSocketAddress> KSTAirplayDevice::IPv4Addresses() const
{
    QList<KSTSocketAddress> usable = serviceIPv4Addresses();
    // Stale addresses stay out until clearStaleIPv4Addresses, which runs when a resolve begins.
    usable.removeIf([this](const KSTSocketAddress &address) { return m_staleIPv4Addresses.contains(address); });
    return usable;
}

void KSTAirplayDevice::addStaleIPv4Address(const KSTSocketAddress &address)
{
    m_staleIPv4Addresses << address;
}

void KSTAirplayDevice::clearStaleIPv4Addresses()
{
    m_staleIPv4Addresses.clear();
}

std::optional<QString> KSTAirplayDevice::deviceIDString() const
{
    const auto attributes = airPlayAttributes();
    const std::optional<QByteArray> deviceID = attributes ? attributes->deviceID() : std::nullopt;
    // No attributes, no ID or an empty ID each give none; so does any byte above 0x7F, which keeps
    // the Latin-1 decode below to plain ASCII.
    if (!deviceID || deviceID->isEmpty())
        return std::nullopt;
    for (const char byte : *deviceID) {
        if (static_cast<unsigned char>(byte) > 0x7F)
            return std::nullopt;
    }
    return QString::fromLatin1(*deviceID);
}

void KSTAirplayDevice::setPassword(const std::optional<QString> &password)
{
    m_password = password;
    // Counted so that a key-store read started before this call does not overwrite the new value
    // when it completes.
    ++m_passwordChanges;
}

void KSTAirplayDevice::setPassword(const std::optional<QString> &password, bool remember)
{
    setPassword(password);
    const auto attributes = airPlayAttributes();
    // Stored only when asked to remember, given a password and marked protected by the attributes;
    // otherwise the old item is only removed.
    const bool store = remember && password && attributes && attributes->isPasswordProtected();
    const std::optional<QString> account = deviceIDString();
    if (!account) {
        // With no account, the removal, and the creation when it was due, are logged as failed.
        warnKeychainFailure("remove", account, noAccountError());
        if (store)
            warnKeychainFailure("create", account, noAccountError());
        return;
    }
    // Filled by the key-store step and logged by the second step, so both hold the same vector.
    auto failures = std::make_shared<std::vector<std::pair<const char *, KSTError>>>();
    m_keyStore.call(
        this,
        [account, password, store, failures](KSTKeyStore &keys) {
            KSTError error;
            // Removed first in every case, so that a password remembered in an earlier attempt cannot outlive a
            // new one.
            if (!keys.remove(PasswordKeychainService, *account, &error))
                failures->emplace_back("remove", error);
            if (store && !keys.set(PasswordKeychainService, *account, password->toUtf8(), &error))
                failures->emplace_back("create", error);
        },
        [this, account, failures] {
            for (const auto &[action, error] : *failures)
                warnKeychainFailure(action, account, error);
        });
}

void KSTAirplayDevice::setServerLTPK(const std::optional<QByteArray> &key)
{
    m_serverLTPK = key;
    ++m_serverLTPKChanges;
    // An empty key clears only the copy held here; the stored key stays until forgetServerLTPK.
    if (key)
        storeSecret("store", [key](KSTKeyStore &keys, const QString &account, KSTError *error) {
            return keys.set(ServerLTPKKeychainService, account, *key, error);
        });
}

void KSTAirplayDevice::forgetServerLTPK()
{
    m_serverLTPK.reset();
    ++m_serverLTPKChanges;
    storeSecret("remove", [](KSTKeyStore &keys, const QString &account, KSTError *error) {
        return keys.remove(ServerLTPKKeychainService, account, error);
    });
}

void KSTAirplayDevice::storeSecret(const char *action,
                                   std::function<bool(KSTKeyStore &, const QString &, KSTError *)> write)
{
    const std::optional<QString> account = deviceIDString();
    if (!account) {
        warnKeychainFailure(action, account, noAccountError());
        return;
    }
    // Carries the key-store step's error, if any, to the logging step.
    auto failure = std::make_shared<std::optional<KSTError>>();
    m_keyStore.call(
        this,
        [account, write = std::move(write), failure](KSTKeyStore &keys) {
            KSTError error;
            if (!write(keys, *account, &error))
                *failure = error;
        },
        [this, action, account, failure] {
            if (*failure)
                warnKeychainFailure(action, account, **failure);
        });
}

void KSTAirplayDevice::warnKeychainFailure(const char *action, const std::optional<QString> &account,
                                           const KSTError &error) const
{
    KST_LOG_WARN(KSTLogContextAirplay, this, "Cannot %s keychain item for device with ID %s (error %s %lld %s)", action,
                 qUtf8Printable(accountText(account)), qUtf8Printable(error.domain()), error.code(),
                 qUtf8Printable(error.localizedDescription()));
}

std::shared_ptr<KSTRemoteSession> KSTAirplayDevice::newRemoteSession(const KSTUserDefaults &defaults)
{
    // shared_from_this requires this device to be owned by a shared_ptr.
    return KSTRemoteSession::create<KSTAirplaySession>(std::static_pointer_cast<KSTAirplayDevice>(shared_from_this()),
                                                       m_fairplay, KSTAirplaySessionSettings::fromDefaults(defaults));
}

bool KSTAirplayDevice::hasOutdatedSoftware() const
{
    const KSTRemoteDeviceAttributesPtr &current = attributes();
    // A missing attributes record or version reads as 0 and is compared as such with
    // MinimumSoftwareVersion.
    return softwareVersionNumber(current ? current->softwareVersion() : std::nullopt) < MinimumSoftwareVersion;
}

double KSTAirplayDevice::softwareVersionNumber(const std::optional<QString> &version)
{
    if (!version)
        return 0;
    // The C locale whatever the user's: a receiver writes "377.40.00" with a point.
    std::istringstream stream(version->toStdString());
    stream.imbue(std::locale::classic());
    double number = 0;
    // Reads the leading number only: "377.40.00" gives 377.4, since the second point ends it; text
    // that does not start with a number gives 0.
    if (!(stream >> number))
        return 0;
    return number;
}

QList<std::optional<QString>> KSTAirplayDevice::problemReportDetails() const
{
    const auto current = airPlayAttributes();
    // Always three entries, in the order model, software version and features; each is none when
    // no attributes have arrived.
    if (!current)
        return {std::nullopt, std::nullopt, std::nullopt};
    return {current->modelName(), current->softwareVersion(), current->featuresString()};
}

QDialog *KSTAirplayDevice::newCredentialsSheet(bool allowRemember, QWidget *window)
{
    // The sheet is told whether a password is already held, and is parented to `window`.
    auto *sheet = new KSTPasswordWindowController(std::static_pointer_cast<KSTAirplayDevice>(shared_from_this()),
                                                  m_password.has_value(), window);
    sheet->rememberPasswordField()->setVisible(allowRemember);
    return sheet;
}

QString KSTAirplayDevice::description() const
{
    const auto attributes = airPlayAttributes();
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("(none)")); };
    return QStringLiteral("<KSTAirplayDevice: 0x%1 %2> model: %3, software version: %4, features: %5")
        .arg(quintptr(this), 0, 16)
        .arg(name(), attributes ? text(attributes->modelName()) : text({}),
             attributes ? text(attributes->softwareVersion()) : text({}),
             attributes ? text(attributes->featuresString()) : text({}));
}

void KSTAirplayDevice::updateAttributesWithTXTRecordData(const QByteArray &data)
{
    // Set first, so that deviceIDString below reads the ID from this record.
    setAttributes(std::make_shared<KSTAirPlayDeviceAttributes>(data));

    const std::optional<QString> account = deviceIDString();
    if (!account) {
        // Without an ID, the secrets held for the former record are dropped and nothing is read.
        m_password.reset();
        m_serverLTPK.reset();
        logMissingPassword(account, noAccountError());
        return;
    }
    struct Read
    {
        std::optional<QByteArray> password;
        KSTError passwordError;
        std::optional<QByteArray> serverLTPK;
    };
    auto read = std::make_shared<Read>();
    m_keyStore.call(
        this,
        [account, read](KSTKeyStore &keys) {
            read->password = keys.get(PasswordKeychainService, *account, &read->passwordError);
            // Only the password's read error is kept; a missing key is not logged.
            read->serverLTPK = keys.get(ServerLTPKKeychainService, *account);
        },
        [this, account, read, passwordChanges = m_passwordChanges, keyChanges = m_serverLTPKChanges] {
            // A record naming another receiver since then has a read of its own; a secret set since then is newer
            // than the one read.
            if (deviceIDString() != account)
                return;
            // A failed password read is logged at debug level, even when a password set meanwhile
            // wins.
            if (!read->password)
                logMissingPassword(account, read->passwordError);
            // Applied only if no setPassword ran since the read began, and likewise the key
            // against setServerLTPK and forgetServerLTPK. The password is decoded as UTF-8, as
            // setPassword stores it.
            if (passwordChanges == m_passwordChanges)
                m_password = read->password ? std::optional(QString::fromUtf8(*read->password)) : std::nullopt;
            if (keyChanges == m_serverLTPKChanges)
                m_serverLTPK = read->serverLTPK;
        });
}

void KSTAirplayDevice::logMissingPassword(const std::optional<QString> &account, const KSTError &error) const
{
    KST_LOG_DEBUG(KSTLogContextAirplay, this, "Cannot retrieve keychain item for device with ID %s (error %s %lld %s)",
                  qUtf8Printable(accountText(account)), qUtf8Printable(error.domain()), error.code(),
                  qUtf8Printable(error.localizedDescription()));
}

bool KSTAirplayDevice::shouldContinueResolvingNetService(const KSTNetService &) const
{
    // Resolving goes on while no IPv4 address is found or every one is stale.
    return IPv4Addresses().isEmpty();
}

void KSTAirplayDevice::willResolve()
{
    // A fresh resolve gives every address another chance.
    clearStaleIPv4Addresses();
}

void KSTAirplayDevice::didResolve()
{
    KSTRemoteDevice::didResolve();
    // Counts all the service's IPv4 addresses, stale ones included.
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did resolve AirPlay device with hostname %s and %lld IPv4 addresses",
                  qUtf8Printable(netService().hostName()), qint64(serviceIPv4Addresses().size()));
}
