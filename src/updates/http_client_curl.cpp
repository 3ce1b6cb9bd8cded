// The libcurl client of http_client.hpp; libcurl is opened when the first client is made.

#include <charconv>

#include "common/text.hpp"
#include "updates/http_client.hpp"
#include "updates/linux/curl_library.hpp"

namespace pelk {
namespace {

// What one exchange's callbacks share.
struct Transfer {
  // Borrowed pointers: the library table, handle and sink all outlive the one easy_perform call
  // that uses them.
  const CurlLibrary* library = nullptr;
  CURL* curl = nullptr;
  HttpSink* sink = nullptr;
  HttpHead head;
  bool head_seen = false;
  // Set when the sink ends the exchange. libcurl reports such an abort as an error code, so this
  // flag is what separates Stopped from Failed.
  bool stopped = false;
};

// Header lines arrive one by one; the blank line ends a head. Interim (1xx) heads are skipped.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  // libcurl takes any return value other than the length it passed as an error, so each path that
  // continues returns the full length, including for lines that are ignored.
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line = text::trim_line_ends(std::string_view(data, length));
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && text::ascii_iequals(line.substr(0, colon), "content-length")) {
      const std::string_view value = text::trim_white_space(line.substr(colon + 1));
      std::uint64_t declared = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
      // The declared length counts only if the whole value is a number that fits 64 bits: "1024"
      // is stored, while "12abc" or an overflowing value leaves content_length as it was.
      if (ec == std::errc{} && end == value.data() + value.size()) transfer.head.content_length = declared;
    }
    return length;
  }
  long status = 0;
  transfer.library->easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status / 100 == 1) {
    // Clears what an interim head such as 103 declared, so that its length cannot leak into the
    // final head.
    transfer.head = {};
    return length;
  }
  transfer.head.status = status;
  transfer.head_seen = true;
  if (!transfer.sink->on_head(transfer.head)) {
    transfer.stopped = true;
    // The blank line still has its line-end bytes, so 0 differs from the length and aborts the
    // transfer before the body.
    return 0;
  }
  return length;
}

// Hands each piece straight to the sink without buffering. The view points into libcurl's memory
// and is valid only during the call, so a sink that keeps the bytes must copy them.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer.sink->on_body(ByteView(reinterpret_cast<const std::uint8_t*>(data), length))) {
    transfer.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

// libcurl calls this during the transfer and also, about once a second, while nothing arrives;
// that is how keep_going() can end a stalled exchange. A non-zero answer aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.sink->keep_going()) return 0;
  transfer.stopped = true;
  return 1;
}

// Owns one easy handle for its whole life and reuses it for successive get() calls. An easy handle
// must not be used by two threads at once, so neither may a client.
class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(const CurlLibrary& curl_library, CURL* curl, HttpLimits limits)
      : lib_(curl_library), curl_(curl), limits_(std::move(limits)) {}
  ~CurlHttpClient() override { lib_.easy_cleanup(curl_); }

  HttpExchange get(const std::string& url, HttpSink& sink) override {
    Transfer transfer;
    transfer.library = &lib_;
    transfer.curl = curl_;
    transfer.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Drops the options of the previous get() but keeps live connections, so a further request to
    // the same host can reuse one. Every option therefore has to be set again below.
    lib_.easy_reset(curl_);
    lib_.easy_setopt(curl_, CURLOPT_URL, url.c_str());
    lib_.easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https");
    lib_.easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    lib_.easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    // A 3xx answer reaches the sink as an ordinary head with its own status.
    lib_.easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which a process with several threads
    // needs.
    lib_.easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    lib_.easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer);
    // Body pieces of up to 64 KiB (the library's default is 16 KiB): a quarter of the calls.
    lib_.easy_setopt(curl_, CURLOPT_BUFFERSIZE, 65536L);
    if (!limits_.ca_file.empty()) lib_.easy_setopt(curl_, CURLOPT_CAINFO, limits_.ca_file.c_str());
    // easy_setopt is variadic and reads a long here, so the chrono count is converted explicitly;
    // the compiler would not do it.
    if (limits_.whole_exchange.count() > 0) lib_.easy_setopt(curl_, CURLOPT_TIMEOUT, long(limits_.whole_exchange.count()));
    if (limits_.connect.count() > 0) lib_.easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, long(limits_.connect.count()));
    if (limits_.stalled_body.count() > 0) {
      // Less than 1 byte per second over the given number of seconds counts as stalled. Both
      // options are needed, as the limit has no effect without the time.
      lib_.easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      lib_.easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, long(limits_.stalled_body.count()));
    }
    lib_.easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
    lib_.easy_setopt(curl_, CURLOPT_HEADERDATA, &transfer);
    lib_.easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
    lib_.easy_setopt(curl_, CURLOPT_WRITEDATA, &transfer);
    lib_.easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib_.easy_setopt(curl_, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; without this line on_progress would never run.
    lib_.easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = lib_.easy_perform(curl_);
    HttpExchange exchange;
    exchange.head_seen = transfer.head_seen;
    // Tested before the code, because a stop by the sink also makes easy_perform fail. An HTTP
    // error status is no failure here: a 404 whose body is accepted ends as Completed.
    if (transfer.stopped) {
      exchange.end = HttpEnd::Stopped;
    } else if (code != CURLE_OK) {
      exchange.end = HttpEnd::Failed;
      // The buffer starts zeroed, so a first byte other than NUL means libcurl wrote a specific
      // message; otherwise the general text for the code is used.
      exchange.error = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(lib_.easy_strerror(code));
    } else if (!transfer.head_seen) {
      exchange.end = HttpEnd::Failed;
      exchange.error = "the server sent no response";
    }
    return exchange;
  }

 private:
  const CurlLibrary& lib_;
  CURL* curl_;
  HttpLimits limits_;
};

}  // namespace

// The new handle passes to the client, whose destructor frees it. The limits are copied, so the
// caller's object need not outlive this call.
Result<std::unique_ptr<HttpClient>> make_curl_http_client(const HttpLimits& limits) {
  auto library = curl_library();
  if (!library) return fail("failed to prepare the HTTP client: " + library.error());
  CURL* curl = (*library)->easy_init();
  if (curl == nullptr) return fail("failed to prepare the HTTP client");
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>(**library, curl, limits));
}

}  // namespace pelk
