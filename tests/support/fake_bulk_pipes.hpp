#pragma once
// Test helper: the product's bulk link over the device simulator's in-process bulk interface,
// so that only the USB transfer is replaced. A pipe time-out, a departed device and a wrong
// endpoint are read errors as on the real pipes.

#include <memory>

#include "programmer/direct_link_bulk.hpp"
#include "sim/device/fake_transports.hpp"

namespace pelk::testing_support {

class FakeBulkPipes final : public BulkPipes {
 public:
  FakeBulkPipes(sim::device::FakeBulkTransport& transport, sim::device::BulkHandle handle)
      : transport_(transport), handle_(handle) {}

  Result<std::size_t> write_out(std::span<const std::uint8_t> bytes) override {
    const auto transfer = transport_.write(handle_, kBulkOutPipe, bytes);
    if (transfer.status != sim::device::BulkStatus::ok) return fail(describe(transfer.status));
    return bytes.size();
  }

  Result<std::vector<std::uint8_t>> read_in(std::size_t max_size) override {
    auto transfer = transport_.read(handle_, kBulkInPipe, max_size);
    if (transfer.status != sim::device::BulkStatus::ok) return fail(describe(transfer.status));
    return std::move(transfer.data);
  }

  static std::string describe(sim::device::BulkStatus status) {
    switch (status) {
      case sim::device::BulkStatus::timeout: return "Operation timed out (libusb error -7)";
      case sim::device::BulkStatus::no_device: return "No such device (it may have been disconnected) (libusb error -4)";
      default: return "Invalid parameter (libusb error -2)";
    }
  }

 private:
  sim::device::FakeBulkTransport& transport_;
  sim::device::BulkHandle handle_;
};

/// The product's link on the interface as it is enumerated now; none while it is off the bus.
inline std::unique_ptr<DirectLink> open_fake_bulk_link(sim::device::FakeBulkTransport& transport) {
  const auto handle = transport.open();
  if (!handle) return nullptr;
  return std::make_unique<BulkLink>(std::make_unique<FakeBulkPipes>(transport, *handle));
}

}  // namespace pelk::testing_support
