#pragma once

#include <QString>

namespace KSTStringAdditions {

// Percent-encodes the UTF-8 bytes of `text` for use inside a URL query value: everything but ASCII letters,
// digits and "-_.~[]" becomes "%XX" (upper-case hexadecimal), so ":/?&=;+!@#$()',*%" are all encoded.
QString nv_urlEncode(const QString &text);

// True when the whole of `text` matches `pattern` (anchored at both ends, Unicode properties on).
// An invalid pattern matches nothing.
bool nv_matchesRegularExpression(const QString &text, const QString &pattern);

} // namespace KSTStringAdditions
