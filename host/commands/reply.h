// What the host reads in a plug-in's reply.
#ifndef BRIXA_HOST_COMMANDS_REPLY_H_
#define BRIXA_HOST_COMMANDS_REPLY_H_

#include <string_view>

namespace brixa::host {

// True for a failure reply: its status element ErrorMsg says code -1.
bool IsFailureReply(std::string_view reply);

}  // namespace brixa::host

#endif  // BRIXA_HOST_COMMANDS_REPLY_H_
