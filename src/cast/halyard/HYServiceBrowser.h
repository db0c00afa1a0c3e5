#pragma once

#include "cast/halyard/HYNetService.h"
#include "cast/halyard/HYServiceBrowserDelegate.h"
#include "util/KSTWeakDelegate.h"

#include <QObject>
#include <QString>

#include <memory>

// The DNS-SD browsing the scanner needs: browse one type in the default domains, and make a service known by
// name only (found by SSDP), to be resolved later. The package leaves DNS-SD to its user, who supplies one.
//
// Threads: main thread only. The delegate is held weakly.
class HYServiceBrowser : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The delegate must be a QObject.
    void setDelegate(HYServiceBrowserDelegate *delegate) { m_delegate.reset(delegate); }
    HYServiceBrowserDelegate *delegate() const { return m_delegate.get(); }

    // Starts browsing `type`; an empty domain stands for the default domains. A running search stops first.
    virtual void searchForServicesOfType(const QString &type, const QString &domain) = 0;
    virtual void stop() = 0;
    // A service of that identity, not yet resolved; it equals a browsed one of the same name, type and domain.
    virtual std::unique_ptr<HYNetService> serviceWithName(const QString &name, const QString &type,
                                                          const QString &domain) = 0;

private:
    KSTWeakDelegate<HYServiceBrowserDelegate> m_delegate;
};
