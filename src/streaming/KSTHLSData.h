#pragma once

// The answer to one data request of the HLS server: the bytes, or why there are none, which decides the reply:
// bytes are 200 (also when empty: an empty grid segment), Unavailable is 503 with "Retry-After: 1" (a new try may
// succeed: the encoder restarts), Failed is 500 (it cannot be made), Missing is 404 (no such entry, or the movie is
// gone). Nothing (std::nullopt) is Missing. A value type; any thread.

#include <QByteArray>
#include <QMetaType>

#include <optional>
#include <utility>

class KSTHLSData final
{
public:
    enum class Shortfall { None, Unavailable, Failed, Missing };

    KSTHLSData() = default; // Missing
    KSTHLSData(std::nullopt_t) {}
    KSTHLSData(QByteArray bytes)
        : m_bytes(std::move(bytes))
        , m_shortfall(Shortfall::None)
    {
    }
    KSTHLSData(std::optional<QByteArray> bytes)
    {
        if (bytes)
            *this = KSTHLSData(std::move(*bytes));
    }
    static KSTHLSData failure(Shortfall why)
    {
        KSTHLSData answer;
        answer.m_shortfall = why;
        return answer;
    }

    bool hasBytes() const { return m_shortfall == Shortfall::None; }
    const QByteArray &bytes() const { return m_bytes; } // empty without bytes
    Shortfall shortfall() const { return m_shortfall; }

    friend bool operator==(const KSTHLSData &, const KSTHLSData &) = default;

private:
    QByteArray m_bytes;
    Shortfall m_shortfall = Shortfall::Missing;
};

Q_DECLARE_METATYPE(KSTHLSData::Shortfall)
