#pragma once

#include "playback/KSTMoviePlayerDelegate.h"
#include "playback/KSTRemoteDeviceSelectionHistory.h"
#include "util/KSTError.h"

#include <QObject>

#include <functional>
#include <vector>

// The player's owner as a recorder: every report, and every device added to the selection history. Each
// report may run a hook the test sets (to act as the window does, or to release things inside the call).
class RecordingPlayerDelegate final : public QObject,
                                      public KSTMoviePlayerDelegate,
                                      public KSTRemoteDeviceSelectionHistory
{
    Q_OBJECT

public:
    struct Authentication
    {
        std::shared_ptr<KSTRemoteDevice> device;
        bool allowRemember;
    };

    int finishes = 0;
    int externalToggles = 0;
    QList<KSTError> errors;
    std::vector<Authentication> authentications;
    std::vector<std::shared_ptr<KSTRemoteDevice>> selectionHistory;

    std::function<void()> onFinish;
    std::function<void()> onExternalToggle;
    std::function<void(const KSTError &)> onError;

    void moviePlayerDidFinish(KSTMoviePlayer &) override
    {
        ++finishes;
        if (onFinish)
            onFinish();
    }
    void moviePlayerNeedsAuthenticationForDevice(KSTMoviePlayer &, const std::shared_ptr<KSTRemoteDevice> &device,
                                                 bool allowRemember) override
    {
        authentications.push_back({device, allowRemember});
    }
    void moviePlayerDidFailWithError(KSTMoviePlayer &, const KSTError &error) override
    {
        errors << error;
        if (onError)
            onError(error);
    }
    void moviePlayerDidRecieveExternalPlayPausePlayChange(KSTMoviePlayer &) override
    {
        ++externalToggles;
        if (onExternalToggle)
            onExternalToggle();
    }
    void addDeviceToSelectionHistory(const std::shared_ptr<KSTRemoteDevice> &device) override
    {
        selectionHistory.push_back(device);
    }
};
