#include "streaming/KSTHLSServer.h"

#include "streaming/KSTFifoGate.h"
#include "streaming/KSTHLSServerConnection.h"
#include "streaming/KSTHTTPByteRangeReply.h"
#include "streaming/KSTLogRepeatLimiter.h"
#include "streaming/KSTMainThreadBridge.h"
#include "util/KSTInternalInconsistencyException.h"
#include "util/KSTLog.h"
#include "util/KSTWeakDelegate.h"
#include "util/NVStopwatch.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection may stay silent.
constexpr unsigned ConnectionTimeoutSeconds = 30;
// How long the head of a request (request line and header fields) may take to arrive, however it trickles in:
// after the connection is accepted, and after the previous reply on a kept-alive connection (no sooner than the
// silence limit would close it).
constexpr std::chrono::seconds FirstHeadDeadline{10};
constexpr std::chrono::seconds NextHeadDeadline{ConnectionTimeoutSeconds};
// Connections accepted at once, from one address and in all; every connection has a thread. A receiver keeps one
// per rendition it reads (a prober reading every variant and subtitle rendition of a movie at once holds over 64);
// whatever else shares the network cannot take every place. Past the total, a new connection closes the one that
// has waited longest for a request head, so that many addresses cannot lock a receiver out either; the library
// refuses only beyond the room left for connections still closing. A newcomer from an address that already holds
// about as many connections awaiting a first request as the address holding the most is refused at the cap instead:
// letting it in would only trade places within a flood, at a thread each, while refusing costs an accept, so the
// listening queue stays short for everyone else.
constexpr unsigned ConnectionsPerAddress = 128;
constexpr unsigned ConnectionLimit = 512;
constexpr unsigned ClosingRoom = 64;
// The watch sweeps for late heads, and logs, at most this often; each kind of library message is logged at most
// once in it, with the count of those held back.
constexpr std::chrono::seconds SweepInterval{1};
// Every connection has a thread, and glibc gives threads arenas of their own (up to eight per core) that keep what
// they freed: after a flood the process would stay tens of megabytes bigger. A few shared arenas serve as well,
// since replies are built one at a time. Effective while the process has made at most eight arenas. What the
// arenas still hold free is given back to the system a second after the last connection has closed, once the
// connections' threads have ended and freed what they held; only after a busy spell, not after every quiet one,
// whose next request would only take the pages back.
constexpr int MemoryArenas = 4;
constexpr std::size_t BusySpellConnections = 64;
constexpr int VideoTypeOfService = 0x16;

// What the server knew when a connection was accepted, and the request head it waits for.
struct ConnectionContext
{
    KSTWeakDelegate<KSTHLSServerDataSource> dataSource;
    int socket = -1;
    QByteArray address; // the client's, as bytes
    // Guarded by Private::watchMutex.
    std::optional<Clock::time_point> headDeadline; // none while no head is awaited
    Clock::time_point waitingSince;                // when the awaited head's wait began
    bool replied = false;                          // it has had a reply: it waits as a kept-alive connection
    bool awaitingFirstHead = false;                // counted in Private::firstHeadWaits
    bool closing = false;                          // shut down by the server
};

// One request, from its first line until its reply has gone out (or the connection has failed).
struct RequestContext
{
    explicit RequestContext(const char *receivedTarget)
        : target(receivedTarget ? receivedTarget : "")
    {
    }

    QByteArray target; // as received, query included
    bool headersSeen = false;
    QByteArray description;
    std::optional<NVStopwatch> stopwatch;
};

