#pragma once

#include <QPointer>

#include <chrono>

#include "util/KSTOperation.h"

class KSTMovie;

// Makes a movie's snapshot image: one JPEG frame from a quarter into the movie (at most ten minutes in), made by
// the encoder's snapshot command and handed to the movie on the main thread. Run by a player window's serial
// snapshot queue, never on the main thread (an internal-inconsistency failure). Holds the movie weakly: a movie
// gone, needing a reload, or without video starts no process. The command gets `timeLimit` of wall-clock time,
// then SIGTERM and SIGKILL, and the movie no image, so one stuck tool never blocks the queue for good.
class KSTMovieSnapshotOperation final : public KSTOperation
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultTimeLimit{30000};

    explicit KSTMovieSnapshotOperation(KSTMovie *movie, std::chrono::milliseconds timeLimit = DefaultTimeLimit);

    // The position of the snapshot for a duration, in seconds: a quarter of it, capped at 600 (NaN stays NaN).
    static double positionForDuration(double duration);

protected:
    void main() override;

private:
    // Read and written on the main thread only.
    const QPointer<KSTMovie> m_movie;
    const std::chrono::milliseconds m_timeLimit;
};
