/*
 * Collects the delegate reports of a device manager and a media channel as a list of event names
 * for tests to count, and keeps the last error, volume, mute flag and closed application. An
 * optional action runs once, when the event named in actOn is recorded.
 */
#pragma once

#include "cast/halyard/HYDeviceManager.h"
#include "cast/halyard/HYMediaControlChannel.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Records the reports of a device manager and a media channel as short event names ("connect",
// "disconnect", "status:PLAYING", …), and runs an action when a chosen event arrives (to destroy the
// reporting object inside its own call).
class CastRecorder final : public QObject, public HYDeviceManagerDelegate, public HYMediaControlChannelDelegate
{
    Q_OBJECT

public:
    QStringList events;
    HYOptionalError lastError;
    std::optional<HYApplication> closedApplication;
    // Stays -1 until the first volume report arrives.
    float lastVolume = -1;
    bool lastMuted = false;
    QString actOn;
    std::function<void()> action;

    // Counts exact matches only, so "status:PLAYING" does not count as "status".
    int count(const QString &event) const { return int(events.count(event)); }

    void deviceManagerDidConnectToDevice(HYDeviceManager *, HYDeviceContract *) override { record("connect"); }
    void deviceManagerDidFailToConnect(HYDeviceManager *, const HYError &error) override
    {
        lastError = error;
        record("fail");
    }
    void deviceManagerDidDisconnect(HYDeviceManager *, const HYOptionalError &error) override
    {
        lastError = error;
        record("disconnect");
    }
    void deviceManagerVolumeDidChange(HYDeviceManager *, float level, bool muted) override
    {
        lastVolume = level;
        lastMuted = muted;
        record("volume");
    }
    void deviceManagerDidDisconnectFromApplication(HYDeviceManager *, const HYApplication &application,
                                                   const HYOptionalError &) override
    {
        closedApplication = application;
        record("application closed");
    }

    void mediaControlChannelDidLoadMediaItem(HYMediaControlChannel *, const HYMediaItem &) override { record("load"); }
    void mediaControlChannelDidFailToLoadMediaItem(HYMediaControlChannel *, const HYMediaItem &,
                                                   const HYError &error) override
    {
        lastError = error;
        record("load failed");
    }
    void mediaControlChannelDidReceiveMediaStatusUpdate(HYMediaControlChannel *, const HYMediaStatus *status) override
    {
        // The array is indexed by the numeric playerState() value; a null status is recorded as
        // "status:none".
        static const char *const states[] = {"UNKNOWN", "IDLE", "PLAYING", "PAUSED", "BUFFERING"};
        record(status ? QStringLiteral("status:%1").arg(states[status->playerState()]) : QStringLiteral("status:none"));
    }

private:
    void record(const QString &event)
    {
        events.append(event);
        // exchange clears action before calling it, so it fires at most once even if the action
        // causes more events to be recorded. The event is appended first, so the action already
        // sees it in events.
        if (action && event == actOn)
            std::exchange(action, nullptr)();
    }
};
