#pragma once

#include "airplay/KSTSocketAddress.h"
#include "util/KSTError.h"
#include "util/KSTWeakDelegate.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class KSTResolvedService;
class KSTSocket;
class QSocketNotifier;
class QTcpSocket;
class QTimer;

// Told of one socket's connection, time-out and loss, on the main thread. Every operation is optional.
// The delegate may release the socket (deleteLater) from inside any of these calls.
class KSTSocketDelegate
{
public:
    virtual ~KSTSocketDelegate() = default;
    // The connection is open.
    virtual void socketDidConnect(KSTSocket *) {}
    // The connection ended from the remote side, failed to open, or was closed for bad input. The error is
    // none at a clean end of stream; socket errors come in KSTPOSIXErrorDomain with the Linux errno. The
    // socket is already disconnected. Reaches the delegate the socket had when it was disconnected.
    virtual void socketDidDisconnect(KSTSocket *, const std::optional<KSTError> &) {}
    // The connection did not open within connectionTimeout(); the socket disconnects right after, and
    // nothing more is reported.
    virtual void socketConnectionDidTimeout(KSTSocket *) {}
};

// A small TCP client to one address: connects with a time-out, hands received bytes to processInputData()
// and tells a weak delegate of connection, time-out and loss. Main thread only.
//
// The connect is our own non-blocking connect(2), watched for writability, with the errno read through
// SO_ERROR; the open descriptor is then handed to a QTcpSocket for reading and writing. (QTcpSocket's own
// connect folds ETIMEDOUT, EHOSTUNREACH and ENETUNREACH into one error, and the session needs them apart.)
//
// Lifecycle: made → connecting (connect) → connected → disconnected (disconnect, time-out, loss). A
// disconnected socket never connects again. disconnect() is safe in any state and any number of times.
// Owners release sockets with deleteLater() (single owners through a KSTSocket::Ptr), so a delegate call never
// destroys the socket it comes from.
class KSTSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr double kDefaultConnectionTimeout = 10.0;

    // The deleter of single owners, which may drop a socket inside its own calls: the socket is cut off at once (no
    // delegate, disconnected) and deleted in a later turn.
    struct Deleter
    {
        void operator()(KSTSocket *socket) const;
    };
    using Ptr = std::unique_ptr<KSTSocket, Deleter>;

    explicit KSTSocket(const KSTSocketAddress &address, double connectionTimeout = kDefaultConnectionTimeout,
                       QObject *parent = nullptr);
    // The service's first IPv4 address, else its first IPv6 address; null (with an error log) when it has none.
    static Ptr fromNetService(const KSTResolvedService &service);
    ~KSTSocket() override;

    KSTSocketDelegate *delegate() const { return m_delegate.get(); }
    // The delegate must be a QObject; it is held weakly.
    void setDelegate(KSTSocketDelegate *delegate) { m_delegate.reset(delegate); }

    double connectionTimeout() const { return m_connectionTimeout; }

    const KSTSocketAddress &address() const { return m_address; }
    bool isConnected() const { return m_connected; }
    bool isDisconnected() const { return m_disconnected; }

    // Starts connecting; every outcome reaches the delegate later, never during this call.
    void connect();
    // Clears the delegate, so nothing more reaches it and queued deliveries drop, and ends the connection once:
    // later calls only cancel the time-out. A loss (remote close, error, bad input) runs this first and then
    // reports to the delegate the socket had.
    void disconnect();
    // Clears the delegate, then disconnects once every byte written so far has left, or after `seconds` at
    // most, and calls `finished` then (in a later turn; never during this call). Before the connection is
    // open there is nothing to wait for. For a last request that must reach the receiver (a stop before sleep).
    void disconnectAfterWriting(double seconds, std::function<void()> finished);

    // IP type of service 0x16 (DSCP "video") on the connection; effective once connected. Linux keeps the
    // two ECN bits for itself, so it reads back as 0x14.
    void setVideoServiceType();
    // This computer's numeric address on the connection; none before it is open.
    std::optional<QString> localNumericHostName() const;
    // The connection's descriptor while connecting or connected, else -1.
    int socketDescriptor() const;

    // How a QTcpSocket failure after the connect reads in the POSIX domain; none for a clean remote close.
    static std::optional<KSTError> errorForSocketError(int socketError);

protected:
    // Each received chunk, at most 4096 bytes. Does nothing here.
    virtual void processInputData(const QByteArray &bytes);
    // Bytes for the connection, handed to the kernel as far as it takes them now; QTcpSocket buffers the rest, so
    // a write is never short. Bytes written before the connection opens wait for it; after disconnect() they are
    // dropped (false).
    bool writeBytes(const QByteArray &bytes);
    // Closes the connection and reports a loss with the error to the recorded delegate, as a remote close
    // does. For bad input found by a subclass.
    void closeWithError(const KSTError &error);

private:
    void connectionAttemptFinished();
    void connectionTimedOut();
    void readAvailable();
    void lose(const std::optional<KSTError> &error);
    void closeDescriptor();

    KSTSocketAddress m_address;
    KSTWeakDelegate<KSTSocketDelegate> m_delegate;
    double m_connectionTimeout = kDefaultConnectionTimeout;
    bool m_connectCalled = false;
    bool m_connected = false;
    bool m_disconnected = false;
    int m_pendingDescriptor = -1; // connecting, not yet handed to m_socket
    QByteArray m_pendingOutput;   // written before the connection opened
    bool m_videoServiceType = false;
    QTimer *m_timeoutTimer = nullptr;             // owned (Qt parent)
    QSocketNotifier *m_connectNotifier = nullptr; // owned (Qt parent)
    QTcpSocket *m_socket = nullptr;               // owned (Qt parent); exists once connected
};
