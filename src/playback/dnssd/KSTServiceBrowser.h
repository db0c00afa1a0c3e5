#pragma once

#include "playback/dnssd/KSTServiceBrowserDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>
#include <QString>

// Browses one DNS-SD service type and reports services as they come and go. Made by the installed
// `KSTServiceDiscovery`.
//
// Threads: main thread only; the delegate is held weakly and called on the main thread, never from inside
// searchForServicesOfType() or stop(). An owner that drops the browser inside a delegate call releases it with
// deleteLater.
class KSTServiceBrowser : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    void setDelegate(KSTServiceBrowserDelegate *delegate) { m_delegate.reset(delegate); }
    KSTServiceBrowserDelegate *delegate() const { return m_delegate.get(); }

    // Starts browsing `type` (for instance "_airplay._tcp."); an empty domain stands for the default domains.
    // A search already running is stopped first.
    virtual void searchForServicesOfType(const QString &type, const QString &domain = {}) = 0;
    // Ends the search; the delegate hears `serviceBrowserDidStopSearch` unless none ran.
    virtual void stop() = 0;

private:
    KSTWeakDelegate<KSTServiceBrowserDelegate> m_delegate;
};