// Request text is outside input: control and non-ASCII bytes are logged as \xNN, so a target cannot forge
// log lines or hide in them.
QByteArray escapedForLog(QByteArrayView text)
{
    QByteArray escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || byte == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QByteArray requestDescription(QByteArrayView method, QByteArrayView target, const char *range)
{
    const qsizetype query = target.indexOf('?');
    QByteArray description = escapedForLog(method) + ' ' + escapedForLog(query < 0 ? target : target.first(query));
    if (range)
        description += " (Range: " + escapedForLog(range) + ')';
    return description;
}

// The IP address of `address` as bytes; empty for another family.
QByteArray addressBytes(const sockaddr *address)
{
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return QByteArray(reinterpret_cast<const char *>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return QByteArray(reinterpret_cast<const char *>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return {};
}

void freeHeldBody(void *body)
{
    delete static_cast<QByteArray *>(body);
}

// A response over `length` bytes of `body` from `offset`, sharing the body's bytes instead of copying them.
MHD_Response *bodyResponse(const QByteArray &body, quint64 offset, quint64 length)
{
    if (length == 0)
        return MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    auto *held = new QByteArray(body);
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        length, const_cast<char *>(held->constData() + offset), freeHeldBody, held);
    if (!response)
        delete held;
    return response;
}

MHD_Result queueResponse(MHD_Connection *connection, const KSTHTTPResponse &reply, const char *rangeHeader)
{
    int status = reply.status;
    QList<QPair<QByteArray, QByteArray>> headers = reply.httpHeaders;
    MHD_Response *response = nullptr;
    if (!reply.hasData) {
        response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
        const quint64 size = quint64(reply.body.size());
        const KSTHTTPByteRangeReply range =
            KSTHTTPByteRangeReply::forRangeHeader(rangeHeader ? QByteArrayView(rangeHeader) : QByteArrayView(), size);
        switch (range.kind) {
        case KSTHTTPByteRangeReply::Kind::WholeBody:
            response = bodyResponse(reply.body, 0, size);
            break;
        case KSTHTTPByteRangeReply::Kind::Partial:
            status = MHD_HTTP_PARTIAL_CONTENT;
            response = bodyResponse(reply.body, range.first, range.length());
            headers.append(qMakePair(QByteArray("Content-Range"),
                                     "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last)
                                         + '/' + QByteArray::number(size)));
            if (range.clamped)
                headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
            break;
        case KSTHTTPByteRangeReply::Kind::Unsatisfiable:
            status = MHD_HTTP_RANGE_NOT_SATISFIABLE;
            response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            headers = {{"Content-Range", "bytes */" + QByteArray::number(size)}};
            break;
        }
    }
    if (!response)
        return MHD_NO;
    for (const auto &[name, value] : headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(status), response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

struct KSTHLSServer::Private
{
    explicit Private(KSTHLSServer &server)
        : q(server)
    {
    }

    MHD_Result serve(MHD_Connection *connection, const char *method, RequestContext &request);

    static MHD_Result admitConnection(void *cls, const sockaddr *address, socklen_t length);
    static void *logRequestTarget(void *cls, const char *uri, MHD_Connection *connection);
    static void connectionChanged(void *cls, MHD_Connection *connection, void **socketContext,
                                  MHD_ConnectionNotificationCode code);
    static MHD_Result handleRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                    const char *version, const char *uploadData, size_t *uploadDataSize,
                                    void **requestContext);
    static void requestCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                                 MHD_RequestTerminationCode code);
    static void logLibraryMessage(void *cls, const char *format, va_list arguments);

    // Head deadlines: the watch thread shuts down the socket of a connection whose head is late, which makes
    // its connection thread close it. A context leaves the set (under watchMutex) before the library closes its
    // socket, so a shut-down descriptor is always the connection's own.
    void headArrived(MHD_Connection *connection);
    void awaitNextHead(MHD_Connection *connection);
    // Under watchMutex.
    void addConnectionLocked(ConnectionContext *context);
    void shutDownLocked(ConnectionContext *context);
    void setAwaitingFirstHeadLocked(ConnectionContext *context, bool awaiting);
    // A connection that has never had a reply before one kept alive after a reply; of those, one from the address
    // with the most awaiting a first request; the longest waiting first.
    ConnectionContext *longestWaitingLocked(const ConnectionContext *except) const;
    // Wakes the watch when it sleeps past `neededBy`.
    void wakeWatchLocked(Clock::time_point neededBy);
    void watchHeadDeadlines();
    void stopWatch();
    void logLibraryLine(const KSTLogRepeatLimiter::Line &line);

    KSTHLSServer &q;
    KSTMainThreadBridge bridge;
    KSTFifoGate gate;
    MHD_Daemon *daemon = nullptr; // main thread only
    quint16 port = 0;             // main thread only
    bool stopped = false;         // main thread only

    mutable std::mutex mutex; // guards the fields below
    KSTWeakDelegate<KSTHLSServerDataSource> dataSource;
    std::chrono::milliseconds dataWaitTimeout{std::chrono::seconds(120)};
    bool useNetworkServiceTypeVideo = false;
    QByteArray lastLibraryMessage;
    KSTLogRepeatLimiter libraryMessages{SweepInterval};

    std::mutex watchMutex; // guards the fields below; taken before `mutex` where both are held
    std::condition_variable watchChanged;
    std::set<ConnectionContext *> connections;
    std::size_t closingCount = 0;                  // of the connections
    std::map<QByteArray, unsigned> firstHeadWaits; // connections awaiting their first request head, by address
    int madeRoom = 0;                              // connections closed for new ones since the last sweep
    int refused = 0;                               // connections refused at the cap since the last sweep
    std::size_t mostConnections = 0;               // at once since memory was last given back
    std::optional<Clock::time_point> memoryTrimAt; // the last connection has closed after a busy spell
    std::optional<Clock::time_point> watchWakesAt = Clock::time_point::min(); // none: sleeps until woken
    bool watchStopping = false;
    std::thread watch; // main thread only
};

namespace {

ConnectionContext *contextOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionContext *>(info->socket_context) : nullptr;
}

} // namespace

void KSTHLSServer::Private::headArrived(MHD_Connection *connection)
{
    ConnectionContext *context = contextOf(connection);
    if (!context)
        return;
    std::lock_guard lock(watchMutex);
    context->headDeadline.reset();
    setAwaitingFirstHeadLocked(context, false);
}

void KSTHLSServer::Private::awaitNextHead(MHD_Connection *connection)
{
    ConnectionContext *context = contextOf(connection);
    if (!context)
        return;
    std::lock_guard lock(watchMutex);
    if (context->closing)
        return;
    context->waitingSince = Clock::now();
    context->headDeadline = context->waitingSince + NextHeadDeadline;
    context->replied = true;
    wakeWatchLocked(*context->headDeadline);
}

void KSTHLSServer::Private::addConnectionLocked(ConnectionContext *context)
{
    context->waitingSince = Clock::now();
    context->headDeadline = context->waitingSince + FirstHeadDeadline;
    connections.insert(context);
    mostConnections = std::max(mostConnections, connections.size());
    setAwaitingFirstHeadLocked(context, true);
    wakeWatchLocked(*context->headDeadline);
    if (connections.size() - closingCount <= ConnectionLimit)
        return;
    if (ConnectionContext *longest = longestWaitingLocked(context)) {
        shutDownLocked(longest);
        ++madeRoom;
        wakeWatchLocked(Clock::now() + SweepInterval);
    }
}

void KSTHLSServer::Private::shutDownLocked(ConnectionContext *context)
{
    context->headDeadline.reset();
    setAwaitingFirstHeadLocked(context, false);
    context->closing = true;
    ++closingCount;
    ::shutdown(context->socket, SHUT_RDWR);
}

void KSTHLSServer::Private::setAwaitingFirstHeadLocked(ConnectionContext *context, bool awaiting)
{
    if (context->awaitingFirstHead == awaiting)
        return;
    context->awaitingFirstHead = awaiting;
    if (awaiting)
        ++firstHeadWaits[context->address];
    else if (--firstHeadWaits[context->address] == 0)
        firstHeadWaits.erase(context->address);
}

ConnectionContext *KSTHLSServer::Private::longestWaitingLocked(const ConnectionContext *except) const
{
    const auto rank = [this](const ConnectionContext *context) {
        const int fromItsAddress = context->awaitingFirstHead ? int(firstHeadWaits.at(context->address)) : 0;
        return std::tuple(context->replied, -fromItsAddress, context->waitingSince);
    };
    ConnectionContext *longest = nullptr;
    for (ConnectionContext *context : connections) {
        if (context == except || !context->headDeadline)
            continue;
        if (!longest || rank(context) < rank(longest))
            longest = context;
    }
    return longest;
}

void KSTHLSServer::Private::wakeWatchLocked(Clock::time_point neededBy)
{
    if (!watchWakesAt || *watchWakesAt > neededBy)
        watchChanged.notify_all();
}

void KSTHLSServer::Private::watchHeadDeadlines()
{
    std::unique_lock lock(watchMutex);
    Clock::time_point nextSweep = Clock::now();
    while (!watchStopping) {
        const Clock::time_point now = Clock::now();
        if (now >= nextSweep) {
            // At most once a second however often it is woken, so a flood costs one pass and one line of each
            // kind a second.
            nextSweep = now + SweepInterval;
            int late = 0;
            for (ConnectionContext *context : connections) {
                if (context->headDeadline && *context->headDeadline <= now) {
                    shutDownLocked(context);
                    ++late;
                }
            }
            const int madeRoomNow = std::exchange(madeRoom, 0);
            const int refusedNow = std::exchange(refused, 0);
            // A connection made meanwhile cancels the trim; the next last close asks again.
            const bool trimNow = memoryTrimAt && *memoryTrimAt <= now && connections.empty();
            if (trimNow || !connections.empty())
                memoryTrimAt.reset();
            if (trimNow)
                mostConnections = 0;
            lock.unlock();
            if (late > 0)
                KST_LOG_INFO(KSTLogContextNetwork, &q, "Closed %d connection(s) whose request did not arrive in time",
                             late);
            if (madeRoomNow > 0)
                KST_LOG_INFO(KSTLogContextNetwork, &q,
                             "Closed %d connection(s) waiting longest for a request to make room for new ones",
                             madeRoomNow);
            if (refusedNow > 0)
                KST_LOG_INFO(KSTLogContextNetwork, &q,
                             "Refused %d connection(s) from the addresses holding the most waiting for a request",
                             refusedNow);
            if (trimNow)
                malloc_trim(0);
            std::vector<KSTLogRepeatLimiter::Line> due;
            {
                std::lock_guard messagesLock(mutex);
                due = libraryMessages.dueCounts(now);
            }
            for (const KSTLogRepeatLimiter::Line &line : due)
                logLibraryLine(line);
            lock.lock();
            continue;
        }
        std::optional<Clock::time_point> next;
        for (const ConnectionContext *context : connections)
            if (context->headDeadline && (!next || *context->headDeadline < *next))
                next = context->headDeadline;
        {
            std::lock_guard messagesLock(mutex);
            if (const std::optional<Clock::time_point> due = libraryMessages.nextDue(); due && (!next || *due < *next))
                next = due;
        }
        if (madeRoom > 0 || refused > 0)
            next = nextSweep;
        if (memoryTrimAt && (!next || *memoryTrimAt < *next))
            next = memoryTrimAt;
        watchWakesAt = next ? std::optional(std::max(*next, nextSweep)) : std::nullopt;
        if (watchWakesAt)
            watchChanged.wait_until(lock, *watchWakesAt);
        else
            watchChanged.wait(lock);
    }
}

void KSTHLSServer::Private::stopWatch()
{
    if (!watch.joinable())
        return;
    {
        std::lock_guard lock(watchMutex);
        watchStopping = true;
    }
    watchChanged.notify_all();
    watch.join();
}

MHD_Result KSTHLSServer::Private::admitConnection(void *cls, const sockaddr *address, socklen_t)
{
    auto *self = static_cast<Private *>(cls);
    std::lock_guard lock(self->watchMutex);
    if (self->connections.size() - self->closingCount < ConnectionLimit)
        return MHD_YES;
    const auto own = self->firstHeadWaits.find(addressBytes(address));
    if (own == self->firstHeadWaits.end())
        return MHD_YES;
    unsigned most = 0;
    for (const auto &[other, count] : self->firstHeadWaits)
        most = std::max(most, count);
    if (own->second + 1 < most)
        return MHD_YES;
    ++self->refused;
    self->wakeWatchLocked(Clock::now() + SweepInterval);
    return MHD_NO;
}

void *KSTHLSServer::Private::logRequestTarget(void *, const char *uri, MHD_Connection *)
{
    try {
        return new RequestContext(uri);
    } catch (...) {
        return nullptr;
    }
}

void KSTHLSServer::Private::connectionChanged(void *cls, MHD_Connection *connection, void **socketContext,
                                              MHD_ConnectionNotificationCode code)
{
    auto *self = static_cast<Private *>(cls);
    try {
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto *context = static_cast<ConnectionContext *>(*socketContext);
            if (context) {
                std::lock_guard lock(self->watchMutex);
                self->setAwaitingFirstHeadLocked(context, false);
                if (self->connections.erase(context) > 0 && context->closing)
                    --self->closingCount;
                if (self->connections.empty() && self->mostConnections > BusySpellConnections) {
                    self->memoryTrimAt = Clock::now() + SweepInterval;
                    self->wakeWatchLocked(*self->memoryTrimAt);
                }
            }
            delete context;
            *socketContext = nullptr;
            return;
        }
        bool markAsVideo = false;
        {
            std::lock_guard lock(self->mutex);
            markAsVideo = self->useNetworkServiceTypeVideo;
        }
        if (markAsVideo) {
            const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (!info || !KSTHLSServer::setIPTypeOfService(info->connect_fd, VideoTypeOfService))
                KST_LOG_WARN(KSTLogContextNetwork, &self->q, "Failed to set IP TOS bits on socket");
        }
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto context = std::make_unique<ConnectionContext>();
        context->socket = info ? info->connect_fd : -1;
        const MHD_ConnectionInfo *client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        context->address = addressBytes(client ? client->client_addr : nullptr);
        {
            std::lock_guard lock(self->mutex);
            context->dataSource = self->dataSource;
        }
        if (context->socket >= 0) {
            std::lock_guard lock(self->watchMutex);
            self->addConnectionLocked(context.get());
        }
        *socketContext = context.release();
    } catch (...) {
        // A connection without context is served as one without data source.
    }
}

