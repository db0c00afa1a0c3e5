#pragma once

#include "cast/halyard/HYError.h"
#include "cast/halyard/HYFrameReader.h"
#include "util/KSTWeakDelegate.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

class HYSocket;
class QSslSocket;

// Told of one socket's connection and frames. Every operation is optional. The socket's owner may release it
// from inside any of these calls: it takes the delegate away and lets it go with deleteLater.
class HYSocketDelegate
{
public:
    virtual ~HYSocketDelegate() = default;
    // TCP is up and TLS is secured.
    virtual void socketDidConnect(HYSocket *) {}
    // The connection ended, was refused, failed TLS or timed out; no error when we closed it ourselves.
    // Called exactly once for each connection attempt that started.
    virtual void socketDidDisconnect(HYSocket *, const HYOptionalError &) {}
    // One complete frame body, in arrival order (possibly empty).
    virtual void socketDidReceiveMessage(HYSocket *, const QByteArray &) {}
};

struct HYSocketTimeouts
{
    std::chrono::milliseconds body{4000};     // from a length prefix to the end of its body
    std::chrono::milliseconds write{5000};    // without any progress while bytes wait to go out
    std::chrono::milliseconds connect{10000}; // TCP connect plus TLS handshake
};

// One TLS connection to a cast receiver, cut into length-prefixed frames. Knows nothing of their contents.
// Receivers present self-signed certificates without a usable host name, so certificate checks are off
// for this socket alone.
//
// Threads: main thread only; its TLS socket and timers run there. Owned by the device manager (a member); the
// channels hold it weakly, and it holds its delegate (the multiplexer) weakly.
class HYSocket final : public QObject
{
    Q_OBJECT

public:
    using Timeouts = HYSocketTimeouts;

    // The delegate must be a QObject; it is held weakly.
    explicit HYSocket(HYSocketDelegate *delegate, Timeouts timeouts = {}, QObject *parent = nullptr);
    ~HYSocket() override;

    HYSocketDelegate *delegate() const { return m_delegate.get(); }
    void setDelegate(HYSocketDelegate *delegate) { m_delegate.reset(delegate); }

    // Start connecting. False (with the error) when the attempt cannot start: a connection exists already,
    // the host is empty or the port is outside 1..65535. Every later outcome reaches the delegate.
    bool connectToHost(const QString &host, quint64 port, HYError *error = nullptr);
    bool connectToAddress(const QHostAddress &address, quint64 port, HYError *error = nullptr);

    // Queues one complete frame (length prefix included); frames go out in call order.
    void writeData(const QByteArray &frame);
    // Closes at once; queued writes are dropped.
    void disconnect();
    // Closes once every queued write has gone out.
    void disconnectAfterWriting();
    // Closes at once and reports `error` as the cause (unless an earlier failure of this connection was seen).
    void closeWithError(const HYError &error);

    bool isConnected() const { return m_state == State::Connected; }
    // The local address of the secured connection (IPv4-mapped addresses as IPv4); none otherwise.
    std::optional<QHostAddress> localAddress() const;

private:
    enum class State { Unconnected, Connecting, Connected, Closing };

    bool startConnecting(const QString &host, quint64 port, HYError *error);
    void handleEncrypted();
    void handleReadyRead();
    void handleBytesWritten();
    void handleUnconnected();
    // Closes at once; the report follows in the next turn.
    void abortConnection();
    bool hasBytesToWrite() const;

    KSTWeakDelegate<HYSocketDelegate> m_delegate;
    Timeouts m_timeouts;
    QSslSocket *m_socket;
    HYFrameReader m_reader;
    State m_state = State::Unconnected;
    // The first failure we saw during this connection; we closed it ourselves when none and m_closedByUs.
    HYOptionalError m_error;
    bool m_closedByUs = false;
    QTimer m_connectTimer;
    QTimer m_bodyTimer;
    QTimer m_writeTimer;
};
