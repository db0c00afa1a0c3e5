/*
 * Drives one connection to a cast receiver. connect either goes straight to the socket or first
 * resolves the device, guarded by its own deadline and an attempt counter. The socket's connect
 * report creates the connection, receiver and heartbeat channels, sends CONNECT and starts the
 * heartbeat and the liveness timer, which every received frame restarts. Each disconnect resets
 * channels and application before the delegate hears. Launching first asks for receiver status,
 * then joins or launches and opens a second virtual connection to the application's transport id.
 */
#include "cast/halyard/HYDeviceManager.h"

#include "cast/halyard/HYNetService.h"
#include "util/KSTMainThread.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// The first IPv4 address, else the first IPv6 one (with its scope id): ".local" host names resolve
// only with an mDNS name-service module, which a Linux desktop may lack.
std::optional<QHostAddress> preferredAddress(const QList<QHostAddress> &addresses)
{
    // A first IPv4 address wins even when IPv6 addresses come before it in the list.
    const auto ipv4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    if (ipv4 != addresses.end())
        return *ipv4;
    const auto ipv6 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress &address) {
        return address.protocol() == QAbstractSocket::IPv6Protocol;
    });
    if (ipv6 != addresses.end())
        return *ipv6;
    return std::nullopt;
}

} // namespace

HYDeviceManager::HYDeviceManager(std::shared_ptr<HYDeviceContract> device, Options options, QObject *parent)
    : QObject(parent)
    , m_device(std::move(device))
    , m_options(options)
    , m_multiplexer(std::make_unique<HYChannelMultiplexer>(this))
    , m_socket(std::make_unique<HYSocket>(m_multiplexer.get(), options.socket))
{
    m_resolveDeadline.setSingleShot(true);
    m_resolveDeadline.setInterval(options.resolveDeadline);
    QObject::connect(&m_resolveDeadline, &QTimer::timeout, this, [this] {
        ++m_resolveAttempt; // a completion that still comes is ignored
        socketDidFailToConnect(HYError::withType(HYErrorCodeTimedOut, {{"operation", "resolve"}}));
    });
    m_livenessTimer.setSingleShot(true);
    m_livenessTimer.setInterval(options.livenessTimeout);
    // The socket reports the disconnection, and we reset and tell the delegate from there as for any other.
    QObject::connect(&m_livenessTimer, &QTimer::timeout, this, [this] {
        m_socket->closeWithError(HYError::withType(HYErrorCodeTimedOut, {{"operation", "liveness"}}));
    });
}

HYDeviceManager::~HYDeviceManager()
{
    // Stops the liveness timer and releases the owned channels while the socket and multiplexer
    // still exist.
    resetConnection();
}

void HYDeviceManager::connect()
{
    HYNetService *service = m_device->netService();
    // A service with addresses, or a host name with a known port, is enough to connect; anything
    // else goes through resolveWithTimeout.
    if ((service && !service->addresses().isEmpty())
        || (!m_device->hostName().isEmpty() && m_device->portNumber() != HYDeviceContract::kPortNotFound)) {
        connectToDevice(m_device.get());
        return;
    }
    // Each attempt gets a number, and both the deadline's timeout and a newer connect bump it, so
    // an old completion sees a mismatch and returns.
    const quint64 attempt = ++m_resolveAttempt;
    // Started before resolving because the device may complete at once, inside the call, and the
    // completion must find the timer running to stop it.
    m_resolveDeadline.start();
    // The device outlives us and may answer after we are gone.
    const QPointer<HYDeviceManager> self(this);
    m_device->resolveWithTimeout(m_options.resolveTimeout,
                                 [self, attempt](HYDeviceContract *device, const HYOptionalError &error) {
                                     if (!self || attempt != self->m_resolveAttempt)
                                         return;
                                     self->m_resolveDeadline.stop();
                                     if (error)
                                         self->socketDidFailToConnect(*error);
                                     else
                                         self->connectToDevice(device);
                                 });
}

