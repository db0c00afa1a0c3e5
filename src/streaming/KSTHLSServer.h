#pragma once

// The embedded HTTP server that offers one movie as an HLS presentation (see HLSRoute.h for its URLs).
//
// Each connection has a thread of its own (libmicrohttpd). Routing and reply building pass a first-come,
// first-served gate, so the server builds one reply at a time across all its connections and its data source
// never sees two requests at once; sending a body happens outside the gate. Each request asks the data source
// in one main-thread turn while the connection thread waits; any wait, for a playlist or for data, ends after
// dataWaitTimeout (503).
//
// Threads: construct, start, cancel, stop and destroy on the main thread. Nothing on the main thread ever
// waits for a connection thread while one of them may be waiting for the main thread: stop() first releases
// every waiting request (its connection closes without a reply), and only then ends the connection threads.
// Single use: a stopped server does not start again.
//
// Slow or many clients: the library polls (no select() limit on descriptors) and accepts at most 128 connections
// from one address (one refused is closed at once). Past 512 in all, a new connection closes the one that has
// waited longest for a request head (one never answered before one kept alive; of those, one from the address
// with the most waiting), so that many addresses cannot lock a receiver out; one from an address that already
// holds about as many never answered as that address is refused instead. A connection whose request head has not
// arrived 10 s after it was accepted (30 s after its previous reply) is closed, however slowly it trickles in. A
// watch thread keeps these deadlines, logs what it closed or refused once a second, and gives the memory freed by
// a busy spell's connection threads back to the system once the last connection has closed; each kind of library
// message is logged at most once a second, with its count.
//
// Known limits: any host that reaches the port can read the movie (receivers need no credentials; the bounds
// on every number of the URL space limit the abuse). An i-frame segment over the 57344 bytes its playlist
// names is served whole, but a client that honours the byte range cuts it. A reply to a byte range that ends
// past the body closes its connection, since a client that expects the full length otherwise waits for more.

#include "streaming/KSTHLSServerDataSource.h"
#include "util/KSTError.h"

#include <QHostAddress>

#include <chrono>
#include <memory>

class KSTHLSServer final
{
public:
    // Sets the IP type-of-service byte of a socket (the network's "video" class is 0x16). Linux keeps the two
    // ECN bits to itself: reading it back gives the DSCP bits only. False when the system refuses.
    static bool setIPTypeOfService(int socketDescriptor, int typeOfService);

    KSTHLSServer();
    ~KSTHLSServer(); // stop()
    KSTHLSServer(const KSTHLSServer &) = delete;
    KSTHLSServer &operator=(const KSTHLSServer &) = delete;

    // Held weakly (a data source is a QObject). Each connection keeps the data source that was set when it was
    // accepted.
    void setDataSource(KSTHLSServerDataSource *dataSource);
    KSTHLSServerDataSource *dataSource() const;

    // How long a request waits for the main thread's answer (a playlist, segment or subtitle data) before it is
    // answered 503.
    void setDataWaitTimeout(std::chrono::milliseconds timeout);
    // Whether every connection accepted from now on gets the IP type of service of video (0x16). Off when made.
    void setUsesNetworkServiceTypeVideo(bool use);

    // Listens on `address` (none: every interface) and `port` (0: chosen by the system). False with `error`
    // set when the server cannot listen.
    bool start(KSTError *error = nullptr, const QHostAddress &address = QHostAddress(), quint16 port = 0);
    bool isRunning() const;
    // The port listened on; 0 when not running.
    quint16 listeningPort() const;

    // Wakes every request waiting for the data source as "data source released"; later ones do not wait.
    // The first step of shutting down; the owner then ends what the data source waits on, then calls stop().
    void cancelPendingRequests();
    // cancelPendingRequests(), then closes every connection and ends their threads.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
