/*
 * Arriving bytes go to the line reader, whose every line goes to the cue reader.
 */
#include "streaming/KSTSRTParser.h"

KSTSRTParser::KSTSRTParser(CueBlock block)
    : m_cues(std::move(block))
    , m_lines([this](const QString &line) { m_cues.addLine(line); })
{
}

void KSTSRTParser::appendData(QByteArrayView bytes)
{
    m_lines.append(bytes);
}

void KSTSRTParser::finish()
{
    // The line reader finishes first, so any line it passes on then still reaches m_cues before
    // m_cues ends.
    m_lines.finish();
    m_cues.finish();
}
