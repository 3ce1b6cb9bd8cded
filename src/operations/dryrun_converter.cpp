/*
 * Turns one firmware file into memory images by having avrdude write it to a simulated part and
 * read it back. open_dryrun_converter puts the content into a fresh temporary directory and hands
 * that directory to a DryrunConverter. Each convert call then runs the tool once for one region,
 * with the arguments dryrun_conversion_args builds, and loads the file the run left. The source
 * file must therefore be in place before the first convert.
 */
#include "operations/dryrun_converter.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "core/process_flags.hpp"
#include "operations/operation_frame.hpp"
#include "programmer/command_line.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/tool_runtime.hpp"

namespace pelk {
namespace {

constexpr std::string_view kToolStartFailure = "无法启动 AVRDUDE：";

/// A conversion takes well under a second; a tool that hangs must not hold the inspection,
/// nor every command queued behind it, for ever.
constexpr std::chrono::seconds kConversionTimeLimit{60};
constexpr const char* kConversionTimedOut = "固件解析超时，AVRDUDE 已被停止";

/// The tool runner's start failure in the inspection's own words; its only error.
Error conversion_start_failure(std::string message) {
  // The failure is reworded with a longer opening of its own, so the runner's opening is cut off
  // first; otherwise the message would say twice that the tool could not be started.
  if (message.starts_with(kToolStartFailure)) message.erase(0, kToolStartFailure.size());
  return fail("无法启动 AVRDUDE 固件解析：" + message);
}

class DryrunConverter final : public FirmwareConverter {
 public:
  DryrunConverter(const CatalogIndexEntry& entry, OperationTempDir dir, FirmwareFormat format)
      : part_id_(entry.part_id), dir_(std::move(dir)), format_(format) {}

  Result<std::optional<Bytes>> convert(std::string_view region_id) override {
    // Named after the region, so that images of different regions can lie side by side in the one
    // directory.
    const std::filesystem::path read_back = dir_.file(std::string(region_id) + ".bin");
    const auto args = dryrun_conversion_args(avrdude_conf_path(), part_id_, region_id,
                                             dir_.file(source_file_name(format_)), format_, read_back,
                                             avrdude_verbosity().load());
    auto run = run_tool_to_completion("解析固件区域 " + text::ascii_uppercase(region_id), args,
                                      {.time_limit = kConversionTimeLimit});
    if (!run) return conversion_start_failure(run.error());
    // Tested before the exit code: a stopped run taken for a failed one would count as an empty
    // memory, and the inspection would go on without it.
    if (run->timed_out) return fail(kConversionTimedOut);
    // A run that fails, or leaves no file, means the file holds nothing for this memory.
    if (run->exit_code != 0) return std::optional<Bytes>{};
    std::error_code ec;
    // Only a definite "not there" counts as empty. When the lookup itself fails, control falls
    // through to the read, whose error is then reported.
    if (!std::filesystem::exists(read_back, ec) && !ec) return std::optional<Bytes>{};
    auto text = read_file(read_back);
    if (!text) return fail("读取 " + std::string(region_id) + " 解析结果失败：" + text.error());
    return std::optional<Bytes>(Bytes(text->begin(), text->end()));
  }

 private:
  std::string part_id_;
  // Owned here so that the source file stays available from one convert call to the next.
  OperationTempDir dir_;
  FirmwareFormat format_;
};

}  // namespace

std::vector<std::string> dryrun_conversion_args(std::string_view conf_path, std::string_view part_id,
                                                std::string_view region_id, const std::filesystem::path& source,
                                                FirmwareFormat format, const std::filesystem::path& read_back,
                                                std::uint8_t verbosity) {
  const std::string id(region_id);
  std::vector<std::string> args{"-C", std::string(conf_path), "-c", "dryrun", "-p", std::string(part_id), "-V"};
  push_arg(args, "-U");
  // avrdude carries out its -U items in order, so the write must precede the read. For flash and a
  // HEX file this item is "flash:w:<source>:i".
  push_arg(args, id + ":w:" + tool_file_text(source) + ":" + tool_format_letter(format));
  push_arg(args, "-U");
  // The first "r" means read, the last one the raw format, which lets convert take the file's
  // bytes as the image unchanged.
  push_arg(args, id + ":r:" + tool_file_text(read_back) + ":r");
  push_verbosity_flags(args, verbosity);
  return args;
}

Result<std::unique_ptr<FirmwareConverter>> open_dryrun_converter(const CatalogIndexEntry& entry, ByteView content,
                                                                 FirmwareFormat format) {
  auto dir = OperationTempDir::create("无法创建固件解析临时目录：");
  if (!dir) return std::move(dir).take_error();
  const std::string_view bytes = as_text(content);
  const std::string prepare_failed = "准备固件解析失败：";
  // One text serves for all four failure messages of the write. A failure returns here, before a
  // converter exists.
  PELK_TRY_STATUS(write_file_atomically(dir->file(source_file_name(format)), bytes,
                                        AtomicWriteTexts{prepare_failed, prepare_failed, prepare_failed,
                                                         prepare_failed}));
  return std::unique_ptr<FirmwareConverter>(std::make_unique<DryrunConverter>(entry, std::move(*dir), format));
}

}  // namespace pelk
