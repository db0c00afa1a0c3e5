#include "streaming/KSTWebVTTCueText.h"

namespace {

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Length of the character reference ("&amp;", "&#233;", "&#xE9;") starting at pos, 0 when there is none.
qsizetype characterReferenceLength(const QString &text, qsizetype pos)
{
    qsizetype i = pos + 1;
    const qsizetype n = text.size();
    if (i < n && text[i] == u'#') {
        ++i;
        const bool hex = i < n && (text[i] == u'x' || text[i] == u'X');
        if (hex)
            ++i;
        const qsizetype digitsStart = i;
        while (i < n && (hex ? isHexDigit(text[i]) : isAsciiDigit(text[i])))
            ++i;
        if (i == digitsStart)
            return 0;
    } else {
        if (i >= n || !isAsciiLetter(text[i]))
            return 0;
        while (i < n && (isAsciiLetter(text[i]) || isAsciiDigit(text[i])))
            ++i;
    }
    return i < n && text[i] == u';' ? i + 1 - pos : 0;
}

struct Tag
{
    qsizetype length = 0; // 0: "<" does not open a tag here
    bool closing = false;
    QString name; // lower case
};

// A tag is "<", an optional "/", a name of letters and digits starting with a letter, then either ">" or
// white space followed by attributes up to the next ">". Anything else is a lone "<".
Tag tagAt(const QString &text, qsizetype pos)
{
    Tag tag;
    qsizetype i = pos + 1;
    const qsizetype n = text.size();
    if (i < n && text[i] == u'/') {
        tag.closing = true;
        ++i;
    }
    const qsizetype nameStart = i;
    if (i >= n || !isAsciiLetter(text[i]))
        return tag;
    while (i < n && (isAsciiLetter(text[i]) || isAsciiDigit(text[i])))
        ++i;
    const QString name = text.mid(nameStart, i - nameStart).toLower();
    if (i < n && text[i].isSpace()) {
        while (i < n && text[i] != u'>' && text[i] != u'<')
            ++i;
    }
    if (i >= n || text[i] != u'>')
        return tag;
    tag.length = i + 1 - pos;
    tag.name = name;
    return tag;
}

bool isKeptTag(const QString &name)
{
    return name == u"i" || name == u"b" || name == u"u";
}

} // namespace

QString KSTWebVTTCueText::fromSRTText(const QString &srtText)
{
    QString result;
    result.reserve(srtText.size() + 16);
    const qsizetype n = srtText.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = srtText[i];
        if (c == u'<') {
            const Tag tag = tagAt(srtText, i);
            if (tag.length == 0) {
                result += u"&lt;";
                ++i;
                continue;
            }
            if (isKeptTag(tag.name))
                result += tag.closing ? QStringLiteral("</%1>").arg(tag.name) : QStringLiteral("<%1>").arg(tag.name);
            i += tag.length;
        } else if (c == u'&') {
            const qsizetype referenceLength = characterReferenceLength(srtText, i);
            if (referenceLength > 0) {
                result += QStringView(srtText).mid(i, referenceLength);
                i += referenceLength;
            } else {
                result += u"&amp;";
                ++i;
            }
        } else if (c == u'>') {
            result += u"&gt;";
            ++i;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}
