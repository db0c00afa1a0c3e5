/*
 * Each add appends one NAME=VALUE part, and text() joins the parts with commas; addQuoted wraps
 * the value through quoted(), which turns a"b into "ab".
 */
#include "streaming/KSTHLSAttributeList.h"

QString KSTHLSAttributeList::quoted(const QString &value)
{
    QString cleaned = value;
    cleaned.remove(u'"').remove(u'\r').remove(u'\n');
    return u'"' + cleaned + u'"';
}

void KSTHLSAttributeList::addUnquoted(const QString &name, const QString &value)
{
    m_parts.append(name + u'=' + value);
}

void KSTHLSAttributeList::addQuoted(const QString &name, const QString &value)
{
    m_parts.append(name + u'=' + quoted(value));
}
