/*
 * Parses SRT one line at a time with a three-state machine. An index line leads to waiting for a
 * timing line, and a timing line leads to gathering text. An empty line delivers the gathered text
 * through the block and starts over. Timestamps are scanned as integer, ':', integer, ':',
 * integer, one of ',', '.' or ':', then fraction digits.
 */
#include "streaming/KSTSRTCueReader.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kNotATime = std::numeric_limits<double>::quiet_NaN();

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

class TimestampScanner
{
public:
    explicit TimestampScanner(QStringView text)
        : m_text(text)
    {
    }

    // Skips white space, then reads an optionally signed decimal integer.
    bool scanInteger(double &value)
    {
        skipSpace();
        double sign = 1;
        // Only one sign is read, and it must directly precede the digits: white space is skipped
        // before the sign, not after it.
        if (m_pos < m_text.size() && (m_text[m_pos] == u'-' || m_text[m_pos] == u'+'))
            sign = m_text[m_pos++] == u'-' ? -1 : 1;
        double digits = 0;
        qsizetype digitCount = 0;
        if (!scanDigits(digits, digitCount))
            return false;
        value = sign * digits;
        return true;
    }

    // Skips white space, then reads digits after a decimal separator.
    bool scanFraction(double &value)
    {
        skipSpace();
        double digits = 0;
        qsizetype digitCount = 0;
        if (!scanDigits(digits, digitCount))
            return false;
        // Digits "250" give 250 / 10^3 = 0.25, so leading zeros of the fraction keep their place.
        value = digits / std::pow(10.0, double(digitCount));
        return true;
    }

    bool scanOneOf(QStringView characters)
    {
        // No white space is skipped here, so a separator must directly follow the number before
        // it.
        if (m_pos >= m_text.size() || !characters.contains(m_text[m_pos]))
            return false;
        ++m_pos;
        return true;
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text[m_pos].isSpace())
            ++m_pos;
    }

    bool scanDigits(double &value, qsizetype &count)
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && isAsciiDigit(m_text[m_pos]))
            value = value * 10 + (m_text[m_pos++].unicode() - u'0');
        count = m_pos - start;
        return count > 0;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// "start --> end": exactly one blank on each side of the arrow, the end running to the next white space.
bool parseTimingLine(QStringView line, double &start, double &end)
{
    static constexpr QStringView arrow = u" --> ";
    const qsizetype arrowPos = line.indexOf(arrow);
    if (arrowPos <= 0)
        return false;
    const QStringView rest = line.mid(arrowPos + arrow.size());
    qsizetype endLength = 0;
    while (endLength < rest.size() && !rest[endLength].isSpace())
        ++endLength;
    if (endLength == 0)
        return false;
    // Characters after the last fraction digit are not checked, in either time.
    start = KSTSRTCueReader::parseTimestamp(line.left(arrowPos));
    end = KSTSRTCueReader::parseTimestamp(rest.left(endLength));
    return !std::isnan(start) && !std::isnan(end);
}

bool isIndexLine(const QString &line, std::int64_t &index)
{
    bool ok = false;
    const qlonglong value = line.trimmed().toLongLong(&ok);
    if (ok)
        index = value;
    return ok;
}

} // namespace

KSTSRTCueReader::KSTSRTCueReader(CueBlock block)
    : m_block(std::move(block))
{
}

void KSTSRTCueReader::addLine(const QString &line)
{
    switch (m_state) {
    case State::Index:
        // A line that is no integer leaves m_index untouched and the state at Index, so blank or
        // stray lines between cues are skipped.
        if (isIndexLine(line, m_index))
            m_state = State::Timing;
        break;
    case State::Timing:
        // A line that is no timing line is skipped while the state stays at Timing, so the cue
        // keeps the index read before it.
        if (parseTimingLine(line, m_start, m_end))
            m_state = State::Text;
        break;
    case State::Text:
        // Only a truly empty line ends the cue; a line of spaces is kept as text.
        if (line.isEmpty()) {
            deliverAndReset();
        } else if (m_hasText) {
            m_text += u'\n' + line;
        } else {
            m_text = line;
            m_hasText = true;
        }
        break;
    }
}

void KSTSRTCueReader::finish()
{
    // A cue still waiting in Timing has no text yet and is dropped.
    if (m_state == State::Text)
        deliverAndReset();
}

void KSTSRTCueReader::deliverAndReset()
{
    // A timing line followed at once by an empty line delivers nothing.
    if (m_hasText)
        m_block(m_text, m_index, m_start, m_end);
    m_state = State::Index;
    m_text.clear();
    m_hasText = false;
}

double KSTSRTCueReader::parseTimestamp(QStringView text)
{
    TimestampScanner scanner(text);
    double hours = 0, minutes = 0, seconds = 0, fraction = 0;
    // "00:01:02,5" gives 0 * 3600 + 1 * 60 + 2 + 0.5 = 62.5.
    if (scanner.scanInteger(hours) && scanner.scanOneOf(u":") && scanner.scanInteger(minutes) && scanner.scanOneOf(u":")
        && scanner.scanInteger(seconds) && scanner.scanOneOf(u",.:") && scanner.scanFraction(fraction))
        return hours * 3600 + minutes * 60 + seconds + fraction;
    return kNotATime;
}
