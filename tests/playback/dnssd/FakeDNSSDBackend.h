#pragma once

#include "playback/dnssd/KSTDNSSDBackend.h"

#include <QList>
#include <QString>

// A daemon the test plays: requests are recorded, and the test reports back through the core's functions.
class FakeDNSSDBackend final : public KSTDNSSDBackend
{
public:
    struct Request
    {
        quint64 id = 0;
        // Browses: the type and domain; resolutions and TXT queries: the service.
        QString type = {};
        QString domain = {};
        std::optional<KSTDNSSDServiceKey> key = std::nullopt;
        Instance instance = {};
        bool running = true;
    };

    QList<Request> browses;
    QList<Request> resolutions;
    QList<Request> txtQueries;
    // The code startResolving() answers; 0 starts the resolver.
    int resolveStartError = 0;

    QString errorDomain() const override { return QStringLiteral("Fake"); }
    void startBrowsing(quint64 id, const QString &type, const QString &domain) override
    {
        browses.append({id, type, domain});
    }
    void stopBrowsing(quint64 id) override { end(browses, id); }
    int startResolving(quint64 id, const KSTDNSSDServiceKey &key, const Instance &instance) override
    {
        if (resolveStartError == 0)
            resolutions.append({id, {}, {}, key, instance});
        return resolveStartError;
    }
    void stopResolving(quint64 id) override { end(resolutions, id); }
    void startQueryingTXTRecord(quint64 id, const KSTDNSSDServiceKey &key) override
    {
        txtQueries.append({id, {}, {}, key});
    }
    void stopQueryingTXTRecord(quint64 id) override { end(txtQueries, id); }

    static QList<Request> running(const QList<Request> &requests)
    {
        QList<Request> result;
        for (const Request &request : requests) {
            if (request.running)
                result.append(request);
        }
        return result;
    }

private:
    static void end(QList<Request> &requests, quint64 id)
    {
        for (Request &request : requests) {
            if (request.id == id)
                request.running = false;
        }
    }
};
