#include "playback/dnssd/KSTAvahiBackend.h"

#include "playback/dnssd/KSTDNSSDCore.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"

#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

#include <chrono>

namespace {

// How long to wait before trying again when no client could be made at all (no system bus, for instance).
constexpr std::chrono::seconds RetryInterval{5};

QHostAddress hostAddress(const AvahiAddress &address, AvahiIfIndex interface)
{
    char text[AVAHI_ADDRESS_STR_MAX];
    QHostAddress result(QString::fromLatin1(avahi_address_snprint(text, sizeof text, &address)));
    if (result.protocol() == QAbstractSocket::IPv6Protocol && result.isLinkLocal())
        result.setScopeId(QString::number(interface));
    return result;
}

KSTDNSSDBackend::Instance instanceOf(AvahiIfIndex interface, AvahiProtocol protocol)
{
    return {interface == AVAHI_IF_UNSPEC ? KSTDNSSDBackend::Instance::Unspecified : int(interface),
            protocol == AVAHI_PROTO_UNSPEC ? KSTDNSSDBackend::Instance::Unspecified : int(protocol)};
}

} // namespace

KSTAvahiBackend::KSTAvahiBackend()
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &KSTAvahiBackend::connectToDaemon);
    connectToDaemon();
}

KSTAvahiBackend::~KSTAvahiBackend()
{
    for (auto *requests : {&m_browses, &m_resolutions, &m_txtQueries}) {
        for (auto &[id, request] : *requests)
            freeAvahiObjects(*request);
    }
    if (m_client)
        avahi_client_free(m_client);
}

QString KSTAvahiBackend::errorDomain() const
{
    return QStringLiteral("Avahi");
}

void KSTAvahiBackend::startBrowsing(quint64 id, const QString &type, const QString &domain)
{
    auto request = std::make_unique<Request>();
    request->backend = this;
    request->id = id;
    request->type = KSTDNSSDServiceKey::withoutFinalDot(type).toUtf8();
    request->domain = KSTDNSSDServiceKey::withoutFinalDot(domain).toUtf8();
    Request &made = *request;
    m_browses[id] = std::move(request);
    if (isConnected())
        makeBrowser(made);
}

void KSTAvahiBackend::stopBrowsing(quint64 id)
{
    const auto request = m_browses.find(id);
    if (request == m_browses.end())
        return;
    freeAvahiObjects(*request->second);
    m_browses.erase(request);
}

QList<KSTDNSSDBackend::Instance> KSTAvahiBackend::instancesOfUnannouncedService() const
{
    return {instanceOf(AVAHI_IF_UNSPEC, AVAHI_PROTO_INET), instanceOf(AVAHI_IF_UNSPEC, AVAHI_PROTO_INET6)};
}

int KSTAvahiBackend::startResolving(quint64 id, const KSTDNSSDServiceKey &key, const Instance &instance)
{
    if (!isConnected())
        return AVAHI_ERR_NO_DAEMON;
    auto request = std::make_unique<Request>();
    request->backend = this;
    request->id = id;
    const QByteArray name = key.name().toUtf8();
    const QByteArray type = KSTDNSSDServiceKey::withoutFinalDot(key.type()).toUtf8();
    const QByteArray domain = KSTDNSSDServiceKey::withoutFinalDot(key.domain()).toUtf8();
    // The address asked for is of the announcement's own protocol. Avahi's resolver reports one address only, and
    // with either family allowed it is whichever record came first: by default an IPv4 link also carries the
    // host's AAAA records, so an IPv4 announcement could resolve to a link-local IPv6 address. Receivers that
    // announce over both protocols are resolved once per protocol and so give both families.
    const AvahiProtocol protocol = instance.protocol == Instance::Unspecified ? AVAHI_PROTO_UNSPEC : instance.protocol;
    request->resolver = avahi_service_resolver_new(
        m_client, instance.interfaceIndex == Instance::Unspecified ? AVAHI_IF_UNSPEC : instance.interfaceIndex,
        protocol, name.constData(), type.constData(), domain.constData(), protocol, AvahiLookupFlags(0),
        resolveCallback, request.get());
    if (!request->resolver)
        return avahi_client_errno(m_client);
    m_resolutions[id] = std::move(request);
    return 0;
}

