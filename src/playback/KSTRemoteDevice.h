#pragma once

#include "playback/KSTRemoteDeviceAttributes.h"
#include "util/KSTError.h"
#include "util/KSTNetService.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class KSTRemoteSession;
class KSTUserDefaults;
class QDialog;
class QWidget;

// A playback receiver announced by DNS service discovery: its attributes (read from the TXT record by the
// subclass), whether its address is known (its resolution), and how to open a session on it. Base of the
// AirPlay and Chromecast devices.
//
// Owns its service. Held by `std::shared_ptr` by the discovery manager, device lists, the movie player and its
// sessions. Threads: main thread only.
class KSTRemoteDevice : public QObject, public std::enable_shared_from_this<KSTRemoteDevice>
{
    Q_OBJECT
    // Announced on every set, also when the value stays; `name` is announced with `attributes`.
    Q_PROPERTY(bool resolving READ isResolving WRITE setResolving NOTIFY resolvingChanged)
    Q_PROPERTY(bool hasResolution READ hasResolution WRITE setHasResolution NOTIFY hasResolutionChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)

public:
    // The time-out of `resolve` and of every retry after a time-out.
    static constexpr double ResolveTimeout = 10;
    // Attempts of one resolution that may time out before it fails.
    static constexpr qint64 MaximumResolutionAttempts = 3;

    // Keeps the service and starts monitoring its TXT record.
    explicit KSTRemoteDevice(std::unique_ptr<KSTNetService> netService, QObject *parent = nullptr);
    // Stops the service and its TXT monitoring.
    ~KSTRemoteDevice() override;

    KSTNetService &netService() const { return *m_netService; }

    // None until the subclass read the first TXT record.
    const KSTRemoteDeviceAttributesPtr &attributes() const { return m_attributes; }
    void setAttributes(KSTRemoteDeviceAttributesPtr attributes);
    bool isResolving() const { return m_resolving; }
    void setResolving(bool resolving);
    bool hasResolution() const { return m_hasResolution; }
    void setHasResolution(bool hasResolution);
    // Time-outs counted in the current resolution.
    qint64 failedResolutionAttempts() const { return m_failedResolutionAttempts; }

    // The display name; the base answers the service's name.
    virtual QString name() const;
    // What differs by receiver kind is answered by the kind, so that code above this layer never asks which kind
    // it holds.
    //
    // Settings whose change restarts playback on this receiver at the current position (its sessions read them
    // when they start); none from the base.
    virtual QStringList playbackRestartingSettingsKeys() const { return {}; }
    // The name of the large icon an empty player pane shows for this receiver; none from the base (the pane shows
    // its placeholder).
    virtual QString placeholderImageName() const { return {}; }
    // True when the receiver's software is older than playback needs, so that a playback failure suggests
    // updating it; never from the base.
    virtual bool hasOutdatedSoftware() const { return false; }
    // What a problem report lists of this receiver after its name, in order, none where a value is unknown; the
    // base gives its attributes' model name and software version.
    virtual QList<std::optional<QString>> problemReportDetails() const;
    // A new sheet asking for this receiver's password or on-screen code, a child of `window`, not shown (it is
    // opened with QDialog::open); OK hands what was entered to this device. `allowRemember` offers to remember a
    // password. None from the base: a receiver that asks for nothing.
    virtual QDialog *newCredentialsSheet(bool allowRemember, QWidget *window);
    // A new session on this receiver, owned by the caller, with what it reads of `defaults` read now (the caller
    // starts the session and holds the settings); none from the base.
    virtual std::shared_ptr<KSTRemoteSession> newRemoteSession(const KSTUserDefaults &defaults);

    // resolveWithTimeout(ResolveTimeout).
    void resolve();
    // Starts a resolution unless one runs (that one goes on with its own time-out and attempts); a resolution that
    // starts begins from what the service reports now (willResolve).
    void resolveWithTimeout(double seconds);

    // Equal when of the same concrete class with an equal service; hashes alike then.
    bool isEqual(const KSTRemoteDevice &other) const;
    size_t hash() const { return m_netService->hash(); }
    // For devices as keys of hash containers.
    struct Hash
    {
        size_t operator()(const std::shared_ptr<KSTRemoteDevice> &device) const { return device ? device->hash() : 0; }
    };
    struct Equal
    {
        bool operator()(const std::shared_ptr<KSTRemoteDevice> &a, const std::shared_ptr<KSTRemoteDevice> &b) const
        {
            return a == b || (a && b && a->isEqual(*b));
        }
    };

signals:
    void attributesChanged();
    void resolvingChanged();
    void hasResolutionChanged();
    void nameChanged();
    // The resolution failed: with the last attempt's error, or without one when the service stopped before a
    // usable address was known.
    void didNotResolve(const std::optional<KSTError> &error);

protected:
    // A new resolution is about to start.
    virtual void willResolve() {}
    // Clears `resolving`, then sets `hasResolution`.
    virtual void didResolve();
    // True while the service has no usable address yet.
    virtual bool shouldContinueResolvingNetService(const KSTNetService &service) const;
    // Builds new attributes from a TXT record and sets them.
    virtual void updateAttributesWithTXTRecordData(const QByteArray &data) = 0;

private:
    void netServiceDidResolveAddress();
    void netServiceDidNotResolve(const QString &domain, int code);
    void netServiceDidStop();
    void netServiceDidUpdateTXTRecordData(const QByteArray &data);

    const std::unique_ptr<KSTNetService> m_netService;
    KSTRemoteDeviceAttributesPtr m_attributes;
    bool m_resolving = false;
    bool m_hasResolution = false;
    qint64 m_failedResolutionAttempts = 0;
};
