#pragma once

#include "app/KSTBusInterface.h"
#include "app/KSTBusObject.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

// One Kestro per desktop session: the first process owns "com.norva.kestro" on the session bus and exports
// org.freedesktop.Application on /com/norva/kestro; a later `kestro` hands its items, its request to be shown,
// or a Dock action to the owner and exits. Requests arrive as signals on the main thread; forwarded URIs other
// than absolute file URLs and http(s) URLs with a host are dropped with a warning.
//
// Threads: main thread only. The owner keeps one object for the whole process (made by main); the forwarding
// side is the static calls, which wait for the owner's answer (at most ForwardTimeout) before any window exists.
class KSTSingleInstance final : public QObject, public KSTBusInterface
{
    Q_OBJECT

public:
    static inline const QString ServiceName = QStringLiteral("com.norva.kestro");
    static inline const QString ObjectPath = QStringLiteral("/com/norva/kestro");
    static inline const QString InterfaceName = QStringLiteral("org.freedesktop.Application");
    static constexpr int ForwardTimeout = 5000; // ms

    enum class Outcome {
        Owner,     // this process owns the name and serves requests
        Forwarded, // the owner took the request: exit
        NoBus,     // no session bus, or the name could not be had: run alone
    };

    explicit KSTSingleInstance(QDBusConnection bus, QObject *parent = nullptr);

    // Owns the name or hands the items (none: the request to be shown) to the owner; tries once more to own it
    // when the owner vanished meanwhile. Serves requests from now on when it answers Owner.
    Outcome claimOrForward(const QList<QUrl> &urls);
    // Gives the name up (a copy started now owns it) and takes it back; the owner only. False when the name
    // could not be had again.
    void releaseName();
    bool reclaimName();
    // The actions ActivateAction takes; any other name is answered with org.freedesktop.DBus.Error.InvalidArgs.
    void setActionNames(const QStringList &names) { m_actionNames = names; }
    // Hands a Dock action to the owner; starts nothing when there is none. False, with the reason in `error`, when
    // there is no session bus, no Kestro runs or it refused the name.
    static bool forwardAction(QDBusConnection bus, const QString &name, QString *error = nullptr);

    // The command line's items as URLs: http, https and file URLs as they are, anything else a path made
    // absolute against the current folder.
    static QList<QUrl> urlsFromArguments(const QStringList &arguments);
    // What a forwarded URI may be: an absolute file URL or an http(s) URL with a host; empty otherwise.
    static QUrl acceptedURI(const QString &uri);

    // The object on ObjectPath, serving org.freedesktop.Application (this) and the interfaces added to it.
    KSTBusObject &busObject() { return m_busObject; }

    // KSTBusInterface: Activate(a{sv}), Open(as, a{sv}) and ActivateAction(s, av, a{sv}).
    QString interfaceName() const override { return InterfaceName; }
    QString introspection() const override;
    bool call(const QDBusMessage &message, const QDBusConnection &connection) override;

signals:
    void activateRequested();
    void openRequested(const QList<QUrl> &urls);
    void actionRequested(const QString &name);

private:
    bool registerOwner();
    static QVariantMap platformData();

    void activateAction(const QString &name, const QDBusMessage &message, const QDBusConnection &connection);
    void open(const QStringList &uris);

    QDBusConnection m_bus;
    QStringList m_actionNames;
    KSTBusObject m_busObject;
};