void HYDeviceManager::connectToDevice(HYDeviceContract *device)
{
    HYError error;
    bool started = false;
    // The address comes from the manager's own device; the port comes from its service unless that
    // port is negative, else from the device passed in.
    HYNetService *service = m_device->netService();
    const std::optional<QHostAddress> address =
        service ? preferredAddress(service->addresses()) : std::optional<QHostAddress>();
    if (address) {
        const qint64 port = service->port() >= 0 ? service->port() : device->portNumber();
        started = m_socket->connectToAddress(*address, quint64(std::max<qint64>(port, 0)), &error);
    } else {
        // kPortNotFound is passed as 0 rather than as the huge sentinel, and on both paths the max
        // clamps a negative port to 0.
        const qint64 port = device->portNumber() == HYDeviceContract::kPortNotFound ? 0 : device->portNumber();
        started = m_socket->connectToHost(device->hostName(), quint64(std::max<qint64>(port, 0)), &error);
    }
    if (!started)
        socketDidFailToConnect(error);
}

void HYDeviceManager::disconnect()
{
    m_socket->disconnect();
    resetConnection();
}

void HYDeviceManager::disconnectAndStopApplication(bool stopApplication)
{
    if (stopApplication)
        stopRunningApplication();
    // The stop request was queued before this, so it goes out with the frames the socket still
    // writes before closing.
    m_socket->disconnectAfterWriting();
    resetConnection();
}

void HYDeviceManager::launchApplication(const QString &applicationID, LaunchCompletion completion)
{
    // Without a receiver channel there is no connection. The failure is posted to a later turn so
    // the caller never sees its completion run inside this call.
    if (!m_receiverChannel) {
        if (completion) {
            KSTMainThread::post(this,
                                [completion] { completion(std::nullopt, HYError::withType(HYErrorCodeNotConnected)); });
        }
        return;
    }
    // Completions come from our own receiver channel, which a reset closes: they never outlive us.
    m_receiverChannel->requestStatusWithCompletion(
        [this, applicationID, completion](const std::optional<QJsonObject> &, const HYOptionalError &error) {
            if (error) {
                if (completion)
                    completion(std::nullopt, error);
                return;
            }
            launchAfterStatus(applicationID, completion);
        });
}

void HYDeviceManager::launchAfterStatus(const QString &applicationID, const LaunchCompletion &completion)
{
    // A reset between the request and its reply leaves no channel, and the completion is then
    // dropped without a call.
    if (!m_receiverChannel)
        return;
    // Only the first application counts as running in front; anything else is launched.
    const std::optional<QList<HYApplication>> &applications = m_receiverChannel->applications();
    // For example, when the wanted application is listed second behind another, it is launched,
    // not joined.
    if (applications && !applications->isEmpty() && applications->first().applicationID() == applicationID) {
        joinApplication(applications->first(), completion);
        return;
    }
    m_receiverChannel->launchApplication(
        applicationID,
        [this, completion](const std::optional<HYApplication> &application, const HYOptionalError &error) {
            if (error || !application) {
                if (completion)
                    completion(std::nullopt, error ? error : HYError::withType(HYErrorCodeOther));
                return;
            }
            joinApplication(*application, completion);
        });
}

void HYDeviceManager::joinApplication(const HYApplication &application, const LaunchCompletion &completion)
{
    if (!application.canBeJoined()) {
        if (completion)
            completion(std::nullopt, HYError::withType(HYErrorCodeOther, {{"reason", "application without ids"}}));
        return;
    }
    m_currentApplication = application;
    // Its transport id is what a CLOSE's source id is matched against in channelDidReceiveMessage.
    m_applicationChannel = HYCastChannel::make<HYConnectionChannel>(application.sourceID(), *application.transportID());
    // Registered before connect so the channel has a socket to send CONNECT through.
    addChannel(m_applicationChannel.get());
    m_applicationChannel->connect();
    if (completion)
        completion(application, std::nullopt);
}

void HYDeviceManager::stopRunningApplication()
{
    if (!m_currentApplication)
        return;
    // Without a receiver channel the application is forgotten and no stop request is sent.
    if (m_receiverChannel)
        m_receiverChannel->stopApplicationWithSessionID(*m_currentApplication->sessionID());
    m_currentApplication.reset();
}

void HYDeviceManager::addChannel(HYCastChannel *channel)
{
    channel->setSocket(m_socket.get());
    m_multiplexer->addChannel(channel);
}

void HYDeviceManager::setVolume(float level)
{
    if (m_receiverChannel)
        m_receiverChannel->setVolume(level);
}

void HYDeviceManager::setMuted(bool muted)
{
    if (m_receiverChannel)
        m_receiverChannel->setMuted(muted);
}

void HYDeviceManager::requestDeviceStatus()
{
    if (m_receiverChannel)
        m_receiverChannel->requestStatus();
}

