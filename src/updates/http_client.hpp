#pragma once
// A small HTTPS GET client for the update service, behind an interface so that the update
// logic can be tested with a scripted client. The real one is libcurl's (http_client_curl):
// https only, TLS certificates and host names always verified, no redirects followed, no
// headers of its own.
//
// A response is delivered to a sink: first its head (status and declared length), then its
// body piece by piece; the sink stops the exchange by answering false, and is asked between
// pieces whether to go on, so that a stop request reaches a stalled exchange too.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace pelk {

struct HttpLimits {
  std::chrono::seconds whole_exchange{0};  // 0: no limit on the whole exchange
  std::chrono::seconds connect{0};         // 0: the library's default
  std::chrono::seconds stalled_body{0};    // a body that delivers nothing this long fails; 0: none
  std::string ca_file;                     // an extra certificate authority; empty: the system's
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

class HttpSink {
 public:
  virtual ~HttpSink() = default;
  /// The response's head; false stops the exchange before its body.
  virtual bool on_head(const HttpHead& head) = 0;
  /// One piece of the body; false stops the exchange.
  virtual bool on_body(ByteView bytes) = 0;
  /// Asked while the exchange waits; false stops it.
  virtual bool keep_going() { return true; }
};

enum class HttpEnd {
  Completed,  // the whole body was delivered
  Stopped,    // the sink stopped the exchange
  Failed,     // connection, TLS, time-out or transfer failure: see `error`
};

struct HttpExchange {
  HttpEnd end = HttpEnd::Completed;
  bool head_seen = false;  // the head reached the sink (a failure after it is a body failure)
  std::string error;       // the client's description of a failure
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  /// Runs one GET of `url` into `sink`.
  virtual HttpExchange get(const std::string& url, HttpSink& sink) = 0;
};

/// A whole body fetched into memory: the exchange, the status and, for a 2xx status, the body
/// (any other status stops the exchange before its body).
struct HttpText {
  HttpExchange exchange;
  long status = 0;
  std::string body;
};

/// GET of `url` into memory.
HttpText get_text(HttpClient& client, const std::string& url);

/// A client with these limits; the error is the library's description when it cannot be
/// prepared.
using HttpClientFactory = std::function<Result<std::unique_ptr<HttpClient>>(const HttpLimits& limits)>;

/// The libcurl client.
Result<std::unique_ptr<HttpClient>> make_curl_http_client(const HttpLimits& limits);

/// "404 Not Found": the status and its standard reason phrase ("<unknown status code>" when
/// the number has none).
std::string http_status_text(long status);

}  // namespace pelk
