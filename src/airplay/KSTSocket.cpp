/*
 * Implements the TCP client declared in KSTSocket.h. connect() opens a non-blocking socket itself,
 * waits for it to become writable, reads the result through SO_ERROR, and only then hands the
 * descriptor to a QTcpSocket that does the reading and writing. Until that hand-over the
 * descriptor sits in m_pendingDescriptor and writes collect in m_pendingOutput. Every end of the
 * connection goes through disconnect(), which clears the delegate and closes only once. Losses go
 * through lose(), which copies the delegate before disconnecting so the report still reaches it.
 */
#include "airplay/KSTSocket.h"

#include "airplay/KSTResolvedService.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Upper bound of one read, so processInputData never receives more than this many bytes at a time.
constexpr qint64 kReadChunkSize = 4096;
constexpr int kVideoTypeOfService = 0x16;

// A negative descriptor (before connect() or after the end) is skipped, which lets the flag be set
// early and applied later; setsockopt failures are ignored.
void applyVideoServiceType(int descriptor, int family)
{
    if (descriptor < 0)
        return;
    const int value = kVideoTypeOfService;
    if (family == AF_INET6)
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
    else
        setsockopt(descriptor, IPPROTO_IP, IP_TOS, &value, sizeof value);
}

} // namespace

KSTSocket::KSTSocket(const KSTSocketAddress &address, double connectionTimeout, QObject *parent)
    : QObject(parent)
    , m_address(address)
    , m_connectionTimeout(connectionTimeout)
{
}

// Disconnecting first drops the delegate and closes the descriptor at once, so nothing more is
// reported while the object waits for the event loop to delete it; this is what lets an owner drop
// the socket inside its own delegate call.
void KSTSocket::Deleter::operator()(KSTSocket *socket) const
{
    socket->disconnect();
    socket->deleteLater();
}

// Prefers IPv4: with addresses [IPv6 A, IPv4 B, IPv4 C] the socket goes to B, and the first
// AF_INET6 entry is used only when no IPv4 entry exists. The returned socket is not connected yet.
KSTSocket::Ptr KSTSocket::fromNetService(const KSTResolvedService &service)
{
    const QList<KSTSocketAddress> addresses = service.addresses();
    const QList<KSTSocketAddress> ipv4 = KSTSocketAddress::ipv4Addresses(addresses);
    if (!ipv4.isEmpty())
        return Ptr(new KSTSocket(ipv4.first()));
    for (const KSTSocketAddress &address : addresses) {
        if (address.family() == AF_INET6)
            return Ptr(new KSTSocket(address));
    }
    KST_LOG_ERROR(KSTLogContextNetwork, nullptr, "Cannot create streams for net service %s",
                  qUtf8Printable(service.name()));
    return nullptr;
}

KSTSocket::~KSTSocket()
{
    // Being destroyed: close at once, tell no one.
    m_delegate.reset(nullptr);
    m_disconnected = true;
    closeDescriptor();
}

// Asserted to run at most once; a socket disconnected before connecting gets no timer, no
// descriptor and no report.
void KSTSocket::connect()
{
    KST_ASSERT(!m_connectCalled, "A socket connects once");
    m_connectCalled = true;
    if (m_disconnected)
        return;

    m_timeoutTimer = new QTimer(this);
    m_timeoutTimer->setSingleShot(true);
    QObject::connect(m_timeoutTimer, &QTimer::timeout, this, &KSTSocket::connectionTimedOut);
    // The time-out covers the whole attempt and is stopped only once QTcpSocket holds the
    // descriptor; 10.0 seconds becomes 10000 ms.
    m_timeoutTimer->start(std::chrono::milliseconds(qint64(m_connectionTimeout * 1000.0)));

    int error = 0;
    const int descriptor = ::socket(m_address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0) {
        error = errno;
    } else {
        // Stored before connect(2) so that every failure path, and disconnect(), closes it through
        // closeDescriptor.
        m_pendingDescriptor = descriptor;
        if (m_videoServiceType)
            applyVideoServiceType(descriptor, m_address.family());
        // EINPROGRESS is the normal non-blocking outcome; an immediate success leaves error at 0
        // and goes through the same writability watch.
        if (::connect(descriptor, m_address.sockaddrPointer(), m_address.length()) != 0 && errno != EINPROGRESS)
            error = errno;
    }
    if (error != 0) {
        // Reported in a later turn: callers never hear of an outcome during connect().
        KSTMainThread::post(this, [this, error] { lose(KSTError::posix(error)); });
        return;
    }
    // Writability of the connecting descriptor means the attempt has finished, whether it
    // succeeded or failed.
    m_connectNotifier = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    QObject::connect(m_connectNotifier, &QSocketNotifier::activated, this, &KSTSocket::connectionAttemptFinished);
}

