#pragma once

#include "playback/KSTRemoteDeviceSelectionHistory.h"
#include "playback/KSTRemoteDevicesController.h"

#include <QByteArrayList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class KSTDiscoveryManager;
class KSTMoviePlayer;
class KSTUserDefaults;

// Chooses a player window's receiver: automatically whenever the discovery managers finish updating or the
// player's session starts or ends, or as the user picks it; keeps the window's own history of chosen devices
// and the history shared by every window (`KSTSelectedAirplayDevices`, most recent first); and hands the
// selected device to the movie player on the next turn of the event loop.
//
// The automatic choice, in this order: nothing while both managers are updating or nothing is listed; a
// selected device that was the window's own latest choice stays; with an active session the player's device is
// selected when listed (else nothing changes); a restored device ID is used once; else the first listed device
// of the window's history, then of the shared history, then the first by name.
//
// Threads: main thread only. The device list, the player and the managers are watched weakly (the window owns
// the first two); `defaults` must outlive the controller. Becomes the player's selection history. Made and owned by
// the window controller (a QObject child).
class KSTRemoteDeviceSelectionController final : public QObject, public KSTRemoteDeviceSelectionHistory
{
    Q_OBJECT

public:
    // Follows the list's selection, both managers' `updating` and the player's active session, then makes the
    // first automatic choice.
    KSTRemoteDeviceSelectionController(KSTRemoteDevicesController &remoteDevices, KSTMoviePlayer &player,
                                       KSTUserDefaults &defaults, QObject *parent = nullptr);

    // The user's choice from the device picker or menu.
    void selectDevice(const std::shared_ptr<KSTRemoteDevice> &device);
    // Moves the device's ID to the front of the window's and the shared history; a device without ID is
    // not recorded.
    void addDeviceToSelectionHistory(const std::shared_ptr<KSTRemoteDevice> &device) override;
    // Window restoration: the next automatic choice that gets as far as the history selects the listed device
    // with this ID, if any, and forgets the ID either way. Runs the automatic choice.
    void restoreDeviceSelectionWithDeviceID(const QByteArray &deviceID);

    // The automatic choice.
    void updateSelection();
    // False exactly when the selected device is the window's own latest choice.
    bool allowCurrentDeviceOverwrite() const;
    // The first of `devices` found in the window's history, then in the shared history; none otherwise.
    std::shared_ptr<KSTRemoteDevice>
    preferredDeviceForAvailableDevices(const KSTRemoteDevicesController::Devices &devices) const;

    // The window's own history, most recent first.
    const QByteArrayList &selectedDeviceIDs() const { return m_selectedDeviceIDs; }

private:
    void didUpdateSelection();
    void handSelectionToPlayer();
    // The byte-string entries of the shared history, in order.
    QByteArrayList sharedHistory() const;
    static bool isUpdating(const KSTDiscoveryManager *manager);

    QPointer<KSTRemoteDevicesController> m_remoteDevices;
    QPointer<KSTMoviePlayer> m_player;
    QPointer<KSTDiscoveryManager> m_airplayManager;
    QPointer<KSTDiscoveryManager> m_chromecastManager;
    KSTUserDefaults &m_defaults;
    // Starts empty: each window keeps its own choices, so that another window's latest choice does not take
    // over this one's selection at the next list change.
    QByteArrayList m_selectedDeviceIDs;
    std::optional<QByteArray> m_restoredDeviceID;
};
