// The connection contexts of the process: small integer indexes (0, 1, 2,
// ...; the lowest free one is given out) that name open connections.
//
// Threads: the table is guarded by one lock, held only to find, add or
// remove a context. Each context has a lock of its own, held while a
// statement runs or the connection is replaced, so statements on one context
// run one at a time and different contexts run side by side. A context
// removed while a statement runs on it is closed when that statement ends.
#ifndef BRIXA_QUERYLIB_CONTEXTS_H_
#define BRIXA_QUERYLIB_CONTEXTS_H_

#include <cstdint>

#include "connection.h"
#include "outcome.h"

namespace brixa::querylib {

// Opens a connection under a new index, put into *index.
Outcome OpenContext(const ConnectSettings& settings, int32_t* index);
// Runs `sql` on a context; on success *answer holds the block of the
// DATAPACKET text, allocated with std::malloc, which the caller owns.
Outcome RunOnContext(int32_t index, const char* sql, Block* answer);
// Closes a context's connection and opens it again with the same settings.
// After a failure the context stays, not connected, until the next reLinkDb.
Outcome RelinkContext(int32_t index);
// Closes the connection and frees the index.
Outcome CloseContext(int32_t index);
// The limits of every later statement of a context, kept across
// RelinkContext.
Outcome SetContextLimits(int32_t index, const Limits& limits);

}  // namespace brixa::querylib

#endif  // BRIXA_QUERYLIB_CONTEXTS_H_
