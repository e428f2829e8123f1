/*
 * Parses a DATAPACKET reply in place and copies what it finds into a table that owns its strings,
 * so nothing points into the parsed text afterwards. The status element decides whether there is a
 * result at all. METADATA serves only to count the fields, and absent METADATA or ROWDATA counts
 * as no fields or no rows, so a reply with nothing but a status still yields its code and message.
 */
#include "host/commands/reply_table.h"

#include <cstdlib>
#include <memory>

#include "datapacket/xml_document.h"

namespace brixa::host {
namespace {

std::string AttributeValue(const XmlNode& node, const char* name) {
  const XmlAttribute* attribute = node.first_attribute(name);
  return attribute != nullptr ? std::string(ValueOf(*attribute)) : std::string();
}

std::size_t ChildCount(const XmlNode* parent) {
  std::size_t count = 0;
  for (const XmlNode* child = parent != nullptr ? parent->first_node() : nullptr; child;
       child = child->next_sibling()) {
    ++count;
  }
  return count;
}

std::vector<std::string> RowValues(const XmlNode& row, std::size_t fields) {
  std::vector<std::string> values;
  for (const XmlAttribute* attribute = row.first_attribute(); attribute; attribute = attribute->next_attribute()) {
    values.emplace_back(ValueOf(*attribute));
  }
  // Pads but never cuts: under 3 fields a row with 2 attributes gets a third, empty value, while a
  // row with 4 keeps all 4.
  if (values.size() < fields) values.resize(fields);
  return values;
}

}  // namespace

std::optional<ReplyTable> ReadReplyTable(std::string reply) {
  // The parser works in place: on this copy of the reply.
  const std::unique_ptr<XmlDocument> document = ParseXmlInPlace(reply.data());
  const XmlNode* packet = document != nullptr ? document->first_node() : nullptr;
  const XmlNode* status = packet != nullptr ? packet->first_node("ErrorMsg") : nullptr;
  if (status == nullptr) return std::nullopt;
  ReplyTable table;
  table.code = static_cast<int32_t>(std::atoi(AttributeValue(*status, "code").c_str()));
  table.message = AttributeValue(*status, "msg");
  std::size_t fields = ChildCount(packet->first_node("METADATA"));
  const XmlNode* rows = packet->first_node("ROWDATA");
  for (const XmlNode* row = rows != nullptr ? rows->first_node() : nullptr; row; row = row->next_sibling()) {
    table.rows.push_back(RowValues(*row, fields));
  }
  return table;
}

}  // namespace brixa::host
