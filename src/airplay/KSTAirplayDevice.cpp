#include "airplay/KSTAirplayDevice.h"

#include "airplay/KSTAirplaySession.h"
#include "airplay/keychain/KSTKeyStore.h"
#include "util/KSTLog.h"
#include "util/KSTUserDefaults.h"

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

KSTAirplayDevice::KSTAirplayDevice(std::unique_ptr<KSTNetService> netService, KSTKeyStore &keyStore, QObject *parent)
    : KSTRemoteDevice(std::move(netService), parent)
    , m_keyStore(keyStore)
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
    if (port < 0 || port > 0xFFFF)
        return {};
    QList<KSTSocketAddress> addresses;
    for (const QHostAddress &host : netService().addresses()) {
        if (const auto address = KSTSocketAddress::fromHostAddress(host, quint16(port)))
            addresses << *address;
    }
    return KSTSocketAddress::ipv4Addresses(addresses);
}

QList<KSTSocketAddress> KSTAirplayDevice::IPv4Addresses() const
{
    QList<KSTSocketAddress> usable = serviceIPv4Addresses();
    usable.removeIf([this](const KSTSocketAddress &address) { return m_staleIPv4Addresses.contains(address); });
    return usable;
}

void KSTAirplayDevice::addStaleIPv4Address(const KSTSocketAddress &address)
{
    m_staleIPv4Addresses << address;
}

std::optional<QString> KSTAirplayDevice::deviceIDString() const
{
    const auto attributes = airPlayAttributes();
    const std::optional<QByteArray> deviceID = attributes ? attributes->deviceID() : std::nullopt;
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
}

void KSTAirplayDevice::setPassword(const std::optional<QString> &password, bool remember)
{
    const std::optional<QString> account = deviceIDString();
    KSTError error = noAccountError();
    // Removed first in every case, so that a password remembered in an earlier attempt cannot outlive a new one.
    if (!account || !m_keyStore.remove(PasswordKeychainService, *account, &error)) {
        warnKeychainFailure("remove", account, error);
    }
    m_password = password;
    const auto attributes = airPlayAttributes();
    if (!remember || !password || !attributes || !attributes->isPasswordProtected())
        return;
    if (!account || !m_keyStore.set(PasswordKeychainService, *account, password->toUtf8(), &error)) {
        warnKeychainFailure("create", account, error);
    }
}

void KSTAirplayDevice::setServerLTPK(const std::optional<QByteArray> &key)
{
    m_serverLTPK = key;
    if (!key)
        return;
    const std::optional<QString> account = deviceIDString();
    KSTError error = noAccountError();
    if (!account || !m_keyStore.set(ServerLTPKKeychainService, *account, *key, &error)) {
        warnKeychainFailure("store", account, error);
    }
}

void KSTAirplayDevice::forgetServerLTPK()
{
    m_serverLTPK.reset();
    const std::optional<QString> account = deviceIDString();
    KSTError error = noAccountError();
    if (!account || !m_keyStore.remove(ServerLTPKKeychainService, *account, &error)) {
        warnKeychainFailure("remove", account, error);
    }
}

void KSTAirplayDevice::warnKeychainFailure(const char *action, const std::optional<QString> &account,
                                           const KSTError &error) const
{
    KST_LOG_WARN(KSTLogContextAirplay, this, "Cannot %s keychain item for device with ID %s (error %s %lld %s)", action,
                 qUtf8Printable(accountText(account)), qUtf8Printable(error.domain()), error.code(),
                 qUtf8Printable(error.localizedDescription()));
}

std::shared_ptr<KSTRemoteSession> KSTAirplayDevice::newRemoteSession()
{
    return std::make_shared<KSTAirplaySession>(std::static_pointer_cast<KSTAirplayDevice>(shared_from_this()),
                                               KSTAirplaySessionSettings::fromDefaults(KSTUserDefaults::standard()));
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
    setAttributes(std::make_shared<KSTAirPlayDeviceAttributes>(data));

    const std::optional<QString> account = deviceIDString();
    KSTError error = noAccountError();
    const std::optional<QByteArray> password =
        account ? m_keyStore.get(PasswordKeychainService, *account, &error) : std::nullopt;
    if (!password) {
        KST_LOG_DEBUG(KSTLogContextAirplay, this,
                      "Cannot retrieve keychain item for device with ID %s (error %s %lld %s)",
                      qUtf8Printable(accountText(account)), qUtf8Printable(error.domain()), error.code(),
                      qUtf8Printable(error.localizedDescription()));
    }
    m_password = password ? std::optional(QString::fromUtf8(*password)) : std::nullopt;
    m_serverLTPK = account ? m_keyStore.get(ServerLTPKKeychainService, *account) : std::nullopt;
}

bool KSTAirplayDevice::shouldContinueResolvingNetService(const KSTNetService &) const
{
    return IPv4Addresses().isEmpty();
}

void KSTAirplayDevice::didResolve()
{
    KSTRemoteDevice::didResolve();
    KST_LOG_DEBUG(KSTLogContextNetwork, this, "Did resolve AirPlay device with hostname %s and %lld IPv4 addresses",
                  qUtf8Printable(netService().hostName()), qint64(serviceIPv4Addresses().size()));
}
