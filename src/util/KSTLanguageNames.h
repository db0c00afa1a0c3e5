#pragma once

#include <QString>

#include <optional>

namespace KSTLanguageNames {

// The name of a language in that language ("de" → "Deutsch", "fr" → "français"); none for an empty code or
// one the locale data does not know.
std::optional<QString> nv_localizedNameForLanguageWithLanguageCode(const QString &languageCode);

} // namespace KSTLanguageNames
