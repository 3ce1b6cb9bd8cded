#include "operations/release_target.hpp"

#include "programmer/discovery.hpp"
#include "programmer/programmer_info_query.hpp"

namespace pelk {

Status run_release_target(std::string_view device_id) {
  auto programmer = find_programmer_by_id(device_id);
  if (!programmer) return std::move(programmer).take_error();
  auto released = run_programmer_extended_command(programmer->endpoint, kReleaseTargetParameter);
  if (!released) return std::move(released).take_error();
  return ok_status();
}

}  // namespace pelk
