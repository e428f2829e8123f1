// A plug-in's DATAPACKET reply read back as a table, for the host's own
// look-ups through the plug-in (the template listing). Texts stay GBK.
#ifndef BRIXA_HOST_COMMANDS_REPLY_TABLE_H_
#define BRIXA_HOST_COMMANDS_REPLY_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brixa::host {

struct ReplyTable {
  int32_t code = 0;     // of the status element ErrorMsg: 0, or -1 for a failure reply
  std::string message;  // of the status element
  // One list per ROW: its values by position, one per FIELD (missing ones
  // empty), as the plug-in's own reader takes them.
  std::vector<std::vector<std::string>> rows;
};

// Read with the plug-in's own reader of its replies (datapacket/reply_reader.h);
// nullopt when the reply is not of the plug-in's form.
std::optional<ReplyTable> ReadReplyTable(std::string_view reply);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_REPLY_TABLE_H_
