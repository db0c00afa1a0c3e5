#include "media/KSTLanguage.h"

#include "util/KSTStringAdditions.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace {

// ICU canonicalises the ISO 639-2/T and 639-3 codes but leaves the bibliographic (B) ones and a few withdrawn
// codes as they are, so "ger" would never compare equal to "de".
const QHash<QString, QString> &replacedLanguageCodes()
{
    static const QHash<QString, QString> table = {
        {"alb", "sq"}, {"arm", "hy"}, {"baq", "eu"}, {"bur", "my"}, {"chi", "zh"}, {"cze", "cs"},
        {"dut", "nl"}, {"fre", "fr"}, {"geo", "ka"}, {"ger", "de"}, {"gre", "el"}, {"ice", "is"},
        {"mac", "mk"}, {"mao", "mi"}, {"may", "ms"}, {"per", "fa"}, {"rum", "ro"}, {"slo", "sk"},
        {"tib", "bo"}, {"wel", "cy"}, {"iw", "he"},  {"in", "id"},  {"ji", "yi"},
    };
    return table;
}

constexpr int kBufferSize = 160;

} // namespace

namespace KSTLanguage {

QString canonicalIdentifier(const QString &tag)
{
    QString trimmed = tag.trimmed();
    if (trimmed.isEmpty())
        return {};
    const qsizetype separator = trimmed.indexOf(QRegularExpression(QStringLiteral("[-_]")));
    QString language = trimmed.left(separator < 0 ? trimmed.size() : separator).toLower();
    if (language == QLatin1String("und"))
        return language; // ICU would turn the undetermined language into an empty string.
    language = replacedLanguageCodes().value(language, language);
    const QByteArray input = (language + (separator < 0 ? QString() : trimmed.mid(separator))).toUtf8();

    char canonical[kBufferSize] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(input.constData(), canonical, kBufferSize, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || canonical[0] == '\0')
        return QString::fromUtf8(input);
    char languageTag[kBufferSize] = {};
    status = U_ZERO_ERROR;
    uloc_toLanguageTag(canonical, languageTag, kBufferSize, false, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return QString::fromUtf8(canonical);
    return QString::fromUtf8(languageTag);
}

QString languageComponent(const QString &identifier)
{
    char language[kBufferSize] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(identifier.toUtf8().constData(), language, kBufferSize, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING)
        return {};
    return QString::fromUtf8(language);
}

bool isISOLanguageCode(const QString &language)
{
    static const QSet<QString> codes = [] {
        QSet<QString> set;
        for (const char *const *code = uloc_getISOLanguages(); *code; ++code)
            set.insert(QString::fromLatin1(*code));
        return set;
    }();
    return !language.isEmpty() && codes.contains(language);
}

QString displayName(const QString &identifier, const QString &locale)
{
    if (languageComponent(identifier).isEmpty())
        return {};
    UChar name[kBufferSize] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(identifier.toUtf8().constData(), locale.toUtf8().constData(), name,
                                                   kBufferSize, &status);
    // ICU answers an unknown code with the code itself and a warning; that is no name.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length > kBufferSize)
        return {};
    return QString::fromUtf16(name, length);
}

} // namespace KSTLanguage

QString KSTLanguage::wellFormedTagOrUnd(const QString &tag)
{
    if (KSTStringAdditions::nv_matchesRegularExpression(tag, QStringLiteral("[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*"))) {
        // The pattern lets through tags that are no tags, such as "en-US-US" or "en-a".
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::forLanguageTag(tag.toStdString(), status);
        if (U_SUCCESS(status))
            return tag;
    }
    return QStringLiteral("und");
}
