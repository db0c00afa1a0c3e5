#pragma once

#include "playback/dnssd/KSTAvahiPoll.h"
#include "playback/dnssd/KSTDNSSDBackend.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <QObject>
#include <QTimer>

#include <memory>
#include <unordered_map>

// The Avahi glue of the discovery core: one avahi-client on our own poll, made with AVAHI_CLIENT_NO_FAIL so that
// it waits for a daemon that is not there yet. Browsers (any interface and protocol), resolvers and TXT record
// browsers carry the core's requests. When the daemon goes away (AVAHI_ERR_DISCONNECTED) everything Avahi made is
// freed, the core is told, and a new client browses again once a daemon answers. Failure codes are Avahi's
// (negative), in the domain "Avahi".
//
// Owned by its core. Threads: main thread only.
class KSTAvahiBackend final : public QObject, public KSTDNSSDBackend
{
public:
    KSTAvahiBackend();
    ~KSTAvahiBackend() override;

    QString errorDomain() const override;
    void startBrowsing(quint64 id, const QString &type, const QString &domain) override;
    void stopBrowsing(quint64 id) override;
    // One resolver per protocol, each asking for addresses of its own family, so that both families can come.
    QList<Instance> instancesOfUnannouncedService() const override;
    int startResolving(quint64 id, const KSTDNSSDServiceKey &key, const Instance &instance) override;
    void stopResolving(quint64 id) override;
    void startQueryingTXTRecord(quint64 id, const KSTDNSSDServiceKey &key) override;
    void stopQueryingTXTRecord(quint64 id) override;

private:
    // One request of the core; its address is the userdata of the Avahi object made for it.
    struct Request
    {
        KSTAvahiBackend *backend = nullptr;
        quint64 id = 0;
        QByteArray type;
        QByteArray domain;
        // For TXT queries: the service's full DNS name.
        QByteArray recordName;
        AvahiServiceBrowser *browser = nullptr;
        AvahiServiceResolver *resolver = nullptr;
        AvahiRecordBrowser *recordBrowser = nullptr;
    };

    static void clientCallback(AvahiClient *client, AvahiClientState state, void *userdata);
    static void browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                               AvahiLookupResultFlags, void *userdata);
    static void resolveCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol,
                                AvahiResolverEvent event, const char *, const char *, const char *,
                                const char *hostName, const AvahiAddress *address, uint16_t port, AvahiStringList *,
                                AvahiLookupResultFlags, void *userdata);
    static void recordCallback(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char *,
                               uint16_t, uint16_t, const void *rdata, size_t size, AvahiLookupResultFlags,
                               void *userdata);

    void connectToDaemon();
    bool isConnected() const;
    void clientStateChanged(AvahiClient *client, AvahiClientState state);
    // Frees the failed client and what it made, tells the core, and connects again.
    void recover();
    void makeBrowser(Request &request);
    void makeRecordBrowser(Request &request);
    void freeAvahiObjects(Request &request);

    KSTAvahiPoll m_poll;
    AvahiClient *m_client = nullptr;
    // Set while the daemon is missing or lost, so that its coming back is announced.
    bool m_daemonAway = false;
    QTimer m_retry;
    std::unordered_map<quint64, std::unique_ptr<Request>> m_browses;
    std::unordered_map<quint64, std::unique_ptr<Request>> m_resolutions;
    std::unordered_map<quint64, std::unique_ptr<Request>> m_txtQueries;
};
