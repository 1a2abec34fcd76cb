#include "xml_document.h"

namespace wrenlow::packages {

Result<std::unique_ptr<pugi::xml_document>> parse_xml_document(std::string_view text) {
  auto document = std::make_unique<pugi::xml_document>();
  // Declarations are kept in the tree only so that they can be refused.
  const pugi::xml_parse_result parsed =
      document->load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
  if (!parsed) {
    return err(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
  }
  for (pugi::xml_node node = document->first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) {
      return err(std::string("document type declarations are not allowed"));
    }
  }
  return document;
}

std::string_view xml_local_name(const char* name) {
  const std::string_view qualified = name;
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

pugi::xml_node first_xml_element(const pugi::xml_node& root, std::string_view local_name) {
  pugi::xml_node found;
  for_each_xml_element(root, local_name, [&](const pugi::xml_node& element) {
    found = element;
    return false;
  });
  return found;
}

std::optional<std::string_view> xml_attribute(const pugi::xml_node& element, std::string_view local_name) {
  for (const pugi::xml_attribute& attribute : element.attributes()) {
    // pugixml keeps namespace declarations among the attributes; they are none.
    const std::string_view qualified = attribute.name();
    if (qualified == "xmlns" || qualified.starts_with("xmlns:")) continue;
    if (xml_local_name(attribute.name()) == local_name) return std::string_view(attribute.value());
  }
  return std::nullopt;
}

}  // namespace wrenlow::packages
