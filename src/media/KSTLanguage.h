#pragma once

#include <QString>

// Language tags as the prober and subtitle file names give them (ISO 639-1, 639-2/B, 639-2/T, legacy codes,
// with or without a region) turned into one canonical identifier, and named for display.
namespace KSTLanguage {

// The canonical identifier of a tag: "eng" → "en", "ger" → "de", "iw" → "he", "pt_BR" → "pt-BR"; "und" stays
// "und". An empty tag gives an empty string.
QString canonicalIdentifier(const QString &tag);

// The language component of an identifier ("pt-BR" → "pt").
QString languageComponent(const QString &identifier);

// Whether the language is in ICU's list of ISO 639 language codes.
bool isISOLanguageCode(const QString &language);

// The tag as it stands when it may name a language in a playlist or a receiver's track list: it matches
// [A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})* and ICU reads it as a well-formed tag. Anything else gives "und": tags come
// from file metadata and may hold quotes, line breaks or nonsense.
QString wellFormedTagOrUnd(const QString &tag);

// The display name of the identifier's language in the locale ("en" → "English" in "en"), or an empty string
// when the locale has no name for it.
QString displayName(const QString &identifier, const QString &locale);

} // namespace KSTLanguage
