// The reply with data written straight from the query library's answer, in
// one pass over its rows: no result set, no copy of the values. It writes
// the reply that WriteDataPacket writes from the answer's ResultSet, byte for
// byte, for answers whose rows are of the form AnswerRowReader reads (every
// answer of the query library); for any other the caller takes that path.
//
// Pure, safe on any thread.
#ifndef BRIXA_DATAPACKET_REPLY_FROM_ANSWER_H_
#define BRIXA_DATAPACKET_REPLY_FROM_ANSWER_H_

#include <string>
#include <string_view>

namespace brixa {

// True with *reply set to the reply for `answer` with `statusElement` as its
// second line; false, *reply unchanged, when the answer is not of that form
// (an answer that cannot be read as a table included).
bool WriteReplyFromAnswer(std::string_view statusElement, std::string_view answer, std::string* reply);

// True with *value set to the first value of the first row, as the answer's
// ResultSet holds it: empty when there is no row, no field, or no value in
// that row. False, *value unchanged, when the answer is not of that form.
bool ReadFirstValue(std::string_view answer, std::string* value);

}  // namespace brixa

#endif  // BRIXA_DATAPACKET_REPLY_FROM_ANSWER_H_
