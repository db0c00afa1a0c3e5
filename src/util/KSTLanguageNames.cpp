#include "util/KSTLanguageNames.h"

#include <unicode/uloc.h>

std::optional<QString> KSTLanguageNames::nv_localizedNameForLanguageWithLanguageCode(const QString &languageCode)
{
    if (languageCode.isEmpty())
        return std::nullopt;
    const QByteArray code = languageCode.toUtf8();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(code.constData(), code.constData(), name, 128, &status);
    // ICU answers the code itself, with a warning, when it has no name for it.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return std::nullopt;
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(name), length);
}
