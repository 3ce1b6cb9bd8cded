/*
 * Lists the matching HID interfaces through hidapi, picks one by serial number and wraps the
 * opened device as a DirectLink. Opening starts from a fresh enumeration, whose strings are copied
 * so that they outlive hidapi's own list. Reports then pass through HidapiDevice, which turns
 * hidapi's negative results into error text.
 */
#include "programmer/linux/hidapi_link.hpp"

#include <hidapi.h>

#include <string>

#include "common/text.hpp"

namespace pelk {
namespace {

constexpr unsigned short programmer_vendor = 0x16C0;
constexpr unsigned short programmer_product = 0x05DF;

// hidapi's wide strings (UTF-32 on Linux) as UTF-8.
std::string utf8_of(const wchar_t* wide) {
  std::string out;
  if (wide == nullptr) return out;
  for (; *wide != L'\0'; ++wide) text::append_utf8(out, static_cast<char32_t>(*wide));
  return out;
}

// Keeps a string the device did not report (null) apart from one it reported as empty.
std::optional<std::string> optional_utf8(const wchar_t* wide) {
  if (wide == nullptr) return std::nullopt;
  return utf8_of(wide);
}

// A null device asks hidapi for its global error, which is where failures to initialise or open
// are found, as no handle exists then.
std::string library_error(hid_device* device) {
  const std::string text = utf8_of(hid_error(device));
  return text.empty() ? std::string("unknown HID error") : text;
}

struct EnumerationDeleter {
  void operator()(hid_device_info* list) const { hid_free_enumeration(list); }
};

// An opened hidraw device; closing it on destruction.
class HidapiDevice final : public HidReportDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  // hidapi takes the first byte as the report ID, so the caller must include it in the report.
  Status write_report(std::span<const std::uint8_t> report) override {
    if (hid_write(device_, report.data(), report.size()) < 0) return fail(library_error(device_));
    return ok_status();
  }

  Result<std::vector<std::uint8_t>> read_report(std::size_t max_size, std::chrono::milliseconds timeout) override {
    std::vector<std::uint8_t> buffer(max_size);
    const int count = hid_read_timeout(device_, buffer.data(), buffer.size(), static_cast<int>(timeout.count()));
    if (count < 0) return fail(library_error(device_));
    // A time-out gives a count of 0 and so an empty vector, not an error. With max_size 64 and 8
    // bytes received, the result holds 8.
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }

 private:
  hid_device* device_;
};

}  // namespace

Result<std::vector<HidDeviceDescription>> list_hid_programmers() {
  // Repeated calls do no harm: hidapi returns at once when it is already initialised.
  if (hid_init() != 0) return fail("初始化 HID 失败：" + library_error(nullptr));
  std::unique_ptr<hid_device_info, EnumerationDeleter> list(hid_enumerate(programmer_vendor, programmer_product));
  std::vector<HidDeviceDescription> devices;
  // A null list simply yields an empty vector.
  for (const hid_device_info* info = list.get(); info != nullptr; info = info->next) {
    devices.push_back(HidDeviceDescription{
        .vendor_id = info->vendor_id,
        .product_id = info->product_id,
        .usage_page = info->usage_page,
        .product = optional_utf8(info->product_string),
        .serial = optional_utf8(info->serial_number),
        .path = info->path == nullptr ? std::string() : std::string(info->path),
    });
  }
  return devices;
}

Result<std::unique_ptr<DirectLink>> open_hid_link(std::string_view serial_number) {
  auto devices = list_hid_programmers();
  if (!devices) return std::move(devices).take_error();
  // The choice is an index into the list, so the list must stay unchanged until the path is used.
  const auto chosen = choose_programmer_hid(*devices, serial_number);
  if (!chosen) return fail(hid_programmer_not_found(serial_number));
  hid_device* device = hid_open_path((*devices)[*chosen].path.c_str());
  if (device == nullptr) return fail("打开 HID 设备失败：" + library_error(nullptr));
  return std::unique_ptr<DirectLink>(std::make_unique<HidLink>(std::make_unique<HidapiDevice>(device)));
}

}  // namespace pelk
