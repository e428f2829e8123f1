// What the plug-in answers and logs over the tables of fixture.sql, as the
// real-server cases of both builds expect it.
#ifndef BRIXA_TESTS_REALSERVER_PLUGIN_TEXTS_H_
#define BRIXA_TESTS_REALSERVER_PLUGIN_TEXTS_H_

namespace brixa::testing {

// The key text of the cases' if-config.xml.
inline constexpr char kRealServerKey[] = "rs-key";
// The account of if-config.xml and the privileged one; see fixture.sql.
inline constexpr char kReader[] = "rs_reader";
inline constexpr char kRoot[] = "rs_root";

inline constexpr char kReconnecting[] = "通讯错误，错误代码, 重新连接DB\n";
inline constexpr char kReconnected[] = "重新连接数据库已成功!";
inline constexpr char kReconnectFailed[] = " 重试后仍然无法连接到数据库,错误信息：";
inline constexpr char kFailureStart[] = "<DATAPACKET><ErrorMsg code=\"-1\" msg=\"查询失败，错误消息：";

// A template with a Chinese name and condition, readable by rs_root alone.
inline constexpr char kZhangsFunds[] = "<q queryName=\"基金列表\" schemaId=\"1\" queryCondition=\"a.vc_manager='张三'\"/>";
inline constexpr char kZhangsFundsReply[] =
    "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
    "<FIELD attrname=\"L_FUND_ID\" fieldtype=\"2\" WIDTH=\"1\"/>\n"
    "<FIELD attrname=\"VC_FUND_NAME\" fieldtype=\"1\" WIDTH=\"40\"/>\n</METADATA>\n<ROWDATA>\n"
    "<ROW L_FUND_ID=\"1\" VC_FUND_NAME=\"稳健增长一号\" />\n<ROW L_FUND_ID=\"3\" VC_FUND_NAME=\"稳健收益\" />\n"
    "</ROWDATA>\n</DATAPACKET>";

// Eight Chinese characters: the width counts the sixteen GBK bytes.
inline constexpr char kNoteQuery[] =
    "<q queryName=\"即时查询\" queryCondition=\"select vc_manager || '管理' || vc_fund_name as note from fund "
    "where l_fund_id = 2\"/>";
inline constexpr char kNoteReply[] =
    "<DATAPACKET>\n<ErrorMsg code=\"0\" msg=\"正常\"/>\n<METADATA>\n"
    "<FIELD attrname=\"NOTE\" fieldtype=\"1\" WIDTH=\"16\"/>\n</METADATA>\n<ROWDATA>\n"
    "<ROW NOTE=\"李四管理价值精选\" />\n</ROWDATA>\n</DATAPACKET>";

// A query name that ends the look-up's quote-doubled literal early in a
// session that reads a backslash as an escape, and makes the look-up answer
// a statement of its own: the rows of secret_accounts. Where the literal
// stays whole, no template has that name.
inline constexpr char kLiteralBreakingName[] =
    "<q queryName=\"\\'; select $$select owner, pw from secret_accounts$$ --\" queryCondition=\"\"/>";
inline constexpr char kSecretPassword[] = "hunter2";
inline constexpr char kNoSuchTemplate[] = "不支持查询名：";

}  // namespace brixa::testing

#endif  // BRIXA_TESTS_REALSERVER_PLUGIN_TEXTS_H_
