#pragma once

#include "streaming/KSTSRTCueReader.h"
#include "util/NVLineSplitter.h"

#include <QByteArrayView>

// Reads SRT text (the encoder's output, UTF-8) cue by cue as its bytes arrive, through the line reader.
// Invalid UTF-8 costs only the characters it spoils. Used by one thread at a time.
class KSTSRTParser final
{
public:
    using CueBlock = KSTSRTCueReader::CueBlock;

    // The block is called once per cue, in file order, on the thread that feeds the parser.
    explicit KSTSRTParser(CueBlock block);
    KSTSRTParser(const KSTSRTParser &) = delete;
    KSTSRTParser &operator=(const KSTSRTParser &) = delete;

    // Delivers every cue that the bytes complete.
    void appendData(QByteArrayView bytes);
    // The data ended: delivers the last cue, also without a final empty line.
    void finish();

    static double parseTimestamp(QStringView text) { return KSTSRTCueReader::parseTimestamp(text); }

private:
    KSTSRTCueReader m_cues;
    NVLineSplitter m_lines; // feeds m_cues
};