void KSTSocket::connectionAttemptFinished()
{
    // Disabled at once, because a writable socket would keep firing while the result is handled.
    m_connectNotifier->setEnabled(false);
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the connect(2) result with ETIMEDOUT, EHOSTUNREACH and ENETUNREACH kept
    // apart; if getsockopt itself fails, its errno is reported instead.
    if (getsockopt(m_pendingDescriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        lose(KSTError::posix(error));
        return;
    }
    m_connectNotifier->deleteLater();
    m_connectNotifier = nullptr;

    m_socket = new QTcpSocket(this);
    // If QTcpSocket refuses the descriptor, it is still in m_pendingDescriptor, and lose() closes
    // it.
    if (!m_socket->setSocketDescriptor(m_pendingDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        lose(KSTError::posix(EBADF, m_socket->errorString()));
        return;
    }
    // Cleared so that closeDescriptor does not close the descriptor QTcpSocket now manages.
    m_pendingDescriptor = -1;
    m_timeoutTimer->stop();
    m_connected = true;
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &KSTSocket::readAvailable);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError socketError) {
        // Whatever arrived before the end still belongs to the stream.
        readAvailable();
        lose(errorForSocketError(socketError));
    });
    QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        readAvailable();
        lose(std::nullopt);
    });
    if (!m_pendingOutput.isEmpty()) {
        m_socket->write(m_pendingOutput);
        m_pendingOutput.clear();
    }
    // The delegate is told last, once all state is set, since it may write, disconnect or release
    // the socket inside the call.
    if (KSTSocketDelegate *delegate = m_delegate.get())
        delegate->socketDidConnect(this);
}

// A timer firing after success or disconnect() is ignored; otherwise the delegate hears of the
// time-out before disconnect() clears it, so no socketDidDisconnect follows.
void KSTSocket::connectionTimedOut()
{
    if (m_connected || m_disconnected)
        return;
    if (KSTSocketDelegate *delegate = m_delegate.get())
        delegate->socketConnectionDidTimeout(this);
    disconnect();
}

void KSTSocket::readAvailable()
{
    // Qt signals once per arrival, so everything available is handed on now, in chunks; a delegate that releases
    // the socket meanwhile disconnects it first.
    while (!m_disconnected && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunkSize);
        // An empty read ends the loop even while bytesAvailable reports data, so the loop cannot
        // spin.
        if (chunk.isEmpty())
            break;
        processInputData(chunk);
    }
}

void KSTSocket::lose(const std::optional<KSTError> &error)
{
    // Makes a second loss a no-op, for example errorOccurred followed by disconnected.
    if (m_disconnected)
        return;
    if (error)
        KST_LOG_ERROR(KSTLogContextNetwork, this, "Error while reading: %s", qUtf8Printable(error->debugDescription()));
    else
        KST_LOG_DEBUG(KSTLogContextNetwork, this, "Input stream was closed");
    // Copied because disconnect() clears m_delegate; the copy is weak, so a delegate destroyed
    // meanwhile is skipped.
    const KSTWeakDelegate<KSTSocketDelegate> delegate = m_delegate;
    disconnect();
    if (KSTSocketDelegate *target = delegate.get())
        target->socketDidDisconnect(this, error);
}

void KSTSocket::closeWithError(const KSTError &error)
{
    lose(error);
}

// The delegate and timer are cleared on every call; the descriptor closes only on the first.
void KSTSocket::disconnect()
{
    m_delegate.reset(nullptr);
    if (m_timeoutTimer)
        m_timeoutTimer->stop();
    if (m_disconnected)
        return;
    m_disconnected = true;
    closeDescriptor();
}