void KSTAvahiBackend::stopResolving(quint64 id)
{
    const auto request = m_resolutions.find(id);
    if (request == m_resolutions.end())
        return;
    freeAvahiObjects(*request->second);
    m_resolutions.erase(request);
}

void KSTAvahiBackend::startQueryingTXTRecord(quint64 id, const KSTDNSSDServiceKey &key)
{
    char fullName[AVAHI_DOMAIN_NAME_MAX];
    const QByteArray name = key.name().toUtf8();
    const QByteArray type = KSTDNSSDServiceKey::withoutFinalDot(key.type()).toUtf8();
    const QByteArray domain = KSTDNSSDServiceKey::withoutFinalDot(key.domain()).toUtf8();
    if (const int error = avahi_service_name_join(fullName, sizeof fullName, name.constData(), type.constData(),
                                                  domain.constData())) {
        // A name DNS cannot carry never has a TXT record to report.
        KST_LOG_WARN(KSTLogContextNetwork, this, "Cannot query the TXT record of %s: %s", name.constData(),
                     avahi_strerror(error));
        return;
    }
    auto request = std::make_unique<Request>();
    request->backend = this;
    request->id = id;
    request->recordName = fullName;
    Request &made = *request;
    m_txtQueries[id] = std::move(request);
    if (isConnected())
        makeRecordBrowser(made);
}

void KSTAvahiBackend::stopQueryingTXTRecord(quint64 id)
{
    const auto request = m_txtQueries.find(id);
    if (request == m_txtQueries.end())
        return;
    freeAvahiObjects(*request->second);
    m_txtQueries.erase(request);
}

void KSTAvahiBackend::clientCallback(AvahiClient *client, AvahiClientState state, void *userdata)
{
    static_cast<KSTAvahiBackend *>(userdata)->clientStateChanged(client, state);
}

void KSTAvahiBackend::browseCallback(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                                     AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                     AvahiLookupResultFlags, void *userdata)
{
    const Request &request = *static_cast<Request *>(userdata);
    KSTDNSSDCore *core = request.backend->core();
    switch (event) {
    case AVAHI_BROWSER_NEW:
        core->browseDidFindInstance(
            request.id, KSTDNSSDServiceKey(QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain)),
            instanceOf(interface, protocol));
        break;
    case AVAHI_BROWSER_REMOVE:
        core->browseDidRemoveInstance(
            request.id, KSTDNSSDServiceKey(QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain)),
            instanceOf(interface, protocol));
        break;
    case AVAHI_BROWSER_FAILURE: {
        const int error = avahi_client_errno(request.backend->m_client);
        // A lost daemon is handled for every request at once by the client's state change.
        if (error != AVAHI_ERR_DISCONNECTED)
            core->browseDidFail(request.id, error);
        break;
    }
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
        break;
    }
}

void KSTAvahiBackend::resolveCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol,
                                      AvahiResolverEvent event, const char *, const char *, const char *,
                                      const char *hostName, const AvahiAddress *address, uint16_t port,
                                      AvahiStringList *, AvahiLookupResultFlags, void *userdata)
{
    const Request &request = *static_cast<Request *>(userdata);
    KSTDNSSDCore *core = request.backend->core();
    if (event == AVAHI_RESOLVER_FOUND) {
        core->resolveDidFindAddress(request.id, QString::fromUtf8(hostName), port,
                                    address ? hostAddress(*address, interface) : QHostAddress());
        return;
    }
    const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
    if (error != AVAHI_ERR_DISCONNECTED)
        core->resolveDidFail(request.id, error, error == AVAHI_ERR_TIMEOUT);
}

void KSTAvahiBackend::recordCallback(AvahiRecordBrowser *, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                                     const char *, uint16_t, uint16_t, const void *rdata, size_t size,
                                     AvahiLookupResultFlags, void *userdata)
{
    // Removals are not reported: a record goes with its service, and a changed one comes as a new record.
    if (event != AVAHI_BROWSER_NEW)
        return;
    const Request &request = *static_cast<Request *>(userdata);
    request.backend->core()->txtQueryDidFindRecord(request.id,
                                                   QByteArray(static_cast<const char *>(rdata), qsizetype(size)));
}

