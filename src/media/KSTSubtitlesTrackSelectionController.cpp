#include "media/KSTSubtitlesTrackSelectionController.h"

#include <QCoreApplication>

#include "media/KSTLanguage.h"
#include "util/KSTUserDefaults.h"

namespace {

std::optional<QString> preferredLocale()
{
    const QString locale = KSTUserDefaults::standard().stringValue(KSTSubtitlesTrackSelectionController::LocaleKey);
    if (locale == QLatin1String("system")) {
        const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
        return preferred.isEmpty() ? std::nullopt : std::optional<QString>(preferred.first());
    }
    return locale.isEmpty() ? std::nullopt : std::optional<QString>(locale);
}

enum class Match { Exact, Near, NoLanguage, None };

Match matchOf(const std::optional<QString> &trackLocale, const QString &preferred)
{
    if (trackLocale == preferred)
        return Match::Exact;
    if (!trackLocale)
        return Match::NoLanguage;
    const QString trackLanguage = KSTLanguage::languageComponent(*trackLocale);
    const QString preferredLanguage = KSTLanguage::languageComponent(preferred);
    const bool trackIsBare = *trackLocale == trackLanguage;
    const bool preferredIsBare = preferred == preferredLanguage;
    if (trackIsBare != preferredIsBare && trackLanguage == preferredLanguage)
        return Match::Near;
    return Match::None;
}

} // namespace

std::optional<QString> KSTSubtitlesTrackSelectionController::normalizedLocaleCode(const QString &code)
{
    if (code.isEmpty())
        return std::nullopt;
    QString locale = KSTLanguage::canonicalIdentifier(code);
    locale.replace(u'_', u'-');
    const QString language = KSTLanguage::languageComponent(locale);
    if (language.isEmpty() || !KSTLanguage::isISOLanguageCode(language))
        return std::nullopt;
    return locale;
}

std::optional<QString>
KSTSubtitlesTrackSelectionController::languageCodeFromLocaleCode(const std::optional<QString> &code)
{
    if (!code)
        return std::nullopt;
    return KSTLanguage::languageComponent(*code);
}

quint64 KSTSubtitlesTrackSelectionController::indexOfDefaultSubtitlesTrack(const KSTSubtitleTrackList &tracks,
                                                                           const QString &audioLanguage)
{
    if (!KSTUserDefaults::standard().boolValue(AutoselectKey))
        return KSTTrackSelectionNotFound;
    const std::optional<QString> preferred = preferredLocale();
    if (!preferred && tracks.size() == 1) {
        const std::optional<QString> language =
            languageCodeFromLocaleCode(normalizedLocaleCode(tracks.first()->languageCode()));
        // A lone subtitle track in the language already heard would only repeat it.
        return language && !audioLanguage.isEmpty() && *language == audioLanguage ? KSTTrackSelectionNotFound : 0;
    }
    QList<quint64> exact, near, withoutLanguage;
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        const std::optional<QString> locale = normalizedLocaleCode(tracks.at(index)->languageCode());
        if (!preferred) {
            if (!locale)
                withoutLanguage.append(quint64(index));
            continue;
        }
        switch (matchOf(locale, *preferred)) {
        case Match::Exact:
            exact.append(quint64(index));
            break;
        case Match::Near:
            near.append(quint64(index));
            break;
        case Match::NoLanguage:
            withoutLanguage.append(quint64(index));
            break;
        case Match::None:
            break;
        }
    }
    if (!exact.isEmpty())
        return exact.size() == 1 ? exact.first() : KSTTrackSelectionNotFound;
    if (!near.isEmpty())
        return near.size() == 1 ? near.first() : KSTTrackSelectionNotFound;
    return withoutLanguage.size() == 1 ? withoutLanguage.first() : KSTTrackSelectionNotFound;
}

void KSTSubtitlesTrackSelectionController::registerLocaleWithCode(const QString &code)
{
    const std::optional<QString> locale = normalizedLocaleCode(code);
    if (locale)
        KSTTrackSelectionSupport::registerAdditionalCode(AdditionalLocalesKey, *locale, defaultLocaleCodes());
}

QStringList KSTSubtitlesTrackSelectionController::defaultLocaleCodes()
{
    static const QStringList codes{"en", "fr",      "de",      "ja", "nl", "it", "es", "da", "fi", "nb", "sv",
                                   "ko", "zh-Hans", "zh-Hant", "ru", "pl", "pt", "id", "tr", "hu", "el", "ca",
                                   "hi", "th",      "ms",      "cs", "sk", "vi", "ro", "uk", "hr"};
    return codes;
}

QStringList KSTSubtitlesTrackSelectionController::additionalLocaleCodes()
{
    return KSTUserDefaults::standard().stringListValue(AdditionalLocalesKey);
}

KSTTrackSelectionMenuItems KSTSubtitlesTrackSelectionController::menuItems()
{
    QString systemTitle;
    const QStringList preferred = KSTPreferredLanguages::preferredLanguages();
    if (!preferred.isEmpty()) {
        const QString name = KSTLanguage::displayName(preferred.first(), preferred.first());
        systemTitle =
            QCoreApplication::translate("KSTSubtitlesTrackSelectionController", "%1 (%2)")
                .arg(QCoreApplication::translate("KSTSubtitlesTrackSelectionController", "System Language"), name);
    }
    return KSTTrackSelectionSupport::menuItems(
        QCoreApplication::translate("KSTSubtitlesTrackSelectionController", "Any Language"), systemTitle,
        defaultLocaleCodes(), additionalLocaleCodes());
}

void KSTSubtitlesTrackSelectionController::didSelectSubtitlesTrackSelectionLocale(const KSTTrackSelectionMenuItem &item)
{
    KSTUserDefaults::standard().setValue(LocaleKey, item.value);
}
