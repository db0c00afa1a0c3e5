#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// The header fields of one HTTP message in wire order. Names compare case-insensitively.
class KSTHTTPHeaders final
{
public:
    using Field = QPair<QByteArray, QByteArray>;

    KSTHTTPHeaders() = default;
    KSTHTTPHeaders(std::initializer_list<Field> fields);

    // The first field of that name.
    std::optional<QByteArray> value(QByteArrayView name) const;
    QList<QByteArray> values(QByteArrayView name) const;
    bool contains(QByteArrayView name) const { return value(name).has_value(); }
    // Replaces every field of that name (any case) by one, in the place of the first.
    void set(const QByteArray &name, const QByteArray &value);
    void append(const QByteArray &name, const QByteArray &value) { m_fields.append({name, value}); }
    void remove(QByteArrayView name);

    const QList<Field> &fields() const { return m_fields; }
    qsizetype size() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.isEmpty(); }

    friend bool operator==(const KSTHTTPHeaders &a, const KSTHTTPHeaders &b) { return a.m_fields == b.m_fields; }

private:
    QList<Field> m_fields;
};
