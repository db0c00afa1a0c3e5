#pragma once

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
class KSTSingleInstance final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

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
    // Hands a Dock action to the owner; starts nothing when there is none. False when nobody took it.
    static bool forwardAction(QDBusConnection bus, const QString &name);

    // The command line's items as URLs: http, https and file URLs as they are, anything else a path made
    // absolute against the current folder.
    static QList<QUrl> urlsFromArguments(const QStringList &arguments);
    // What a forwarded URI may be: an absolute file URL or an http(s) URL with a host; empty otherwise.
    static QUrl acceptedURI(const QString &uri);

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platformData);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platformData);
    Q_SCRIPTABLE void ActivateAction(const QString &name, const QVariantList &parameter,
                                     const QVariantMap &platformData);

signals:
    void activateRequested();
    void openRequested(const QList<QUrl> &urls);
    void actionRequested(const QString &name);

private:
    bool registerOwner();
    static QVariantMap platformData();

    QDBusConnection m_bus;
};
