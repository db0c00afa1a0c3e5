#pragma once

#include <QPointer>

#include <chrono>
#include <memory>
#include <mutex>

#include "util/KSTOperation.h"

class KSTMovie;
class KSTProcess;
struct KSTProcessResult;

// Makes a movie's snapshot image: one JPEG frame from a quarter into the movie (at most ten minutes in), made by
// the encoder's snapshot command and handed to the movie on the main thread. Run by a player window's serial
// snapshot queue. Holds the movie weakly: a movie gone, needing a reload, or without video starts no process. The
// command gets `timeLimit` of wall-clock time, then SIGTERM and SIGKILL, and the movie no image, so one stuck tool
// never blocks the queue for good.
//
// Threads: started on any thread, it never waits. What the command needs is read from the movie on the main thread
// (a call posted there), the command runs as a child process, and its image is handed over on the main thread,
// where the operation then finishes. Cancelling finishes it at once (a running command is terminated and its
// image dropped), so a queue that cancels and lets go of it waits for nothing. Held by std::shared_ptr: by its movie
// (KSTMovie::snapshotOperation) and by the window's snapshot queue while it runs.
class KSTMovieSnapshotOperation final : public KSTOperation
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit{30000};

    explicit KSTMovieSnapshotOperation(KSTMovie *movie, std::chrono::milliseconds timeLimit = DefaultTimeLimit);

    // The position of the snapshot for a duration, in seconds: a quarter of it, capped at 600 (NaN stays NaN).
    static double positionForDuration(double duration);

    void start() override;
    void cancel() override;

private:
    // Main thread.
    void launchCommand();
    // The runner's reaper thread.
    void commandDidEnd(const KSTProcessResult &result);

    // Read on the main thread only.
    const QPointer<KSTMovie> m_movie;
    const std::chrono::milliseconds m_timeLimit;
    mutable std::mutex m_processMutex;
    std::shared_ptr<KSTProcess> m_process; // guarded by m_processMutex; the running command
};
