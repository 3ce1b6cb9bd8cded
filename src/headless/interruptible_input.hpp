#pragma once
// The headless host's standard input as a stream whose reading another thread can end: on a
// termination request the host stops reading at once, as if its input had ended, and then
// winds down as it does at the end of its input (implemented in linux/).
//
// Threads: the stream is read by one thread; interrupt() may be called from any thread.

#include <istream>
#include <memory>

#include "common/result.hpp"

namespace pelk {

class InterruptibleInput {
 public:
  virtual ~InterruptibleInput() = default;
  virtual std::istream& stream() = 0;
  /// Makes the stream end: a read in progress returns the end of input, and so do later ones.
  virtual void interrupt() = 0;
};

/// Standard input, interruptible. The error is the system's text.
Result<std::unique_ptr<InterruptibleInput>> open_interruptible_stdin();

}  // namespace pelk
