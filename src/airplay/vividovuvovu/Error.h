#pragma once

#include "airplay/vividovuvovu/util/Fallible.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace vividovuvovu {

inline constexpr QLatin1StringView ErrorDomain{"VividovuvovuErrorDomain"};

// How every public operation reports a failure: code 1 in one domain, the text as description.
class Error final
{
public:
    explicit Error(QString text)
        : m_text(std::move(text))
    {
    }

    QString domain() const { return ErrorDomain; }
    qint64 code() const { return 1; }
    QString localizedDescription() const { return m_text; }

private:
    QString m_text;
};

template <typename T>
using Result = Fallible<T, Error>;

// Byte strings leave the library as absent when they are empty, so callers test one thing.
inline std::optional<QByteArray> absentIfEmpty(const QByteArray &bytes)
{
    return bytes.isEmpty() ? std::nullopt : std::optional<QByteArray>(bytes);
}

} // namespace vividovuvovu
