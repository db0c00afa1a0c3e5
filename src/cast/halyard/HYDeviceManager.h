#pragma once

#include "cast/halyard/HYApplication.h"
#include "cast/halyard/HYChannelMultiplexer.h"
#include "cast/halyard/HYConnectionChannel.h"
#include "cast/halyard/HYDeviceContract.h"
#include "cast/halyard/HYHeartbeatChannel.h"
#include "cast/halyard/HYReceiverChannel.h"
#include "cast/halyard/HYSocket.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class HYDeviceManager;

// Everything a device manager reports to its owner. Every operation is optional. The owner releases the manager
// with deleteLater, and may do so from inside any of them.
class HYDeviceManagerDelegate
{
public:
    virtual ~HYDeviceManagerDelegate() = default;
    // TLS is secured and the receiver channels are up.
    virtual void deviceManagerDidConnectToDevice(HYDeviceManager *, HYDeviceContract *) {}
    // The connection could not start, or resolving the device failed or passed its deadline.
    virtual void deviceManagerDidFailToConnect(HYDeviceManager *, const HYError &) {}
    // The connection ended for any reason (no error when we closed it); the manager has reset first.
    virtual void deviceManagerDidDisconnect(HYDeviceManager *, const HYOptionalError &) {}
    virtual void deviceManagerVolumeDidChange(HYDeviceManager *, float, bool) {}
    // The receiver closed the virtual connection of the current application.
    virtual void deviceManagerDidDisconnectFromApplication(HYDeviceManager *, const HYApplication &,
                                                           const HYOptionalError &)
    {
    }
};

struct HYDeviceManagerOptions
{
    HYSocketTimeouts socket;
    std::chrono::milliseconds heartbeatInterval = HYHeartbeatChannel::kDefaultInterval;
    // A connection on which nothing at all arrived for this long (no PONG, no status) is ended as timed out:
    // a receiver that lost power or the network never closes it.
    std::chrono::milliseconds livenessTimeout{15000};
    std::chrono::milliseconds resolveTimeout{5000};
    // Our own deadline, for a resolver that never answers.
    std::chrono::milliseconds resolveDeadline{6000};
    std::chrono::milliseconds replyTimeout = HYRequestResponseChannel::kDefaultReplyTimeout;
};

// The one object that talks to a cast receiver: owns the socket, the multiplexer and the standard channels,
// keeps the connection alive and ends it when the receiver falls silent, launches or joins a receiver application and opens the virtual connection
// to it. Channels that others add (the media channel) stay theirs. Its own channels it releases with
// HYCastChannelPtr (closed at once, deleted later), so a reset from inside a channel's report is safe.
//
// Threads: main thread only. Owned by its user (the Chromecast session, in a std::unique_ptr, itself released with
// deleteLater); shares the device, owns the socket, the multiplexer and the standard channels; the delegate is
// held weakly.
class HYDeviceManager final : public QObject, public HYSocketDelegate, public HYReceiverChannelDelegate
{
    Q_OBJECT

public:
    using Options = HYDeviceManagerOptions;
    using LaunchCompletion = HYReceiverChannel::LaunchCompletion;

    explicit HYDeviceManager(std::shared_ptr<HYDeviceContract> device, Options options = {}, QObject *parent = nullptr);
    ~HYDeviceManager() override;

    // The delegate must be a QObject; it is held weakly.
    HYDeviceManagerDelegate *delegate() const { return m_delegate.get(); }
    void setDelegate(HYDeviceManagerDelegate *delegate) { m_delegate.reset(delegate); }

    // Connects by the service's first IPv4 address, else its first IPv6 address, else host name and port;
    // a device with none of these is resolved first. The outcome reaches the delegate.
    void connect();
    void connectToDevice(HYDeviceContract *device);
    // Closes at once.
    void disconnect();
    // Stops the current application when asked, then closes once the queued frames are out.
    void disconnectAndStopApplication(bool stopApplication);

    // Joins the application when it is the first the receiver lists, else launches it, then opens the
    // virtual connection to it. The completion is called exactly once, also when not connected (in a later
    // turn, "not connected") or when no reply comes; it is dropped if the connection resets first.
    void launchApplication(const QString &applicationID, LaunchCompletion completion = nullptr);
    void stopRunningApplication();

    // The channel sends through this manager's socket and receives through its multiplexer; not owned.
    void addChannel(HYCastChannel *channel);

    // The receiver's own volume and status: halyard's operations for a sender that controls them. Kestro leaves
    // the volume to the receiver's remote and calls none of them.
    void setVolume(float level);
    void setMuted(bool muted);
    void requestDeviceStatus();
    float volume() const;
    bool isMuted() const;

    HYDeviceContract *device() const { return m_device.get(); }
    HYSocket *socket() const { return m_socket.get(); }
    HYChannelMultiplexer *multiplexer() const { return m_multiplexer.get(); }
    HYReceiverChannel *receiverChannel() const { return m_receiverChannel.get(); }
    HYHeartbeatChannel *heartbeatChannel() const { return m_heartbeatChannel.get(); }
    const std::optional<HYApplication> &currentApplication() const { return m_currentApplication; }
    bool isConnected() const { return m_receiverChannel != nullptr; }
    // This computer's address on the connection to the receiver; none while not connected.
    std::optional<QHostAddress> localAddress() const { return m_socket->localAddress(); }

    // Drops the channels, the application and pending completions; the socket, multiplexer and device stay.
    void resetConnection();

    void socketDidConnect(HYSocket *socket) override;
    void socketDidDisconnect(HYSocket *socket, const HYOptionalError &error) override;
    void socketDidReceiveMessage(HYSocket *socket, const QByteArray &body) override;
    void channelDidReceiveMessage(HYCastChannel *channel, const HYCastMessageProto &message,
                                  const std::optional<QJsonObject> &contents) override;
    void channelDidReceiveStatusUpdate(HYReceiverChannel *channel, const std::optional<QJsonObject> &status) override;

private:
    void createDefaultChannels();
    void socketDidFailToConnect(const HYError &error);
    void joinApplication(const HYApplication &application, const LaunchCompletion &completion);
    void launchAfterStatus(const QString &applicationID, const LaunchCompletion &completion);

    std::shared_ptr<HYDeviceContract> m_device;
    Options m_options;
    KSTWeakDelegate<HYDeviceManagerDelegate> m_delegate;
    std::unique_ptr<HYChannelMultiplexer> m_multiplexer;
    std::unique_ptr<HYSocket> m_socket;
    HYCastChannelPtr<HYConnectionChannel> m_connectionChannel;
    HYCastChannelPtr<HYReceiverChannel> m_receiverChannel;
    HYCastChannelPtr<HYHeartbeatChannel> m_heartbeatChannel;
    HYCastChannelPtr<HYConnectionChannel> m_applicationChannel;
    std::optional<HYApplication> m_currentApplication;
    float m_lastKnownVolume = 0;
    bool m_lastKnownMutedState = false;
    QTimer m_resolveDeadline;
    // Runs while connected; every received frame restarts it.
    QTimer m_livenessTimer;
    quint64 m_resolveAttempt = 0;
};
