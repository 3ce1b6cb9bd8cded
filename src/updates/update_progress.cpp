#include "updates/update_progress.hpp"

#include "common/json_write.hpp"

namespace pelk {

const strict_json::Record<UpdateProgress>& json_record(strict_json::Tag<UpdateProgress>) {
  using R = UpdateProgress;
  static const auto record = strict_json::Record<R>("UpdateProgress")
                                 .required("kind", &R::kind)
                                 .required("phase", &R::phase)
                                 .required("progress", &R::progress)
                                 .required("bytesDownloaded", &R::bytes_downloaded)
                                 .required("totalBytes", &R::total_bytes)
                                 .required("message", &R::message)
                                 .required("cancellable", &R::cancellable)
                                 .required("elapsedMs", &R::elapsed_ms);
  return record;
}

std::string update_progress_text(const UpdateProgress& record) {
  return json_write::compact(strict_json::write(record));
}

}  // namespace pelk
