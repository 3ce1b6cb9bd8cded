#include "updates/firmware_update_image.hpp"

#include <string>

#include "common/file_io.hpp"

namespace pelk {

Status load_firmware_update_image(std::string_view path, std::string_view image_format) {
  if (image_format != "raw-bin" && image_format != "intel-hex") return fail("固件 imageFormat 不受支持");
  auto bytes = read_file(std::string(path));
  if (!bytes) return fail("读取固件失败：" + bytes.error());
  if (bytes->empty()) return fail("固件映像长度超过 0x74000 或为空");
  return ok_status();
}

}  // namespace pelk
