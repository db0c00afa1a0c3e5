#include "playback/KSTPlaylistSnapshotQueue.h"

#include "playback/KSTPlaylist.h"
#include "util/KSTOperationQueue.h"

#include <algorithm>

KSTPlaylistSnapshotQueue::KSTPlaylistSnapshotQueue(const KSTPlaylist &playlist, QObject *parent)
    : QObject(parent)
    , m_playlist(playlist)
    , m_queue(std::make_unique<KSTOperationQueue>())
{
    m_queue->setMaxConcurrentOperationCount(1);
}

// Cancelled snapshots finish at once and hand nothing over: letting the queue go waits for none of them.
KSTPlaylistSnapshotQueue::~KSTPlaylistSnapshotQueue() = default;

void KSTPlaylistSnapshotQueue::followPlaylistItems()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    for (const KSTMoviePtr &movie : m_playlist.items())
        m_connections << connect(movie.get(), &KSTMovie::snapshotOperationChanged, this,
                                 &KSTPlaylistSnapshotQueue::queueWaitingOperations);
    queueWaitingOperations();
}

void KSTPlaylistSnapshotQueue::queueWaitingOperations()
{
    const std::vector<std::shared_ptr<KSTOperation>> queued = m_queue->operations();
    for (const KSTMoviePtr &movie : m_playlist.items()) {
        const std::shared_ptr<KSTOperation> operation = movie->snapshotOperation();
        if (!operation || operation->isFinished() || operation->isExecuting()
            || std::find(queued.begin(), queued.end(), operation) != queued.end())
            continue;
        m_queue->addOperation(operation);
    }
}
