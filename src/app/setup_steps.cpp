#include "app/setup_steps.hpp"

namespace pelk {

Status run_startup_steps(const std::filesystem::path& app_data_dir) {
  (void)app_data_dir;
  return ok_status();
}

}  // namespace pelk
