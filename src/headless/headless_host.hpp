#pragma once
// The headless host of the command router: one JSON request a line on the input,
//   {"id":1,"cmd":"read_target","args":{…}}
// one JSON object a line on the output:
//   {"id":1,"ok":true,"result":…} / {"id":1,"ok":false,"error":"…"}
//   {"channel":N,"index":I,"message":…} and {"channel":N,"end":true}
//   {"event":"avrdude-output","payload":…}
// A channel argument is the text "__CHANNEL__:N", as in the page. On end of input the host
// waits until every call is answered and every channel has ended, then returns.

#include <filesystem>
#include <iosfwd>

namespace pelk {

struct HeadlessOptions {
  std::filesystem::path data_dir;  // empty: the user's application data directory
};

/// Runs the host until end of input; returns the process exit status.
int run_headless(std::istream& in, std::ostream& out, const HeadlessOptions& options);

}  // namespace pelk
