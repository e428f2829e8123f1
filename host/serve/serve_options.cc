/*
 * Carries the serve options across a plain C record and back. ServeRecord flattens the C++ options
 * into numbers, flags and borrowed pointers, and ServeOptionsOf builds a ServeOptions with strings
 * of its own from such a record. The two mirror each other field by field, so an option added to
 * one must be added to the other or it is lost on the way.
 */
#include "host/serve/serve.h"

namespace brixa::host {

// The record owns nothing: its strings point into `options`, its origin list into `*origins`. Both
// must stay alive and unchanged for as long as the record is read.
BrixaServeOptions ServeRecord(const ServeOptions& options, std::vector<const char*>* origins) {
  // Value-initialized, so a field without an assignment below is zero or null rather than
  // indeterminate.
  BrixaServeOptions record{};
  record.record_size = sizeof record;
  record.plugin = options.host.plugin.c_str();
  record.dir = options.host.dir.c_str();
  record.raw = options.host.raw;
  record.log = options.host.log.get();
  record.log_path = options.host.log_path.c_str();
  record.token_file = options.access.token_file.c_str();
  record.no_auth = options.access.no_auth;
  record.allow_queries_file = options.access.allow_queries_file.c_str();
  record.instant_query = options.access.instant_query;
  record.listen = options.listen.c_str();
  record.threads = options.threads;
  record.connections = options.connections;
  record.idle_connections = options.idle_connections;
  record.io_threads = options.io_threads;
  record.max_body = options.max_body;
  record.max_line = options.max_line;
  record.max_head = options.max_head;
  record.max_headers = options.max_headers;
  record.first_byte_timeout_s = options.first_byte_timeout_s;
  record.read_timeout_s = options.read_timeout_s;
  record.keep_alive_timeout_s = options.keep_alive_timeout_s;
  record.tls_certificate = options.tls_certificate.c_str();
  record.tls_key = options.tls_key.c_str();
  record.access_log = options.access_log.c_str();
  // Emptied first, so a vector used before does not leave stale origins in the list.
  origins->clear();
  for (const std::string& origin : options.cors_origins) origins->push_back(origin.c_str());
  // Taken only after the loop, since push_back may move the array. With no origins the count is 0
  // and the pointer must not be read.
  record.cors_origins = origins->data();
  record.cors_origin_count = static_cast<unsigned>(origins->size());
  record.public_url = options.public_url.c_str();
  record.ride_through_s = options.ride_through_s;
  record.access_log_probes = options.access_log_probes;
  return record;
}

// The text fields must be non-null, as a std::string cannot be assigned from a null pointer; an
// option not set travels as "".
ServeOptions ServeOptionsOf(const BrixaServeOptions& record) {
  ServeOptions options;
  options.host.plugin = record.plugin;
  options.host.dir = record.dir;
  options.host.raw = record.raw != 0;
  // The program owns the file; the module only writes to it.
  if (record.log != nullptr) options.host.log = std::shared_ptr<std::FILE>(record.log, [](std::FILE*) {});
  options.host.log_path = record.log_path;
  options.access.token_file = record.token_file;
  options.access.no_auth = record.no_auth != 0;
  options.access.allow_queries_file = record.allow_queries_file;
  options.access.instant_query = record.instant_query != 0;
  options.listen = record.listen;
  options.threads = record.threads;
  options.connections = record.connections;
  options.idle_connections = record.idle_connections;
  options.io_threads = record.io_threads;
  options.max_body = static_cast<std::size_t>(record.max_body);
  options.max_line = static_cast<std::size_t>(record.max_line);
  options.max_head = static_cast<std::size_t>(record.max_head);
  options.max_headers = static_cast<std::size_t>(record.max_headers);
  options.first_byte_timeout_s = record.first_byte_timeout_s;
  options.read_timeout_s = record.read_timeout_s;
  options.keep_alive_timeout_s = record.keep_alive_timeout_s;
  options.tls_certificate = record.tls_certificate;
  options.tls_key = record.tls_key;
  options.access_log = record.access_log;
  // Makes one string per pointer in the range; a count of 0 gives an empty list.
  options.cors_origins.assign(record.cors_origins, record.cors_origins + record.cors_origin_count);
  options.public_url = record.public_url;
  options.ride_through_s = record.ride_through_s;
  options.access_log_probes = record.access_log_probes != 0;
  return options;
}

}  // namespace brixa::host
