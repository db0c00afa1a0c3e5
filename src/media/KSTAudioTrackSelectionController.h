#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "media/KSTAudioTrack.h"
#include "media/KSTTrackSelectionSupport.h"

// Chooses a movie's default audio track from the user's language and surround preferences, remembers the
// languages met in movies, and lists the items of the audio-language preference menu. Keeps no state besides the
// user defaults; callable from any thread (the menu items on the main thread).
class KSTAudioTrackSelectionController final
{
public:
    KSTAudioTrackSelectionController() = delete;

    // "system" (the first preferred system language), "" (no preference) or a language code.
    static inline const QString LanguageKey = QStringLiteral("KSTAudioTrackSelectionLanguage");
    static inline const QString SurroundKey = QStringLiteral("KSTAudioTrackSelectionSurround");
    static inline const QString AdditionalLanguageCodesKey =
        QStringLiteral("KSTAudioTrackSelectionAdditionalLanguageCodes");

    // The preferred track: in the language and with surround sound, in the language, with surround sound, marked
    // default, in that order of precedence as the settings allow; KSTTrackSelectionNotFound when none applies.
    static quint64 indexOfDefaultAudioTrack(const KSTAudioTrackList &tracks);
    // Remembers a track's language when it is neither built in nor already remembered.
    static void registerLanguageCode(const QString &code);
    // The ISO language of a tag ("eng" → "en", "pt-BR" → "pt"); none for an empty or unknown tag.
    static std::optional<QString> normalizedLanguageCode(const QString &code);
    static QStringList defaultLanguageCodes();
    static QStringList additionalLanguageCodes();

    // "Use Default Track", "Match System Language (<name>)" when the system names a language, a separator, the
    // built-in languages, and the remembered ones after another separator.
    static KSTTrackSelectionMenuItems menuItems();
    // Stores the chosen item's value as the preferred language.
    static void didSelectAudioTrackSelectionDefault(const KSTTrackSelectionMenuItem &item);
};
