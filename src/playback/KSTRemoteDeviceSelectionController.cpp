#include "playback/KSTRemoteDeviceSelectionController.h"

#include "playback/KSTDiscoveryManager.h"
#include "playback/KSTMoviePlayer.h"
#include "playback/KSTPlaybackSettingsKeys.h"
#include "util/KSTLog.h"
#include "util/KSTMainThread.h"
#include "util/KSTUserDefaults.h"

#include <algorithm>
#include <utility>

namespace {

std::optional<QByteArray> deviceIDOf(const std::shared_ptr<KSTRemoteDevice> &device)
{
    if (!device || !device->attributes())
        return std::nullopt;
    return device->attributes()->deviceID();
}

} // namespace

KSTRemoteDeviceSelectionController::KSTRemoteDeviceSelectionController(KSTRemoteDevicesController &remoteDevices,
                                                                       KSTMoviePlayer &player,
                                                                       KSTUserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_remoteDevices(&remoteDevices)
    , m_player(&player)
    , m_airplayManager(remoteDevices.airplayManager())
    , m_chromecastManager(remoteDevices.chromecastManager())
    , m_defaults(defaults)
{
    player.setSelectionController(this);
    QObject::connect(&remoteDevices, &KSTRemoteDevicesController::selectedDeviceChanged, this,
                     &KSTRemoteDeviceSelectionController::didUpdateSelection);
    for (KSTDiscoveryManager *manager : {m_airplayManager.data(), m_chromecastManager.data()}) {
        if (manager)
            QObject::connect(manager, &KSTDiscoveryManager::updatingChanged, this,
                             &KSTRemoteDeviceSelectionController::updateSelection);
    }
    QObject::connect(&player, &KSTMoviePlayer::hasActiveSessionChanged, this,
                     &KSTRemoteDeviceSelectionController::updateSelection);
    updateSelection();
}

void KSTRemoteDeviceSelectionController::selectDevice(const std::shared_ptr<KSTRemoteDevice> &device)
{
    if (m_remoteDevices)
        m_remoteDevices->setSelectedDevice(device);
    addDeviceToSelectionHistory(device);
}

void KSTRemoteDeviceSelectionController::addDeviceToSelectionHistory(const std::shared_ptr<KSTRemoteDevice> &device)
{
    const std::optional<QByteArray> deviceID = deviceIDOf(device);
    if (!deviceID)
        return;
    m_selectedDeviceIDs.removeAll(*deviceID);
    m_selectedDeviceIDs.prepend(*deviceID);

    // Entries of another kind are left where they are; only equal IDs go.
    QVariantList history = m_defaults.value(KSTPlaybackSettingsKeys::SelectedAirplayDevices).toList();
    history.removeIf([&deviceID](const QVariant &entry) {
        return entry.typeId() == QMetaType::QByteArray && entry.toByteArray() == *deviceID;
    });
    history.prepend(*deviceID);
    m_defaults.setValue(KSTPlaybackSettingsKeys::SelectedAirplayDevices, history);
}

void KSTRemoteDeviceSelectionController::restoreDeviceSelectionWithDeviceID(const QByteArray &deviceID)
{
    m_restoredDeviceID = deviceID;
    updateSelection();
}

bool KSTRemoteDeviceSelectionController::isUpdating(const KSTDiscoveryManager *manager)
{
    // A kind the application does not browse for has nothing left to find.
    return manager && manager->isUpdating();
}

void KSTRemoteDeviceSelectionController::updateSelection()
{
    if (!m_remoteDevices)
        return;
    // A copy: selecting announces the change, and whoever follows it may change the list.
    const KSTRemoteDevicesController::Devices devices = m_remoteDevices->devices();
    if (isUpdating(m_airplayManager) && isUpdating(m_chromecastManager))
        return;
    if (devices.empty())
        return;
    if (m_remoteDevices->selectedDevice() && !allowCurrentDeviceOverwrite())
        return;
    if (m_player && m_player->hasActiveSession()) {
        if (const auto playing = m_remoteDevices->listedDevice(m_player->remoteDevice()))
            m_remoteDevices->setSelectedDevice(playing);
        return;
    }
    if (m_restoredDeviceID) {
        const QByteArray restored = *std::exchange(m_restoredDeviceID, std::nullopt);
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&restored](const auto &device) { return deviceIDOf(device) == restored; });
        if (found != devices.end()) {
            // The restored device was this window's choice before; it stays so until the user picks another.
            m_selectedDeviceIDs.removeAll(restored);
            m_selectedDeviceIDs.prepend(restored);
            m_remoteDevices->setSelectedDevice(*found);
        }
        return;
    }
    const std::shared_ptr<KSTRemoteDevice> preferred = preferredDeviceForAvailableDevices(devices);
    m_remoteDevices->setSelectedDevice(preferred ? preferred : devices.front());
}

bool KSTRemoteDeviceSelectionController::allowCurrentDeviceOverwrite() const
{
    const std::optional<QByteArray> selectedID =
        m_remoteDevices ? deviceIDOf(m_remoteDevices->selectedDevice()) : std::nullopt;
    return m_selectedDeviceIDs.isEmpty() || selectedID != m_selectedDeviceIDs.first();
}

std::shared_ptr<KSTRemoteDevice> KSTRemoteDeviceSelectionController::preferredDeviceForAvailableDevices(
    const KSTRemoteDevicesController::Devices &devices) const
{
    std::vector<std::optional<QByteArray>> deviceIDs;
    deviceIDs.reserve(devices.size());
    for (const auto &device : devices)
        deviceIDs.push_back(deviceIDOf(device));
    for (const QByteArrayList &history : {m_selectedDeviceIDs, sharedHistory()}) {
        for (const QByteArray &deviceID : history) {
            const auto found = std::find(deviceIDs.begin(), deviceIDs.end(), deviceID);
            if (found != deviceIDs.end())
                return devices[found - deviceIDs.begin()];
        }
    }
    return nullptr;
}

QByteArrayList KSTRemoteDeviceSelectionController::sharedHistory() const
{
    QByteArrayList history;
    for (const QVariant &entry : m_defaults.value(KSTPlaybackSettingsKeys::SelectedAirplayDevices).toList()) {
        if (entry.typeId() == QMetaType::QByteArray)
            history << entry.toByteArray();
    }
    return history;
}

void KSTRemoteDeviceSelectionController::didUpdateSelection()
{
    const KSTRemoteDevice *device = m_remoteDevices ? m_remoteDevices->selectedDevice().get() : nullptr;
    if (device)
        KST_LOG_DEBUG(KSTLogContextGeneral, this, "Selected streaming device: %s", qUtf8Printable(device->name()));
    // Posted with this controller as context: a window closed meanwhile hands nothing over.
    KSTMainThread::post(this, [this] { handSelectionToPlayer(); });
}

void KSTRemoteDeviceSelectionController::handSelectionToPlayer()
{
    if (!m_player || !m_remoteDevices)
        return;
    if (const std::shared_ptr<KSTRemoteDevice> selected = m_remoteDevices->selectedDevice())
        m_player->setRemoteDevice(selected);
    else if (!m_player->hasActiveSession())
        m_player->setRemoteDevice(nullptr);
}