void KSTAvahiBackend::connectToDaemon()
{
    int error = 0;
    // The state callback may run before avahi_client_new() returns; it takes the client from its argument.
    AvahiClient *client = avahi_client_new(m_poll.api(), AVAHI_CLIENT_NO_FAIL, clientCallback, this, &error);
    if (!client) {
        // The callback may have seen the client before avahi_client_new() freed it again.
        m_client = nullptr;
        KST_LOG_WARN(KSTLogContextNetwork, this, "Cannot reach the Avahi daemon: %s", avahi_strerror(error));
        m_daemonAway = true;
        m_retry.start(RetryInterval);
        return;
    }
    m_client = client;
}

bool KSTAvahiBackend::isConnected() const
{
    return m_client && avahi_client_get_state(m_client) != AVAHI_CLIENT_CONNECTING
        && avahi_client_get_state(m_client) != AVAHI_CLIENT_FAILURE;
}

void KSTAvahiBackend::clientStateChanged(AvahiClient *client, AvahiClientState state)
{
    m_client = client;
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        for (auto &[id, request] : m_browses) {
            if (!request->browser)
                makeBrowser(*request);
        }
        for (auto &[id, request] : m_txtQueries) {
            if (!request->recordBrowser)
                makeRecordBrowser(*request);
        }
        if (std::exchange(m_daemonAway, false)) {
            KST_LOG_INFO(KSTLogContextNetwork, this, "The Avahi daemon is available again");
            core()->daemonDidConnect();
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!std::exchange(m_daemonAway, true))
            KST_LOG_WARN(KSTLogContextNetwork, this, "Waiting for the Avahi daemon to start");
        break;
    case AVAHI_CLIENT_FAILURE:
        KST_LOG_WARN(KSTLogContextNetwork, this, "Lost the Avahi daemon: %s",
                     avahi_strerror(avahi_client_errno(client)));
        // Not inside the client's own callback: the client is freed there.
        KSTMainThread::post(this, [this] { recover(); });
        break;
    }
}

void KSTAvahiBackend::recover()
{
    if (!m_client || avahi_client_get_state(m_client) != AVAHI_CLIENT_FAILURE)
        return;
    m_daemonAway = true;
    // The core stops its resolutions through stopResolving(), which frees their resolvers.
    core()->daemonDidDisconnect();
    for (auto *requests : {&m_browses, &m_resolutions, &m_txtQueries}) {
        for (auto &[id, request] : *requests)
            freeAvahiObjects(*request);
    }
    m_resolutions.clear();
    avahi_client_free(std::exchange(m_client, nullptr));
    connectToDaemon();
}

void KSTAvahiBackend::makeBrowser(Request &request)
{
    request.browser = avahi_service_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, request.type.constData(),
                                                request.domain.isEmpty() ? nullptr : request.domain.constData(),
                                                AvahiLookupFlags(0), browseCallback, &request);
    if (!request.browser) {
        const int error = avahi_client_errno(m_client);
        KSTMainThread::post(this, [this, id = request.id, error] { core()->browseDidFail(id, error); });
    }
}

void KSTAvahiBackend::makeRecordBrowser(Request &request)
{
    request.recordBrowser =
        avahi_record_browser_new(m_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, request.recordName.constData(),
                                 AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0), recordCallback, &request);
    if (!request.recordBrowser)
        KST_LOG_WARN(KSTLogContextNetwork, this, "Cannot query the TXT record of %s: %s",
                     request.recordName.constData(), avahi_strerror(avahi_client_errno(m_client)));
}

void KSTAvahiBackend::freeAvahiObjects(Request &request)
{
    if (request.browser)
        avahi_service_browser_free(std::exchange(request.browser, nullptr));
    if (request.resolver)
        avahi_service_resolver_free(std::exchange(request.resolver, nullptr));
    if (request.recordBrowser)
        avahi_record_browser_free(std::exchange(request.recordBrowser, nullptr));
}
