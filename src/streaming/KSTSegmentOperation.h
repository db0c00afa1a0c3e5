#pragma once

#include "streaming/KSTHLSData.h"
#include "util/KSTOperation.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <optional>

class KSTEncoderRun;

// Cuts one segment from an encoder run's output. A run's operations form a chain: each depends on its predecessor,
// so they read one after another, and the first one launches the process. Cancelling wakes a waiting operation at
// once; it then finishes without a segment.
//
// Threads: made on the main thread by the transcoder (the next one of a chain too); main() runs on a worker of the
// transcoder's segment queue; cancel() and segmentData() may be called from any thread. Shared by that queue, until
// the operation ends, and by the transcoder's list of operations waiting to deliver; it holds its run strongly.
class KSTSegmentOperation final : public KSTOperation
{
    Q_OBJECT

public:
    // The first operation of a chain on `run` (chain index 0); it launches the run's process.
    explicit KSTSegmentOperation(std::shared_ptr<KSTEncoderRun> run);

    // A new operation on the same run, with the next chain index, depending on this one.
    std::shared_ptr<KSTSegmentOperation> nextSegmentOperation();

    // Once finished: the segment, or why there is none (KSTEncoderRun::nextSegment); none when cancelled first.
    std::optional<KSTHLSData> segmentData() const;
    unsigned chainIndex() const { return m_chainIndex; }

    void cancel() override;

protected:
    void main() override;

private:
    KSTSegmentOperation(std::shared_ptr<KSTEncoderRun> run, unsigned chainIndex, bool taskIsLaunched);

    // Immutable after construction.
    const std::shared_ptr<KSTEncoderRun> m_run;
    const unsigned m_chainIndex;
    const bool m_taskIsLaunched;

    mutable std::mutex m_resultMutex;
    std::optional<KSTHLSData> m_segmentData; // guarded by m_resultMutex
};
