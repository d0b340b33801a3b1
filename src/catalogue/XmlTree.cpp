/*
 * Loads a small part into a pugixml tree and finds children by local name, folding a parse failure
 * into one line that carries the part's name and the byte offset.
 */
#include "catalogue/XmlTree.h"

namespace ktv {

bool ParseXmlPart(pugi::xml_document& doc, const std::string& text, const std::string& part, std::string* error) {
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        *error = "damaged part " + part + ": " + r.description() + " at byte " + std::to_string(r.offset);
        return false;
    }
    return true;
}

// Walks the siblings in order, passing over text and comments; a null parent gives a null node.
pugi::xml_node XmlChild(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && XmlLocalName(n.name()) == local) return n;
    return {};
}

}  // namespace ktv
