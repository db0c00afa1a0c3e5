#pragma once

#include <QStringList>

#include <optional>

namespace KSTPreferredLanguages {
// The user's preferred languages, most preferred first, as BCP 47 tags ("en-US"): the system's UI languages
// (LANGUAGE honoured), unless tests replaced them.
QStringList preferredLanguages();
// Replaces the system's list until called again with none. For tests.
void setPreferredLanguagesForTesting(const std::optional<QStringList> &languages);
} // namespace KSTPreferredLanguages
