#pragma once

// Asking a transcoder for segments from a test, with the event loop running until the answer is in.

#include "streaming/KSTHLSData.h"

#include <QByteArray>
#include <QTest>

#include <optional>

namespace transcoder_test {

// One request's answers: how often the completion ran, and with what: the bytes, or none and why.
struct Answer
{
    int calls = 0;
    std::optional<QByteArray> data;
    KSTHLSData::Shortfall shortfall = KSTHLSData::Shortfall::None;
    auto completion()
    {
        return [this](const KSTHLSData &segment) {
            ++calls;
            data = segment.hasBytes() ? std::optional(segment.bytes()) : std::nullopt;
            shortfall = segment.shortfall();
        };
    }
};

} // namespace transcoder_test

// Requests `index` of `transcoder` into the Answer `answer` and waits for it (a hang fails after 60 s).
#define KST_REQUEST_SEGMENT(transcoder, index, answer)                                                                 \
    do {                                                                                                               \
        (transcoder).getDataForSegmentAtIndex((index), (answer).completion());                                         \
        QTRY_COMPARE_WITH_TIMEOUT((answer).calls, 1, 60000);                                                           \
    } while (0)
