/*
 * Carries each message in one OUT transfer and asks for each answer with one IN transfer, putting
 * a prefix before the pipes' own error text.
 */
#include "programmer/direct_link_bulk.hpp"

#include <string>

namespace pelk {

Status BulkLink::write(std::span<const std::uint8_t> message) {
  auto written = pipes_->write_out(message);
  if (!written) return fail("WinUSB 写入失败：" + written.error());
  // A transfer can succeed and still be short.
  if (*written != message.size()) {
    return fail("WinUSB 写入失败：" + std::to_string(*written) + " of " + std::to_string(message.size()) +
                " bytes written");
  }
  return ok_status();
}

Result<std::vector<std::uint8_t>> BulkLink::read() {
  auto received = pipes_->read_in(kBulkMaxRead);
  if (!received) return fail("WinUSB 读取响应失败：" + received.error());
  return received;
}

}  // namespace pelk
