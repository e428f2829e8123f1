/*
 * Turns a plug-in's XML reply into a status code, a message and rows of plain strings.
 * ReadReplyTable finds the parts under the root element, and the helpers copy the values out of
 * the parsed tree. Those copies matter because the tree points into a local buffer that is gone
 * when the function returns.
 */
#include "host/reply_table.h"

#include <rapidxml/rapidxml.hpp>

#include <cstdlib>

namespace brixa::host {
namespace {

using Node = rapidxml::xml_node<>;

std::string AttributeValue(const Node& node, const char* name) {
  const rapidxml::xml_attribute<>* attribute = node.first_attribute(name);
  return attribute != nullptr ? std::string(attribute->value(), attribute->value_size()) : std::string();
}

std::size_t ChildCount(const Node* parent) {
  std::size_t count = 0;
  for (const Node* child = parent != nullptr ? parent->first_node() : nullptr; child; child = child->next_sibling()) {
    ++count;
  }
  return count;
}

// Values are kept by position and the attribute names dropped. A short row is padded with empty
// strings and a longer one keeps its extras: with 3 fields, a row of 2 attributes gives 3 values,
// the last empty.
std::vector<std::string> RowValues(const Node& row, std::size_t fields) {
  std::vector<std::string> values;
  for (const auto* attribute = row.first_attribute(); attribute; attribute = attribute->next_attribute()) {
    values.emplace_back(attribute->value(), attribute->value_size());
  }
  if (values.size() < fields) values.resize(fields);
  return values;
}

}  // namespace

std::optional<ReplyTable> ReadReplyTable(const std::string& reply) {
  // RapidXml parses in place, so it gets a copy with its terminating NUL.
  std::vector<char> text(reply.begin(), reply.end());
  text.push_back('\0');
  rapidxml::xml_document<> document;
  try {
    document.parse<0>(text.data());
  } catch (const rapidxml::parse_error&) {
    return std::nullopt;
  }
  const Node* packet = document.first_node();
  const Node* status = packet != nullptr ? packet->first_node("ErrorMsg") : nullptr;
  // A reply without a status element directly under its root counts as unreadable, just like
  // malformed XML.
  if (status == nullptr) return std::nullopt;
  ReplyTable table;
  table.code = static_cast<int32_t>(std::atoi(AttributeValue(*status, "code").c_str()));
  table.message = AttributeValue(*status, "msg");
  // A missing METADATA counts as 0 fields, which leaves the rows unpadded.
  std::size_t fields = ChildCount(packet->first_node("METADATA"));
  const Node* rows = packet->first_node("ROWDATA");
  for (const Node* row = rows != nullptr ? rows->first_node() : nullptr; row; row = row->next_sibling()) {
    table.rows.push_back(RowValues(*row, fields));
  }
  return table;
}

}  // namespace brixa::host
