#include "media/KSTPreferredLanguages.h"

#include <QLocale>
#include <QMutex>

namespace {

QMutex &preferredLanguagesMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QStringList> &preferredLanguagesOverride()
{
    static std::optional<QStringList> languages;
    return languages;
}

} // namespace

QStringList KSTPreferredLanguages::preferredLanguages()
{
    {
        QMutexLocker locker(&preferredLanguagesMutex());
        if (preferredLanguagesOverride())
            return *preferredLanguagesOverride();
    }
    QStringList languages = QLocale::system().uiLanguages();
    // The POSIX locale names no language.
    languages.removeAll(QStringLiteral("C"));
    return languages;
}

void KSTPreferredLanguages::setPreferredLanguagesForTesting(const std::optional<QStringList> &languages)
{
    QMutexLocker locker(&preferredLanguagesMutex());
    preferredLanguagesOverride() = languages;
}