MHD_Result KSTHLSServer::Private::handleRequest(void *cls, MHD_Connection *connection, const char *url,
                                                const char *method, const char *, const char *, size_t *uploadDataSize,
                                                void **requestContext)
{
    auto *self = static_cast<Private *>(cls);
    try {
        auto *request = static_cast<RequestContext *>(*requestContext);
        if (!request) {
            request = new RequestContext(url);
            *requestContext = request;
        }
        // Replying on the first call, before the library has read the whole request, makes it close the
        // connection after every reply; keep-alive needs the reply on the second call.
        if (!request->headersSeen) {
            request->headersSeen = true;
            self->headArrived(connection);
            return MHD_YES;
        }
        if (*uploadDataSize != 0) { // a request body is read and dropped
            *uploadDataSize = 0;
            return MHD_YES;
        }
        return self->serve(connection, method ? method : "", *request);
    } catch (...) {
        return MHD_NO;
    }
}

MHD_Result KSTHLSServer::Private::serve(MHD_Connection *connection, const char *method, RequestContext &request)
{
    const char *range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
    request.description = requestDescription(method, request.target, range);
    KST_LOG_DEBUG(KSTLogContextNetwork, &q, "Received request: %s", request.description.constData());
    request.stopwatch.emplace();
    request.stopwatch->start();

    KSTWeakDelegate<KSTHLSServerDataSource> requestDataSource;
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
        if (const auto *context = static_cast<const ConnectionContext *>(info->socket_context))
            requestDataSource = context->dataSource;
    }
    std::chrono::milliseconds timeout;
    {
        std::lock_guard lock(mutex);
        timeout = dataWaitTimeout;
    }

    KSTHTTPResponse reply;
    {
        KSTFifoGate::Passage passage(gate);
        try {
            KSTHLSServerConnection builder(requestDataSource, bridge, timeout);
            reply = builder.responseForRequest(method, request.target);
        } catch (const KSTBridgeCancelled &) {
            return MHD_NO; // stopping: the connection closes without a reply
        } catch (...) {
            reply = KSTHTTPResponse::statusOnly(500);
        }
    }
    return queueResponse(connection, reply, range);
}

