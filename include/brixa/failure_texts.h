// The fixed starts of the failure messages that the query library and the
// plug-in write, one per reason, in GBK (as escapes, so that they are the
// same bytes in the GBK-compiled plug-in and in the host, which is not).
// The writers build their messages from these, and brixa-host serve counts
// failure replies by reason from them and tells from them a query that lost
// its connection: a text changed here changes both.
// Constants only.
#ifndef BRIXA_FAILURE_TEXTS_H_
#define BRIXA_FAILURE_TEXTS_H_

#include <string_view>

namespace brixa::failure_texts {

// "查询失败，错误消息：": the plug-in: a statement the query library failed, before the library's message.
inline constexpr std::string_view kQueryFailed = "\xb2\xe9\xd1\xaf\xca\xa7\xb0\xdc\xa3\xac\xb4\xed\xce\xf3\xcf\xfb\xcf\xa2\xa3\xba";

// "[CInterfaceCtrl::GetSqlTemplate]取查询模板出错：": the plug-in's error record of a template look-up that
// failed, before the library's message. The failure reply then says no template of the name; this record
// alone tells why.
inline constexpr std::string_view kTemplateLookupFailed =
    "[CInterfaceCtrl::GetSqlTemplate]\xc8\xa1\xb2\xe9\xd1\xaf\xc4\xa3\xb0\xe5\xb3\xf6\xb4\xed\xa3\xba";

// "不支持查询名：": the plug-in: no template of the name, before the name.
inline constexpr std::string_view kNoTemplate = "\xb2\xbb\xd6\xa7\xb3\xd6\xb2\xe9\xd1\xaf\xc3\xfb\xa3\xba";

// "语句运行超过时间限制 ": the query library: the statement ran past db timeout.
inline constexpr std::string_view kTimedOut = "\xd3\xef\xbe\xe4\xd4\xcb\xd0\xd0\xb3\xac\xb9\xfd\xca\xb1\xbc\xe4\xcf\xde\xd6\xc6 ";

// "查询结果超过行数限制 ": the query library: the answer passed db maxrows.
inline constexpr std::string_view kOverRows = "\xb2\xe9\xd1\xaf\xbd\xe1\xb9\xfb\xb3\xac\xb9\xfd\xd0\xd0\xca\xfd\xcf\xde\xd6\xc6 ";

// "查询结果超过字节数限制 ": the query library: the answer passed db maxbytes.
inline constexpr std::string_view kOverBytes = "\xb2\xe9\xd1\xaf\xbd\xe1\xb9\xfb\xb3\xac\xb9\xfd\xd7\xd6\xbd\xda\xca\xfd\xcf\xde\xd6\xc6 ";

// "内存不足：": the query library: memory ran out while the answer was built.
inline constexpr std::string_view kOutOfMemory = "\xc4\xda\xb4\xe6\xb2\xbb\xd7\xe3\xa3\xba";

// "数据库连接已断开：": the query library: a statement failed because its connection was lost (the server
// ended the session, or the link broke), before the database's or the driver's message. The caller
// reconnects; the statement itself may well be answered once sent again.
inline constexpr std::string_view kConnectionLost = "\xca\xfd\xbe\xdd\xbf\xe2\xc1\xac\xbd\xd3\xd2\xd1\xb6\xcf\xbf\xaa\xa3\xba";

}  // namespace brixa::failure_texts

#endif  // BRIXA_FAILURE_TEXTS_H_
