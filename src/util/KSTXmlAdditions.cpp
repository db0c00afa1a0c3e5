/*
 * Reads one attribute of a pugixml element as UTF-8 text, keeping a missing attribute apart from
 * an empty one.
 */
#include "util/KSTXmlAdditions.h"

std::optional<QString> KSTXmlAdditions::nv_stringValueForAttributeName(const pugi::xml_node &element, const char *name)
{
    const pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute)
        return std::nullopt;
    return QString::fromUtf8(attribute.value());
}