void KSTSocket::disconnectAfterWriting(double seconds, std::function<void()> finished)
{
    m_delegate.reset(nullptr);
    // Shared by the write watch and the limit, so whichever comes first finishes and the other finds nothing.
    auto pending = std::make_shared<std::function<void()>>(std::move(finished));
    auto finish = [this, pending] {
        if (!*pending)
            return;
        const std::function<void()> call = std::exchange(*pending, {});
        disconnect();
        call();
    };
    // Not connected or already ended: nothing waits in QTcpSocket, and disconnect() drops any
    // bytes still in m_pendingOutput.
    if (m_disconnected || !m_socket) {
        KSTMainThread::post(this, finish);
        return;
    }
    m_socket->flush();
    // Posted rather than called, so `finished` never runs during this call.
    if (m_socket->bytesToWrite() == 0) {
        KSTMainThread::post(this, finish);
        return;
    }
    // Each bytesWritten signal rechecks the backlog: 12 KB queued and drained as 8 KB then 4 KB
    // finishes on the second signal.
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, this, [this, finish] {
        if (m_socket->bytesToWrite() == 0)
            finish();
    });
    // Whichever of this limit and the drain comes second finds *pending empty and returns.
    QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000.0)), this, finish);
}

void KSTSocket::closeDescriptor()
{
    if (m_connectNotifier) {
        m_connectNotifier->setEnabled(false);
        m_connectNotifier->deleteLater();
        m_connectNotifier = nullptr;
    }
    if (m_pendingDescriptor >= 0) {
        ::close(m_pendingDescriptor);
        m_pendingDescriptor = -1;
    }
    if (m_socket) {
        // Signals are cut before abort() so that aborting does not come back into lose() as an
        // error or disconnected signal.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    m_pendingOutput.clear();
}

bool KSTSocket::writeBytes(const QByteArray &bytes)
{
    if (m_disconnected)
        return false;
    // While connecting, bytes are kept and reported as written; connectionAttemptFinished sends
    // them before telling the delegate.
    if (!m_socket) {
        m_pendingOutput.append(bytes);
        return true;
    }
    // Handed to the kernel now rather than at the next turn: a connection closed right after a write (an answer
    // to an event that ends the session) would otherwise lose it.
    const bool complete = m_socket->write(bytes) == bytes.size();
    m_socket->flush();
    return complete;
}

void KSTSocket::processInputData(const QByteArray &) {}

// The flag is remembered for connect() when no descriptor exists yet; otherwise it is applied to
// the current descriptor now.
void KSTSocket::setVideoServiceType()
{
    m_videoServiceType = true;
    applyVideoServiceType(socketDescriptor(), m_address.family());
}

int KSTSocket::socketDescriptor() const
{
    if (m_disconnected)
        return -1;
    if (m_socket)
        return int(m_socket->socketDescriptor());
    return m_pendingDescriptor;
}

std::optional<QString> KSTSocket::localNumericHostName() const
{
    if (!m_connected || m_disconnected)
        return std::nullopt;
    return KSTSocketAddress::localNumericHostName(socketDescriptor());
}

// A clean remote close is no error, each listed Qt code maps to the nearest errno, and any other
// code becomes EIO.
std::optional<KSTError> KSTSocket::errorForSocketError(int socketError)
{
    switch (QAbstractSocket::SocketError(socketError)) {
    case QAbstractSocket::RemoteHostClosedError:
        return std::nullopt;
    case QAbstractSocket::ConnectionRefusedError:
        return KSTError::posix(ECONNREFUSED);
    case QAbstractSocket::SocketTimeoutError:
        return KSTError::posix(ETIMEDOUT);
    case QAbstractSocket::NetworkError:
        return KSTError::posix(ENETDOWN);
    case QAbstractSocket::HostNotFoundError:
        return KSTError::posix(EHOSTUNREACH);
    case QAbstractSocket::SocketResourceError:
        return KSTError::posix(ENOBUFS);
    default:
        return KSTError::posix(EIO);
    }
}