float HYDeviceManager::volume() const
{
    return m_receiverChannel ? m_receiverChannel->volume() : 0.0f;
}

bool HYDeviceManager::isMuted() const
{
    return m_receiverChannel && m_receiverChannel->isMuted();
}

void HYDeviceManager::resetConnection()
{
    m_livenessTimer.stop();
    // Channels are removed from the multiplexer first, while every owned pointer is still valid.
    m_multiplexer->removeAllChannels();
    m_connectionChannel.reset();
    m_receiverChannel.reset();
    m_heartbeatChannel.reset();
    m_applicationChannel.reset();
    m_currentApplication.reset();
    // The next connection's first status must be reported, even when the receiver kept its level meanwhile.
    m_lastKnownVolume = 0;
    m_lastKnownMutedState = false;
}

void HYDeviceManager::createDefaultChannels()
{
    m_connectionChannel = HYCastChannel::make<HYConnectionChannel>();
    m_connectionChannel->setDelegate(this);
    addChannel(m_connectionChannel.get());
    m_receiverChannel = HYCastChannel::make<HYReceiverChannel>(this, m_options.replyTimeout);
    addChannel(m_receiverChannel.get());
    m_heartbeatChannel = HYCastChannel::make<HYHeartbeatChannel>(m_options.heartbeatInterval);
    m_heartbeatChannel->setDelegate(this);
    addChannel(m_heartbeatChannel.get());
}

void HYDeviceManager::socketDidConnect(HYSocket *)
{
    createDefaultChannels();
    m_connectionChannel->connect();
    m_heartbeatChannel->startHeartbeat();
    // The liveness timer runs only from here until a reset, and socketDidReceiveMessage restarts
    // only an active timer.
    m_livenessTimer.start();
    if (HYDeviceManagerDelegate *delegate = m_delegate.get())
        delegate->deviceManagerDidConnectToDevice(this, m_device.get());
}

void HYDeviceManager::socketDidDisconnect(HYSocket *, const HYOptionalError &error)
{
    // Reset before the delegate hears, so a delegate that reconnects or releases the manager finds
    // it clean.
    resetConnection();
    if (HYDeviceManagerDelegate *delegate = m_delegate.get())
        delegate->deviceManagerDidDisconnect(this, error);
}

void HYDeviceManager::socketDidReceiveMessage(HYSocket *, const QByteArray &)
{
    // Any frame proves the receiver alive, a broken one too.
    if (m_livenessTimer.isActive())
        m_livenessTimer.start();
}

void HYDeviceManager::socketDidFailToConnect(const HYError &error)
{
    if (HYDeviceManagerDelegate *delegate = m_delegate.get())
        delegate->deviceManagerDidFailToConnect(this, error);
}

void HYDeviceManager::channelDidReceiveMessage(HYCastChannel *channel, const HYCastMessageProto &message,
                                               const std::optional<QJsonObject> &contents)
{
    if (!contents)
        return;
    const QString type = contents->value("type").toString();
    // Only a CLOSE from the current application's transport id ends it; a CLOSE from the platform
    // or from an older application is ignored here.
    if (channel == m_connectionChannel.get() && type == u"CLOSE" && m_currentApplication
        && QString::fromStdString(message.source_id()) == m_currentApplication->transportID()) {
        // The application channel stays: the receiver has already closed its end.
        const HYApplication application = *std::exchange(m_currentApplication, std::nullopt);
        if (HYDeviceManagerDelegate *delegate = m_delegate.get())
            delegate->deviceManagerDidDisconnectFromApplication(this, application, std::nullopt);
    } else if (channel == m_heartbeatChannel.get() && type == u"PING") {
        m_heartbeatChannel->sendPong();
    }
}

void HYDeviceManager::channelDidReceiveStatusUpdate(HYReceiverChannel *channel, const std::optional<QJsonObject> &)
{
    const float volume = channel->volume();
    const bool muted = channel->isMuted();
    // Compared before the stored values are overwritten, so a status that repeats the same level
    // and mute state is not reported.
    const bool changed = volume != m_lastKnownVolume || muted != m_lastKnownMutedState;
    m_lastKnownVolume = volume;
    m_lastKnownMutedState = muted;
    if (!changed)
        return;
    if (HYDeviceManagerDelegate *delegate = m_delegate.get())
        delegate->deviceManagerVolumeDidChange(this, volume, muted);
}
