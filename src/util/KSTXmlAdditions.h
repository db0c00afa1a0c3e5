#pragma once

#include <QString>

#include <pugixml.hpp>

#include <optional>

namespace KSTXmlAdditions {

// The value of the element's attribute `name` (empty when the attribute is there but empty); none when the
// element has no such attribute.
std::optional<QString> nv_stringValueForAttributeName(const pugi::xml_node &element, const char *name);

} // namespace KSTXmlAdditions
