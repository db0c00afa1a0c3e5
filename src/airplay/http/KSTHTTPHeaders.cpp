/*
 * Keeps header fields as an ordered list of name and value pairs and finds them by name without
 * regard to case. value returns the first match and values returns every match in wire order. set
 * and remove rewrite the list in place, so the other fields keep their order.
 */
#include "airplay/http/KSTHTTPHeaders.h"

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

KSTHTTPHeaders::KSTHTTPHeaders(std::initializer_list<Field> fields)
    : m_fields(fields)
{
}

std::optional<QByteArray> KSTHTTPHeaders::value(QByteArrayView name) const
{
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            return field.second;
    }
    return std::nullopt;
}

QList<QByteArray> KSTHTTPHeaders::values(QByteArrayView name) const
{
    QList<QByteArray> result;
    for (const Field &field : m_fields) {
        if (sameName(field.first, name))
            result.append(field.second);
    }
    return result;
}

void KSTHTTPHeaders::set(const QByteArray &name, const QByteArray &value)
{
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        if (sameName(m_fields[i].first, name)) {
            m_fields[i] = {name, value};
            // Walks back from the end so that removing a later duplicate never shifts a field not
            // yet checked; e.g. fields A, a, B, A with set("A") put the new A at index 0, then
            // drop indexes 3 and 1, leaving A, B.
            for (qsizetype j = m_fields.size() - 1; j > i; --j) {
                if (sameName(m_fields[j].first, name))
                    m_fields.removeAt(j);
            }
            return;
        }
    }
    m_fields.append({name, value});
}

void KSTHTTPHeaders::remove(QByteArrayView name)
{
    m_fields.removeIf([name](const Field &field) { return sameName(field.first, name); });
}
