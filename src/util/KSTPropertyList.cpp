#include "util/KSTPropertyList.h"

#include <QDateTime>
#include <QTimeZone>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace {

using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, decltype(&plist_free)>;

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime &referenceDate()
{
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

constexpr int maximumXmlDepth = 256;

QVariant toVariant(plist_t node, int depth, int maximumDepth, bool *ok)
{
    if (depth > maximumDepth) {
        *ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            if (!key)
                break;
            const QString name = QString::fromUtf8(key);
            free(key);
            map.insert(name, toVariant(value, depth + 1, maximumDepth, ok));
        }
        free(iterator);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            list.append(toVariant(plist_array_get_item(node, i), depth + 1, maximumDepth, ok));
        return list;
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString string = QString::fromUtf8(text);
        free(text);
        return string;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray data(bytes, qsizetype(length));
        free(bytes);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return referenceDate().addMSecs(qint64(seconds) * 1000 + microseconds / 1000);
    }
    default:
        return {};
    }
}

// XML 1.0 allows tab, line feed, carriage return and U+0020 up; U+FFFE, U+FFFF and unpaired surrogates are
// never characters. libplist writes whatever it is given, and parsers then reject the whole document.
QString withoutXmlInvalidCharacters(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            result += c;
            result += text.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF || (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r'))
            continue;
        result += c;
    }
    return result;
}

plist_t toNode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (plist_t item = toNode(it.value()))
                plist_dict_set_item(dict, withoutXmlInvalidCharacters(it.key()).toUtf8().constData(), item);
        }
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            if (plist_t node = toNode(item))
                plist_array_append_item(array, node);
        }
        return array;
    }
    case QMetaType::QString:
        return plist_new_string(withoutXmlInvalidCharacters(value.toString()).toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = referenceDate().msecsTo(value.toDateTime());
        return plist_new_date(int32_t(ms / 1000), int32_t((ms % 1000) * 1000));
    }
    default:
        return nullptr;
    }
}

} // namespace

namespace KSTPropertyList {

std::optional<QVariant> fromXml(const QByteArray &xml, QString *error)
{
    auto fail = [&](const char *why) -> std::optional<QVariant> {
        if (error)
            *error = QString::fromUtf8(why);
        return std::nullopt;
    };
    if (xml.isEmpty())
        return fail("empty property list");
    if (xml.size() > std::numeric_limits<uint32_t>::max())
        return fail("property list too large");
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    if (!root)
        return fail("not an XML property list");
    PlistPtr owner(root, &plist_free);
    bool ok = true;
    QVariant value = toVariant(root, 0, maximumXmlDepth, &ok);
    if (!ok)
        return fail("property list nested too deeply");
    return value;
}

std::optional<QVariant> fromData(const QByteArray &data, int maximumDepth, QString *error)
{
    auto fail = [&](const char *why) -> std::optional<QVariant> {
        if (error)
            *error = QString::fromUtf8(why);
        return std::nullopt;
    };
    if (data.isEmpty())
        return fail("empty property list");
    if (data.size() > std::numeric_limits<uint32_t>::max())
        return fail("property list too large");
    plist_t root = nullptr;
    // libplist tells the binary form by its "bplist00" magic and reads anything else as XML.
    plist_from_memory(data.constData(), uint32_t(data.size()), &root);
    if (!root)
        return fail("not a property list");
    PlistPtr owner(root, &plist_free);
    bool ok = true;
    QVariant value = toVariant(root, 0, maximumDepth, &ok);
    if (!ok)
        return fail("property list nested too deeply");
    return value;
}

QByteArray toXml(const QVariant &value)
{
    plist_t root = toNode(value);
    if (!root)
        return {};
    PlistPtr owner(root, &plist_free);
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    const QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

} // namespace KSTPropertyList
