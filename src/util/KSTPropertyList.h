#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// XML property lists (settings, per-movie data, report bodies) as QVariant trees:
// dict ↔ QVariantMap, array ↔ QVariantList, string ↔ QString, integer ↔ qint64, real ↔ double, true/false ↔ bool,
// data ↔ QByteArray, date ↔ QDateTime (UTC).
namespace KSTPropertyList {

// None, with `error` set, when the bytes are not a property list.
std::optional<QVariant> fromXml(const QByteArray &xml, QString *error = nullptr);

// The same for the XML or the binary form, from a peer: containers nested deeper than `maximumDepth` are refused.
std::optional<QVariant> fromData(const QByteArray &data, int maximumDepth, QString *error = nullptr);

// Characters XML 1.0 cannot carry are dropped from strings: control characters other than tab, line feed and
// carriage return, U+FFFE, U+FFFF and unpaired surrogates. Values of other kinds (invalid, QObject pointers …)
// are left out of their container.
QByteArray toXml(const QVariant &value);

} // namespace KSTPropertyList
