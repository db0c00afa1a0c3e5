#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class KSTMoviePlayer;
class KSTRemoteDevice;
class KSTWindowSheetQueue;
class QDialog;

// The password or on-screen code sheet of a player window, one at a time; the device makes the sheet its kind
// needs. Whatever its end, the player's movie is set again so that new sessions use what was entered: OK leaves
// the player playing, Cancel stops it.
//
// Threads: main thread only. Made and owned by the window controller; the sheet is a child of the window, the
// player and sheet queue outlive this object.
class KSTPlayerWindowPasswordSheet final : public QObject
{
    Q_OBJECT

public:
    KSTPlayerWindowPasswordSheet(KSTMoviePlayer &player, KSTWindowSheetQueue &sheets, QObject *parent = nullptr);

    // Queues the device's sheet (a kind that asks for nothing makes none); ignored while one is up.
    // `allowRemember` offers to remember what is entered (a password, not a code).
    void showForDevice(const std::shared_ptr<KSTRemoteDevice> &device, bool allowRemember);
    // Ends the sheet as Cancel does (the player left the device it asked for).
    void cancel();

    // The sheet while it is up.
    QDialog *sheet() const;

private:
    KSTMoviePlayer &m_player;
    KSTWindowSheetQueue &m_sheets;
    QPointer<QDialog> m_sheet;
};