void KSTHLSServer::Private::requestCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                                             MHD_RequestTerminationCode code)
{
    auto *self = static_cast<Private *>(cls);
    auto *request = static_cast<RequestContext *>(*requestContext);
    *requestContext = nullptr;
    try {
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            self->awaitNextHead(connection);
        if (request && request->stopwatch && code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            request->stopwatch->stop();
            KST_LOG_DEBUG(KSTLogContextNetwork, &self->q, "Replied to request: %s in %0.3fs",
                          request->description.constData(), request->stopwatch->elapsedSeconds());
        }
    } catch (...) {
    }
    delete request;
}

void KSTHLSServer::Private::logLibraryMessage(void *cls, const char *format, va_list arguments)
{
    auto *self = static_cast<Private *>(cls);
    try {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        const QByteArray message = QByteArray(text).trimmed();
        // A flood of refused connections repeats a message hundreds of times a second: each kind (its format) is
        // logged once a second, the watch logs the count of the others.
        std::optional<KSTLogRepeatLimiter::Line> line;
        {
            std::lock_guard lock(self->mutex);
            self->lastLibraryMessage = message;
            line = self->libraryMessages.admit(QByteArray(format), message, Clock::now());
        }
        if (line) {
            self->logLibraryLine(*line);
        } else {
            std::lock_guard lock(self->watchMutex);
            self->wakeWatchLocked(Clock::now() + SweepInterval);
        }
    } catch (...) {
    }
}

