#pragma once
// The headless host of the command router: one JSON request a line on the input,
//   {"id":1,"cmd":"read_target","args":{…}}
// one JSON object a line on the output:
//   {"id":1,"ok":true,"result":…} / {"id":1,"ok":false,"error":"…"}
//   {"channel":N,"index":I,"message":…} and {"channel":N,"end":true}
//   {"event":"avrdude-output","payload":…}
// A channel argument is the text "__CHANNEL__:N", as in the page. On end of input the host
// waits until every call is answered and every channel has ended, then returns; a
// termination request ends the input early (see HeadlessOptions::end_input).

#include <filesystem>
#include <functional>
#include <iosfwd>

namespace pelk {

struct HeadlessOptions {
  std::filesystem::path data_dir;  // empty: the user's application data directory
  /// When set, the host ends on a termination request (SIGTERM, SIGINT, SIGHUP) as the desktop
  /// does: the running work is stopped and every tool child ended, this is called (from another
  /// thread) to end the input, and the host then winds down as at the end of its input,
  /// answering every call before it returns.
  std::function<void()> end_input;
};

/// Runs the host until end of input; returns the process exit status.
int run_headless(std::istream& in, std::ostream& out, const HeadlessOptions& options);

}  // namespace pelk
