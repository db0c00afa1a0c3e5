#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "media/KSTSubtitleTrack.h"
#include "media/KSTTrackSelectionSupport.h"

// Chooses a movie's default subtitle track from the user's subtitle locale, remembers the locales met in movies,
// and lists the items of the subtitle-locale preference menu. Keeps no state besides the user defaults; callable
// from any thread (the menu items on the main thread).
class KSTSubtitlesTrackSelectionController final
{
public:
    KSTSubtitlesTrackSelectionController() = delete;

    static inline const QString AutoselectKey = QStringLiteral("KSTEnableAutoselectSubtitles");
    // "system" (the first preferred system language as it stands), "" (any language) or a locale code.
    static inline const QString LocaleKey = QStringLiteral("KSTSubtitlesTrackSelectionLocale");
    static inline const QString AdditionalLocalesKey = QStringLiteral("KSTSubtitlesTrackSelectionAdditionalLocales");

    // The one track in the preferred locale; else the one in a near locale (same language, one side without a
    // region or script); else the one without a usable language. With any language allowed, a lone track unless
    // it speaks the audio's language. Two candidates in the deciding class, or autoselection off, give
    // KSTTrackSelectionNotFound. `audioLanguage` is the language of the audio track that will play, or empty.
    static quint64 indexOfDefaultSubtitlesTrack(const KSTSubtitleTrackList &tracks, const QString &audioLanguage);
    // Remembers a track's locale when it is neither built in nor already remembered.
    static void registerLocaleWithCode(const QString &code);
    // The locale of a tag with region and script kept ("pt_BR" → "pt-BR"); none for an empty or unknown tag.
    static std::optional<QString> normalizedLocaleCode(const QString &code);
    // "pt-BR" → "pt"; none for none.
    static std::optional<QString> languageCodeFromLocaleCode(const std::optional<QString> &code);
    static QStringList defaultLocaleCodes();
    static QStringList additionalLocaleCodes();

    // "Any Language", "System Language (<name>)" when the system names a language, a separator, the built-in
    // locales, and the remembered ones after another separator.
    static KSTTrackSelectionMenuItems menuItems();
    // Stores the chosen item's value as the preferred subtitle locale.
    static void didSelectSubtitlesTrackSelectionLocale(const KSTTrackSelectionMenuItem &item);
};
