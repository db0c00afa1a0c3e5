#pragma once

#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>

#include "media/KSTAudioTrack.h"
#include "media/KSTSubtitleTrack.h"
#include "media/KSTTrackSelectionSupport.h"

class KSTUserDefaults;

// One kind of track's default-track rule, the languages met in movies, and the items of its preference menu. The
// audio and the subtitle controller are this class with their own `Kind` (KSTAudioTrackSelectionController.h,
// KSTSubtitlesTrackSelectionController.h), which names the user-defaults keys, the built-in codes, the menu titles,
// and whether codes keep their region and script ("pt-BR", subtitles) or are bare languages ("pt", audio). Each
// kind answers under its own operation names. Keeps no state; reads and writes the user defaults it is handed;
// callable from any thread (the menu items on the main thread).
template <class Kind>
class KSTTrackSelectionController final : public Kind
{
    static constexpr bool IsAudio = std::same_as<typename Kind::Track, KSTAudioTrack>;
    static constexpr bool IsSubtitles = std::same_as<typename Kind::Track, KSTSubtitleTrack>;

public:
    KSTTrackSelectionController() = delete;

    // Audio. The preferred track: in the language and with surround sound, in the language, with surround sound,
    // marked default, in that order of precedence as the settings allow; KSTTrackSelectionNotFound when none applies.
    static quint64 indexOfDefaultAudioTrack(const KSTUserDefaults &defaults,
                                            const KSTAudioTrackList &tracks) requires IsAudio
    {
        return defaultAudioTrackIndex(defaults, tracks);
    }
    // Remembers a track's language when it is neither built in nor already remembered.
    static void registerLanguageCode(KSTUserDefaults &defaults, const QString &code) requires IsAudio
    {
        registerCode(defaults, code);
    }
    static QStringList additionalLanguageCodes(const KSTUserDefaults &defaults) requires IsAudio
    {
        return additionalCodes(defaults);
    }
    // Stores the chosen item's value as the preferred language.
    static void didSelectAudioTrackSelectionDefault(KSTUserDefaults &defaults,
                                                    const KSTTrackSelectionMenuItem &item) requires IsAudio
    {
        didSelect(defaults, item);
    }

    // Subtitles. The one track in the preferred locale; else the one in a near locale (same language, one side
    // without a region or script); else the one without a usable language. With any language allowed, a lone track
    // unless it speaks the audio's language. Two candidates in the deciding class, or autoselection off, give
    // KSTTrackSelectionNotFound. `audioLanguage` is the language of the audio track that will play, or empty.
    static quint64 indexOfDefaultSubtitlesTrack(const KSTUserDefaults &defaults, const KSTSubtitleTrackList &tracks,
                                                const QString &audioLanguage) requires IsSubtitles
    {
        return defaultSubtitlesTrackIndex(defaults, tracks, audioLanguage);
    }
    // Remembers a track's locale when it is neither built in nor already remembered.
    static void registerLocaleWithCode(KSTUserDefaults &defaults, const QString &code) requires IsSubtitles
    {
        registerCode(defaults, code);
    }
    static QStringList additionalLocaleCodes(const KSTUserDefaults &defaults) requires IsSubtitles
    {
        return additionalCodes(defaults);
    }
    // Stores the chosen item's value as the preferred subtitle locale.
    static void didSelectSubtitlesTrackSelectionLocale(KSTUserDefaults &defaults,
                                                       const KSTTrackSelectionMenuItem &item) requires IsSubtitles
    {
        didSelect(defaults, item);
    }

    // The "no preference" item, the system item when the system names a language, a separator, the built-in
    // codes, and the remembered ones after another separator.
    static KSTTrackSelectionMenuItems menuItems(const KSTUserDefaults &defaults);

private:
    // The rules of each kind; the public names above are offered to their own kind only.
    static quint64 defaultAudioTrackIndex(const KSTUserDefaults &defaults, const KSTAudioTrackList &tracks);
    static quint64 defaultSubtitlesTrackIndex(const KSTUserDefaults &defaults, const KSTSubtitleTrackList &tracks,
                                              const QString &audioLanguage);
    static std::optional<QString> languageOfLocale(const std::optional<QString> &code);
    static std::optional<QString> normalizedCode(const QString &code);
    // The code the user prefers, "system" resolved; none for no preference.
    static std::optional<QString> preferredCode(const KSTUserDefaults &defaults);
    static void registerCode(KSTUserDefaults &defaults, const QString &code);
    static QStringList additionalCodes(const KSTUserDefaults &defaults);
    static void didSelect(KSTUserDefaults &defaults, const KSTTrackSelectionMenuItem &item);
};
