/*
 * Copies a reply into a table of its own strings, the head first and then row after row.
 */
#include "host/commands/reply_table.h"

#include "datapacket/reply_reader.h"

namespace brixa::host {

std::optional<ReplyTable> ReadReplyTable(std::string_view reply) {
  ReplyReader reader(reply);
  if (!reader.ReadHead()) return std::nullopt;
  ReplyTable table;
  table.code = reader.code();
  table.message = reader.message();
  while (reader.NextRow()) table.rows.emplace_back(reader.values().begin(), reader.values().end());
  // NextRow also stops at a malformed row; the rows read before it are then dropped.
  if (!reader.problem().empty()) return std::nullopt;
  return table;
}

}  // namespace brixa::host
