#include "util/KSTStringAdditions.h"

#include "util/KSTLog.h"
#include "util/KSTLruCache.h"

#include <QRegularExpression>

QString KSTStringAdditions::nv_urlEncode(const QString &text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '[' || byte == ']';
        if (kept) {
            encoded += QLatin1Char(c);
        } else {
            encoded += u'%';
            encoded += QLatin1Char(hex[byte >> 4]);
            encoded += QLatin1Char(hex[byte & 0xF]);
        }
    }
    return encoded;
}

bool KSTStringAdditions::nv_matchesRegularExpression(const QString &text, const QString &pattern)
{
    // Routes of the HTTP server match every request against the same few patterns: compile each once.
    static KSTLruCache<QString, QRegularExpression> compiled(64);
    std::optional<QRegularExpression> expression = compiled.value(pattern);
    if (!expression) {
        expression = QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                        QRegularExpression::UseUnicodePropertiesOption);
        if (!expression->isValid()) {
            KST_LOG_ERROR(KSTLogContextGeneral, nullptr, "Invalid regular expression %s: %s", qUtf8Printable(pattern),
                          qUtf8Printable(expression->errorString()));
            return false;
        }
        compiled.insert(pattern, *expression);
    }
    return expression->match(text).hasMatch();
}