void KSTHLSServer::Private::logLibraryLine(const KSTLogRepeatLimiter::Line &line)
{
    if (line.heldBack > 0)
        KST_LOG_WARN(KSTLogContextNetwork, &q, "HTTP server: %s (and %d more like it in the last second)",
                     escapedForLog(line.text).constData(), line.heldBack);
    else
        KST_LOG_WARN(KSTLogContextNetwork, &q, "HTTP server: %s", escapedForLog(line.text).constData());
}

KSTHLSServer::KSTHLSServer()
    : d(std::make_unique<Private>(*this))
{
}

KSTHLSServer::~KSTHLSServer()
{
    stop();
}

void KSTHLSServer::setDataSource(KSTHLSServerDataSource *dataSource)
{
    std::lock_guard lock(d->mutex);
    d->dataSource.reset(dataSource);
}

KSTHLSServerDataSource *KSTHLSServer::dataSource() const
{
    std::lock_guard lock(d->mutex);
    return d->dataSource.get();
}

void KSTHLSServer::setDataWaitTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock(d->mutex);
    d->dataWaitTimeout = timeout;
}

void KSTHLSServer::setUsesNetworkServiceTypeVideo(bool use)
{
    std::lock_guard lock(d->mutex);
    d->useNetworkServiceTypeVideo = use;
}

