// Replies of the plug-in that several test programs expect, byte for byte.
// Header only: the texts are GBK, compiled with the including program's
// character set.
#ifndef BRIXA_TESTS_SUPPORT_REPLIES_H_
#define BRIXA_TESTS_SUPPORT_REPLIES_H_

#include <string>

namespace brixa::testing {

// The failure reply carrying `message` as written (escape it first).
inline std::string FailureReply(const std::string& message) {
  return "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"" + message + "\"/></DATAPACKET>";
}

inline const std::string kNotWellFormedReply = FailureReply("传入报文不是格式良好的XML");
inline const std::string kUnreadableAnswerReply = FailureReply("查询返回结果格式有误");
// How every reply with data begins: the normal status and the fields.
inline constexpr char kDataReplyHead[] = "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n";

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_SUPPORT_REPLIES_H_
