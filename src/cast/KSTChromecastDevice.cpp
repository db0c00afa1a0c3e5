#include "cast/KSTChromecastDevice.h"

#include "cast/KSTCastSettingsKeys.h"
#include "cast/KSTChromecastSession.h"
#include "playback/KSTRemoteSession.h"
#include "util/KSTUserDefaults.h"

KSTChromecastDevice::KSTChromecastDevice(std::unique_ptr<KSTNetService> netService, QObject *parent)
    : KSTRemoteDevice(std::move(netService), parent)
{
    QObject::connect(this, &KSTRemoteDevice::didNotResolve, this, &KSTChromecastDevice::resolutionDidFail);
}

QString KSTChromecastDevice::name() const
{
    const auto attributes = chromecastAttributes();
    if (attributes && attributes->friendlyName() && !attributes->friendlyName()->isEmpty())
        return *attributes->friendlyName();
    return KSTRemoteDevice::name();
}

std::shared_ptr<KSTRemoteSession> KSTChromecastDevice::newRemoteSession(const KSTUserDefaults &defaults)
{
    return KSTRemoteSession::create<KSTChromecastSession>(
        std::static_pointer_cast<KSTChromecastDevice>(shared_from_this()),
        KSTChromecastSessionSettings::fromDefaults(defaults));
}

QStringList KSTChromecastDevice::playbackRestartingSettingsKeys() const
{
    return {KSTCastSettingsKeys::ServeChromecastAAC};
}

QList<std::optional<QString>> KSTChromecastDevice::problemReportDetails() const
{
    const KSTRemoteDeviceAttributesPtr &current = attributes();
    if (!current)
        return {std::nullopt, std::nullopt, QString()};
    return {current->modelName(), current->deviceVersion(), QString()};
}

QString KSTChromecastDevice::description() const
{
    const auto attributes = chromecastAttributes();
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QStringLiteral("(none)")); };
    return QStringLiteral("%1 model: %2, device version: %3")
        .arg(name(), text(attributes ? attributes->modelName() : std::nullopt),
             text(attributes ? attributes->deviceVersion() : std::nullopt));
}

std::shared_ptr<const KSTChromecastDeviceAttributes> KSTChromecastDevice::chromecastAttributes() const
{
    // Only this class sets the attributes, always to its own kind.
    return std::static_pointer_cast<const KSTChromecastDeviceAttributes>(attributes());
}

QString KSTChromecastDevice::hostName() const
{
    return KSTRemoteDevice::netService().hostName();
}

qint64 KSTChromecastDevice::portNumber() const
{
    const qint64 port = KSTRemoteDevice::netService().port();
    return hasResolution() && port >= 0 ? port : kPortNotFound;
}

void KSTChromecastDevice::resolveWithTimeout(std::chrono::milliseconds timeout, HYResolveCompletion completion)
{
    if (hasResolution()) {
        if (completion)
            completion(this, std::nullopt);
        return;
    }
    m_resolveCompletion = std::move(completion);
    KSTRemoteDevice::resolveWithTimeout(double(timeout.count()) / 1000.0);
}

void KSTChromecastDevice::didResolve()
{
    KSTRemoteDevice::didResolve();
    if (HYResolveCompletion completion = std::exchange(m_resolveCompletion, nullptr))
        completion(this, std::nullopt);
}

void KSTChromecastDevice::resolutionDidFail(const std::optional<KSTError> &error)
{
    // The device manager waits for this completion; without a report the session would stay connecting.
    HYResolveCompletion completion = std::exchange(m_resolveCompletion, nullptr);
    if (!completion)
        return;
    completion(this,
               error ? HYError{error->domain(), int(error->code()), error->localizedDescription(), {}}
                     : HYError::withType(HYErrorCodeOther, {{"reason", "resolution stopped"}}));
}

void KSTChromecastDevice::updateAttributesWithTXTRecordData(const QByteArray &data)
{
    setAttributes(std::make_shared<const KSTChromecastDeviceAttributes>(data));
}
