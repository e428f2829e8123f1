// The body of serve's answer to /query: the plug-in's reply in the format
// and charset the client asked for, with the HTTP status that goes with it.
#ifndef BRIXA_HOST_SERVE_REPLY_BODY_H_
#define BRIXA_HOST_SERVE_REPLY_BODY_H_

#include <memory>
#include <string>

#include "host/cli/charset.h"
#include "host/commands/reply_formats.h"
#include "host/serve/http_message.h"

namespace brixa::host {

// The status of an answer that carries a failure reply of the plug-in, in
// every format: the request was understood, and the plug-in could not
// answer it (no such query name, a statement the database refused, a
// request that is not well-formed XML).
constexpr int kFailureReplyStatus = 422;
// The status of an answer that carries a failure reply which came while the
// database could not be reached: the same body, and Retry-After.
constexpr int kUnreachableReplyStatus = 503;
inline constexpr char kRetryAfterSeconds[] = "1";

struct ReplyBody {
  int status = 200;
  std::string content_type;
  std::string body;
  // A reply with data in JSON or CSV: its body, made while it is written.
  std::shared_ptr<BodySource> source;
};

// The plug-in's reply (GBK) in `format`. XML comes in `charset`, or as the
// plug-in wrote it (GBK) when it does not convert; JSON and CSV are UTF-8,
// bytes that are not GBK text shown as U+FFFD (`options` shape JSON and
// CSV), and a reply with data in them is a source that holds the reply
// until its body is written. A failure reply has status kFailureReplyStatus
// and its whole body: as XML the reply, as JSON the object with its status,
// as CSV its message as plain text. A reply that is not of the plug-in's
// form (never seen from the plug-in) is a 502 for JSON and CSV; where a row
// turns out not to be after the head has gone, the body is cut.
void MakeReplyBody(std::string gbk_reply, ReplyFormat format, const FormatOptions& options, Charset charset,
                   ReplyBody* answer);

}  // namespace brixa::host

#endif  // BRIXA_HOST_SERVE_REPLY_BODY_H_
