#pragma once
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "catalogue/XmlScanner.h"

namespace ktv {

// The small parts of a workbook (relationships, workbook, styles) are read as pugixml trees;
// elements are matched by local name, since writers differ in the prefixes they use.

// Parses a part's text; false with *error naming the part and the byte where it went wrong.
bool ParseXmlPart(pugi::xml_document& doc, const std::string& text, const std::string& part, std::string* error);

// The first child element with this local name, or a null node.
pugi::xml_node XmlChild(pugi::xml_node parent, std::string_view local);

// fn(child) for each child element with this local name, in document order.
template <typename Fn>
void ForEachXmlChild(pugi::xml_node parent, std::string_view local, Fn fn) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && XmlLocalName(n.name()) == local) fn(n);
}

}  // namespace ktv
