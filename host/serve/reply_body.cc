/*
 * Turns a plug-in reply into an HTTP status, content type and body. XML is converted whole into
 * the body. For JSON and CSV a TableSource is started first, and the status it reads decides the
 * rest: a reply with data is handed on as a source for the writer to pull from, while a failure or
 * an unreadable reply is put into the body at once.
 */
#include "host/serve/reply_body.h"

#include <utility>

#include "host/commands/reply.h"

namespace brixa::host {
namespace {

// JSON or CSV of a reply, piece by piece as serve writes them. Owns the
// reply, which its formatter reads in place: made once, never moved.
class TableSource : public BodySource {
 public:
  TableSource(std::string gbk_reply, ReplyFormat format, const FormatOptions& options)
      : reply_(std::move(gbk_reply)), formatter_(format, reply_, options) {}

  bool Start(std::string* problem) { return formatter_.Start(problem); }
  const ReplyStatus& status() const { return formatter_.status(); }

  // Returns false both at the end and on an error; `failed` tells them apart and is written only
  // then.
  bool Next(std::string* piece, bool* failed) override {
    std::string problem;
    if (formatter_.Next(piece, &problem)) return true;
    *failed = !problem.empty();
    return false;
  }

 private:
  // Declared before formatter_, which is built on it: members are initialised in this order and
  // destroyed in reverse.
  const std::string reply_;
  ReplyFormatter formatter_;
};

void XmlBody(const std::string& gbk_reply, Charset charset, ReplyBody* answer) {
  // The body is written in place: one conversion, or one copy of GBK.
  if (charset == Charset::kGbk || !FromPluginText(charset, gbk_reply, &answer->body)) {
    charset = Charset::kGbk;
    answer->body = gbk_reply;
  }
  answer->status = IsFailureReply(gbk_reply) ? kFailureReplyStatus : 200;
  answer->content_type = std::string("application/xml; charset=") + CharsetName(charset);
}

void TableBody(std::string gbk_reply, ReplyFormat format, const FormatOptions& options, ReplyBody* answer) {
  auto source = std::make_shared<TableSource>(std::move(gbk_reply), format, options);
  std::string problem;
  bool failed = false;
  // Start comes before anything is sent, so a reply it cannot read still gets a status of its own;
  // status() is used only after it succeeds.
  if (!source->Start(&problem)) {
    answer->status = 502;
    answer->content_type = "text/plain; charset=UTF-8";
    answer->body = problem + "\n";
    return;
  }
  const ReplyStatus& status = source->status();
  if (status.code == 0) {
    answer->status = 200;
    answer->content_type = format == ReplyFormat::kJson ? "application/json" : "text/csv; charset=UTF-8; header=present";
    answer->source = std::move(source);
    return;
  }
  answer->status = kFailureReplyStatus;
  // Neither failure branch sets answer->source: the JSON object is drained here, and CSV has only
  // the message and a newline.
  if (format == ReplyFormat::kJson) {
    answer->content_type = "application/json";
    while (source->Next(&answer->body, &failed)) {
    }
  } else {
    answer->content_type = "text/plain; charset=UTF-8";
    answer->body = status.message + "\n";
  }
}

}  // namespace

void MakeReplyBody(std::string gbk_reply, ReplyFormat format, const FormatOptions& options, Charset charset,
                   ReplyBody* answer) {
  answer->body.clear();
  if (format == ReplyFormat::kXml) return XmlBody(gbk_reply, charset, answer);
  TableBody(std::move(gbk_reply), format, options, answer);
}

}  // namespace brixa::host
