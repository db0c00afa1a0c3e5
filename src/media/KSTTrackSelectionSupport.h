#pragma once

// What the audio and subtitle track-selection controllers share: the items of their preference menus and the
// registration of languages met in movies.

#include <QList>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

class KSTUserDefaults;

// The answer of a default-track rule when it chooses no track (the largest signed integer, like automatic choice).
inline constexpr quint64 KSTTrackSelectionNotFound = quint64(std::numeric_limits<qint64>::max());

// One item of a preference pop-up menu: a title and the value stored when it is chosen, or a separator.
struct KSTTrackSelectionMenuItem
{
    QString title;
    QString value;
    bool isSeparator = false;

    static KSTTrackSelectionMenuItem separator() { return {{}, {}, true}; }
    bool operator==(const KSTTrackSelectionMenuItem &) const = default;
};
using KSTTrackSelectionMenuItems = QList<KSTTrackSelectionMenuItem>;

namespace KSTTrackSelectionSupport {
// Appends an already normalised code to the string array under `key` of `defaults` unless it is empty, "und", built in or
// already there. A missing array stores nothing. Read, append and write happen under one process-wide lock, so
// movies loaded at the same time never drop each other's codes.
void registerAdditionalCode(KSTUserDefaults &defaults, const QString &key, const QString &code,
                            const QStringList &builtInCodes);
// The menu of one controller: the "no preference" item, the system item when the system names a language, a
// separator, the built-in codes, then (after a separator) the additional codes in plain string order.
// `systemItemTitle` is empty when the system names no language.
KSTTrackSelectionMenuItems menuItems(const QString &noPreferenceTitle, const QString &systemItemTitle,
                                     const QStringList &builtInCodes, QStringList additionalCodes);
// "<the code's name in its own language> — <its name in English>".
QString titleForCode(const QString &code);
} // namespace KSTTrackSelectionSupport
