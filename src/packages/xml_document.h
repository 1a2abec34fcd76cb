// XML documents of MSIX packages, through pugixml with its default options, except that a
// document type declaration is refused. Elements and attributes are found by local name alone,
// whatever their namespace prefix.
#pragma once

#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wrenlow::packages {

// The text as one document; the error is the reader's text with the byte offset.
Result<std::unique_ptr<pugi::xml_document>> parse_xml_document(std::string_view text);

// The part of a qualified name after its prefix.
std::string_view xml_local_name(const char* name);

// Visits every element below `root` with that local name in document order, while `visit`
// answers true.
template <class Visit>
void for_each_xml_element(const pugi::xml_node& root, std::string_view local_name, Visit&& visit) {
  for (pugi::xml_node node = root.first_child(); node;) {
    if (node.type() == pugi::node_element && xml_local_name(node.name()) == local_name && !visit(node)) return;
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    if (node == root) return;
    node = node.next_sibling();
  }
}

// The first element with that local name, or an empty node.
pugi::xml_node first_xml_element(const pugi::xml_node& root, std::string_view local_name);

// The value of the first attribute with that local name.
std::optional<std::string_view> xml_attribute(const pugi::xml_node& element, std::string_view local_name);

}  // namespace wrenlow::packages
