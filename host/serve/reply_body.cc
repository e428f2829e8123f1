#include "host/serve/reply_body.h"

#include "host/commands/reply.h"

namespace brixa::host {
namespace {

void XmlBody(const std::string& gbk_reply, Charset charset, ReplyBody* answer) {
  // The body is written in place: one conversion, or one copy of GBK.
  if (charset == Charset::kGbk || !FromPluginText(charset, gbk_reply, &answer->body)) {
    charset = Charset::kGbk;
    answer->body = gbk_reply;
  }
  answer->status = IsFailureReply(gbk_reply) ? kFailureReplyStatus : 200;
  answer->content_type = std::string("application/xml; charset=") + CharsetName(charset);
}

void TableBody(const std::string& gbk_reply, ReplyFormat format, const FormatOptions& options, ReplyBody* answer) {
  ReplyStatus status;
  std::string problem;
  if (!PluginReplyAs(format, gbk_reply, &answer->body, &status, &problem, nullptr, options)) {
    answer->status = 502;
    answer->content_type = "text/plain; charset=UTF-8";
    answer->body = problem + "\n";
    return;
  }
  answer->status = status.code == 0 ? 200 : kFailureReplyStatus;
  if (format == ReplyFormat::kJson) {
    answer->content_type = "application/json";
  } else if (status.code == 0) {
    answer->content_type = "text/csv; charset=UTF-8; header=present";
  } else {
    answer->content_type = "text/plain; charset=UTF-8";
    answer->body = status.message + "\n";
  }
}

}  // namespace

void MakeReplyBody(const std::string& gbk_reply, ReplyFormat format, const FormatOptions& options, Charset charset,
                   ReplyBody* answer) {
  answer->body.clear();
  if (format == ReplyFormat::kXml) return XmlBody(gbk_reply, charset, answer);
  TableBody(gbk_reply, format, options, answer);
}

}  // namespace brixa::host
