#pragma once

#include <QList>
#include <QObject>

#include <memory>

class KSTOperationQueue;
class KSTPlaylist;

// Runs the snapshot operations of a playlist's movies one at a time, on a serial queue of its own: each
// operation a movie is given is queued once, unless it already runs or has finished.
//
// Threads: main thread only; the operations run on the queue's worker. Owns the queue and lets it go without
// waiting (a cancelled snapshot finishes at once). Made and owned by the player window controller, whose
// playlist outlives it.
class KSTPlaylistSnapshotQueue final : public QObject
{
    Q_OBJECT

public:
    explicit KSTPlaylistSnapshotQueue(const KSTPlaylist &playlist, QObject *parent = nullptr);
    ~KSTPlaylistSnapshotQueue() override;

    // The playlist's items changed: follows the new ones' operations and queues those that wait.
    void followPlaylistItems();

private:
    void queueWaitingOperations();

    const KSTPlaylist &m_playlist;
    std::unique_ptr<KSTOperationQueue> m_queue;
    // Followed items' snapshot operations; replaced whenever the items change.
    QList<QMetaObject::Connection> m_connections;
};