bool KSTHLSServer::start(KSTError *error, const QHostAddress &address, quint16 port)
{
    KST_ASSERT(!d->daemon && !d->stopped, "An HLS server starts once", false);
    static std::once_flag arenasCapped;
    std::call_once(arenasCapped, [] { mallopt(M_ARENA_MAX, MemoryArenas); });
    sockaddr_storage storage{};
    const sockaddr *listenAddress = nullptr;
    // poll, not select: select cannot watch a descriptor at or above FD_SETSIZE, which a busy process reaches.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        listenAddress = reinterpret_cast<const sockaddr *>(v4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, &bytes, sizeof bytes);
        listenAddress = reinterpret_cast<const sockaddr *>(v6);
        flags |= MHD_USE_IPv6;
    }
    const auto startDaemon = [&](unsigned daemonFlags) {
        errno = 0;
        return MHD_start_daemon(
            // The logger goes first: the library prints whatever it says before it to stderr, and warns.
            daemonFlags, port, &Private::admitConnection, d.get(), &Private::handleRequest, d.get(),
            MHD_OPTION_EXTERNAL_LOGGER, &Private::logLibraryMessage, d.get(), MHD_OPTION_CONNECTION_TIMEOUT,
            ConnectionTimeoutSeconds, MHD_OPTION_PER_IP_CONNECTION_LIMIT, ConnectionsPerAddress,
            MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit + ClosingRoom, MHD_OPTION_URI_LOG_CALLBACK,
            &Private::logRequestTarget, d.get(), MHD_OPTION_NOTIFY_CONNECTION, &Private::connectionChanged, d.get(),
            MHD_OPTION_NOTIFY_COMPLETED, &Private::requestCompleted, d.get(), MHD_OPTION_SOCK_ADDR, listenAddress,
            MHD_OPTION_END);
    };
    if (listenAddress) {
        d->daemon = startDaemon(flags);
    } else {
        // Every interface, IPv6 too where the system has it.
        d->daemon = startDaemon(flags | MHD_USE_DUAL_STACK);
        if (!d->daemon)
            d->daemon = startDaemon(flags);
    }
    if (!d->daemon) {
        const int code = errno != 0 ? errno : EADDRNOTAVAIL;
        QByteArray message;
        {
            std::lock_guard lock(d->mutex);
            message = d->lastLibraryMessage;
        }
        if (error)
            *error = KSTError::posix(code, message.isEmpty() ? QString() : QString::fromUtf8(message));
        return false;
    }
    const MHD_DaemonInfo *info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_BIND_PORT);
    d->port = info ? info->port : port;
    d->watch = std::thread([this] { d->watchHeadDeadlines(); });
    return true;
}

bool KSTHLSServer::isRunning() const
{
    return d->daemon != nullptr;
}

quint16 KSTHLSServer::listeningPort() const
{
    return d->daemon ? d->port : 0;
}

void KSTHLSServer::cancelPendingRequests()
{
    d->bridge.cancel();
}

void KSTHLSServer::stop()
{
    d->stopped = true;
    cancelPendingRequests();
    d->stopWatch();
    if (d->daemon) {
        MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
    }
}

bool KSTHLSServer::setIPTypeOfService(int socketDescriptor, int typeOfService)
{
    return setsockopt(socketDescriptor, IPPROTO_IP, IP_TOS, &typeOfService, sizeof typeOfService) == 0;
}
