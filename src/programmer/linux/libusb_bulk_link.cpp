/*
 * Opens interface 3 of a matching USB device through libusb and hands it out as a DirectLink over
 * bulk pipes. Opening builds a path text for the listed devices in turn, searches it for the
 * normalised wanted id, then opens and claims the first hit. The context, list and handle each go
 * into a smart pointer once acquired, so an early return releases what is held so far. On success
 * the context and handle move into LibusbBulkPipes.
 */
#include "programmer/linux/libusb_bulk_link.hpp"

#include <libusb.h>

#include <memory>

#include "common/text.hpp"
#include "programmer/direct_link.hpp"
#include "programmer/direct_link_bulk.hpp"

namespace pelk {
namespace {

constexpr std::uint16_t programmer_vendor = 0x16C0;
constexpr std::uint16_t programmer_product = 0x05DF;
constexpr int bulk_interface = 3;
constexpr auto transfer_timeout_ms = static_cast<unsigned>(kBulkTransferTimeout.count());

std::string usb_error(int code) {
  return std::string(libusb_strerror(code)) + " (libusb error " + std::to_string(code) + ")";
}

struct ContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
using ContextPtr = std::unique_ptr<libusb_context, ContextDeleter>;

struct HandleDeleter {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleDeleter>;

struct DeviceListDeleter {
  // The 1 also drops the list's reference on each device. An opened handle keeps its own
  // reference, so the chosen device outlives the list.
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};

// The claimed interface with its own libusb context; released in reverse order.
class LibusbBulkPipes final : public BulkPipes {
 public:
  LibusbBulkPipes(ContextPtr context, HandlePtr handle) : context_(std::move(context)), handle_(std::move(handle)) {}
  // This body runs before the members are destroyed, so the handle is still open when the
  // interface is released.
  ~LibusbBulkPipes() override { libusb_release_interface(handle_.get(), bulk_interface); }
  LibusbBulkPipes(const LibusbBulkPipes&) = delete;
  LibusbBulkPipes& operator=(const LibusbBulkPipes&) = delete;

  Result<std::size_t> write_out(std::span<const std::uint8_t> bytes) override {
    int written = 0;
    // libusb uses one non-const buffer type for both directions; an OUT transfer only reads from
    // it, hence the const_cast.
    const int result = libusb_bulk_transfer(handle_.get(), kBulkOutPipe, const_cast<unsigned char*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &written, transfer_timeout_ms);
    if (result != 0) return fail(usb_error(result));
    return static_cast<std::size_t>(written);
  }

  Result<std::vector<std::uint8_t>> read_in(std::size_t max_size) override {
    std::vector<std::uint8_t> buffer(max_size);
    int received = 0;
    const int result = libusb_bulk_transfer(handle_.get(), kBulkInPipe, buffer.data(), static_cast<int>(max_size),
                                            &received, transfer_timeout_ms);
    // A time-out is an error here, not an empty result; an empty vector means a transfer that
    // completed with no data.
    if (result != 0) return fail(usb_error(result));
    buffer.resize(static_cast<std::size_t>(received));
    return buffer;
  }

 private:
  ContextPtr context_;  // declared first: destroyed after the handle
  HandlePtr handle_;
};

// The interface path of a listed device, or empty when it is no programmer.
std::string match_path_of(libusb_device* device) {
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return {};
  if (descriptor.idVendor != programmer_vendor || descriptor.idProduct != programmer_product) return {};
  // USB allows at most 7 port levels, so 8 entries are enough.
  std::uint8_t ports[8];
  const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
  // A root hub has no port numbers (0) and a failure is negative; neither can form a path.
  if (depth <= 0) return {};
  std::string port_path;
  // Ports 1, 4 and 2 become "1.4.2".
  for (int i = 0; i < depth; ++i) port_path += (i == 0 ? "" : ".") + std::to_string(ports[i]);
  libusb_config_descriptor* config = nullptr;
  // Stays 1 when the active configuration cannot be read.
  int configuration = 1;
  if (libusb_get_active_config_descriptor(device, &config) == 0) {
    configuration = config->bConfigurationValue;
    libusb_free_config_descriptor(config);
  }
  return bulk_interface_match_path(libusb_get_bus_number(device), port_path, configuration);
}

}  // namespace

// Bus 1, port path "2.3" and configuration 1 give "usb#vid_16c0&pid_05df&mi_03#1-2.3:1.3". Its
// letters must stay lower case, because the wanted id is lowercased before the comparison.
std::string bulk_interface_match_path(int bus, std::string_view port_path, int configuration) {
  return "usb#vid_16c0&pid_05df&mi_03#" + std::to_string(bus) + "-" + std::string(port_path) + ":" +
         std::to_string(configuration) + "." + std::to_string(bulk_interface);
}

std::string normalise_interface_id(std::string_view device_id) {
  std::string id = text::ascii_lowercase(device_id);
  for (char& c : id) {
    if (c == '\\') c = '#';
  }
  return id;
}

Result<std::unique_ptr<DirectLink>> open_winusb_interface(std::string_view device_id) {
  const std::string not_found = "未找到 Pelk Programmer 的 WinUSB 接口，请安装 WinUSB 驱动并重新连接设备";
  libusb_context* raw_context = nullptr;
  if (const int result = libusb_init(&raw_context); result != 0) return fail("初始化 WinUSB 失败：" + usb_error(result));
  ContextPtr context(raw_context);

  libusb_device** raw_list = nullptr;
  const ssize_t count = libusb_get_device_list(context.get(), &raw_list);
  // A failed listing is reported with the same text as a missing device.
  if (count < 0) return fail(not_found);
  std::unique_ptr<libusb_device*, DeviceListDeleter> list(raw_list);
  const std::string wanted = normalise_interface_id(device_id);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < count && found == nullptr; ++i) {
    const std::string path = match_path_of(list.get()[i]);
    // The wanted id may be just a part of the path, and the first listed match wins; an empty id
    // matches the first programmer. The empty-path test keeps other devices out.
    if (!path.empty() && path.find(wanted) != std::string::npos) found = list.get()[i];
  }
  if (found == nullptr) return fail(not_found);

  libusb_device_handle* raw_handle = nullptr;
  if (const int result = libusb_open(found, &raw_handle); result != 0) {
    return fail("无法打开 WinUSB 设备：" + usb_error(result));
  }
  HandlePtr handle(raw_handle);
  // Must come before the claim: a kernel driver bound to the interface would otherwise make it
  // fail as busy. libusb reattaches the driver on release.
  libusb_set_auto_detach_kernel_driver(handle.get(), 1);
  if (const int result = libusb_claim_interface(handle.get(), bulk_interface); result != 0) {
    return fail("初始化 WinUSB 失败：" + usb_error(result));
  }
  // The pipes object is built only after a successful claim, since its destructor releases the
  // interface.
  return std::unique_ptr<DirectLink>(
      std::make_unique<BulkLink>(std::make_unique<LibusbBulkPipes>(std::move(context), std::move(handle))));
}

}  // namespace pelk
