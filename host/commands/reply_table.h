// A plug-in's DATAPACKET reply read back as a table, for the host's own
// look-ups through the plug-in (the template listing). Texts stay GBK.
#ifndef BRIXA_HOST_COMMANDS_REPLY_TABLE_H_
#define BRIXA_HOST_COMMANDS_REPLY_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brixa::host {

struct ReplyTable {
  int32_t code = 0;     // of the status element ErrorMsg: 0, or -1 for a failure reply
  std::string message;  // of the status element
  // One list per ROW: its values by position, one per FIELD (missing ones
  // empty), as the plug-in's own reader takes them.
  std::vector<std::vector<std::string>> rows;
};

// nullopt when the reply is not well-formed XML or lacks its status element.
std::optional<ReplyTable> ReadReplyTable(std::string reply);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_REPLY_TABLE_H_
