#include "updates/update_download.hpp"

#include <cstdio>
#include <system_error>

#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "updates/artifact_verification.hpp"
#include "updates/download_progress.hpp"
#include "updates/programmer_firmware_image.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_check.hpp"
#include "updates/update_download_digests.hpp"
#include "updates/updater_signature.hpp"

namespace pelk {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kDownloadTimeout{120};

// The body, written into a temporary file of the cache folder as it arrives and hashed on the
// way; the file goes when the sink goes unless it was moved onto the package's name.
class PackageSink final : public HttpSink {
 public:
  PackageSink(const DownloadContext& context, const std::string& kind, const UpdateArtifact& artifact,
              fs::path folder, PackageDigests& digests)
      : context_(context), kind_(kind), artifact_(artifact), folder_(std::move(folder)), digests_(digests) {}

  bool on_head(const HttpHead& head) override {
    status = head.status;
    if (status < 200 || status > 299) return false;
    total = head.content_length.value_or(artifact_.size);
    auto created = TempFile::create_in(folder_);
    if (!created) {
      failure = created.error();
      return false;
    }
    file.emplace(std::move(*created));
    started_ = clock().now();
    return true;
  }

  bool on_body(ByteView bytes) override {
    if (cancelled()) return false;
    if (auto written = file->write_all(as_text(bytes)); !written) {
      failure = written.error();
      return false;
    }
    digests_.add(bytes);
    received += bytes.size();
    const std::uint8_t percent = progress_percent(received, total);
    if (pacer_.due(percent, clock().now())) {
      send_update_progress(context_.progress, UpdateProgress{kind_, "downloading", percent, received, total,
                                                             "正在下载更新包", true, elapsed_ms()});
    }
    return true;
  }

  bool keep_going() override { return !cancelled(); }

  bool cancelled() {
    if (context_.cancel == nullptr || !context_.cancel->load()) return false;
    was_cancelled = true;
    return true;
  }

  std::uint64_t elapsed_ms() const { return elapsed_ms_since(started_, clock().now()); }

  long status = 0;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  bool was_cancelled = false;
  std::string failure;          // a file error while receiving
  std::optional<TempFile> file;  // from the head on

 private:
  const Clock& clock() const { return context_.clock != nullptr ? *context_.clock : system_clock(); }

  const DownloadContext& context_;
  const std::string& kind_;
  const UpdateArtifact& artifact_;
  fs::path folder_;
  PackageDigests& digests_;
  ProgressPacer pacer_;
  std::chrono::steady_clock::time_point started_{};
};

std::optional<UpdateManifest> manifest_for_download(const DownloadContext& context) {
  if (auto confirmed = ConfirmedUpdateManifest::copy()) return confirmed;
  auto fetched = fetch_update_manifest(context.make_client, context.settings);
  if (!fetched) return std::nullopt;
  return std::move(fetched).value();
}

const std::optional<UpdateArtifact>* artifact_slot(const UpdateManifest& manifest, const std::string& kind) {
  if (kind == "application") return &manifest.artifacts.application;
  if (kind == "programmer-firmware") return &manifest.artifacts.programmer_firmware;
  return nullptr;
}

// A metadata member that must hold a JSON string.
std::optional<std::string> metadata_text(const nlohmann::json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  const auto found = metadata.find(key);
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Files are moved onto their names in the cache without waiting for the disk (no fsync):
// every reader proves a package again (its SHA-256 and signature or image test) before using
// it, so a file that a power cut took is found out, never trusted; waiting would make each
// download wait until its whole package had been written out.
Status move_into_cache(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return ok_status();
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

Status write_companion(const fs::path& path, std::string_view content) {
  auto file = TempFile::create_in(path.parent_path());
  if (!file) return std::move(file).take_error();
  PELK_TRY_STATUS(file->write_all(content));
  PELK_TRY_STATUS(move_into_cache(file->path(), path));
  file->keep();
  return file->close();
}

}  // namespace

const strict_json::Record<UpdatePackage>& json_record(strict_json::Tag<UpdatePackage>) {
  using R = UpdatePackage;
  static const auto record = strict_json::Record<R>("UpdatePackage")
                                 .required("updateId", &R::update_id)
                                 .required("kind", &R::kind)
                                 .required("version", &R::version)
                                 .required("path", &R::path)
                                 .required("sha256", &R::sha256)
                                 .required("verified", &R::verified);
  return record;
}

Result<UpdatePackage> download_update(const DownloadContext& context, const std::string& kind,
                                      const std::string& version) {
  if (context.cancel != nullptr) context.cancel->store(false);

  const auto manifest = manifest_for_download(context);
  if (!manifest) return fail("没有可用更新清单");
  const auto* slot = artifact_slot(*manifest, kind);
  if (slot == nullptr || !slot->has_value()) return fail("更新类型不可用");
  const UpdateArtifact& artifact = **slot;
  if (artifact.version != version) return fail("请求的更新版本不是清单中的版本");
  PELK_TRY_STATUS(verify_update_artifact_signature(artifact, context.settings));
  if (!is_trusted_update_url(artifact.url, context.settings)) return fail("更新下载地址不受信任");

  if (context.app == nullptr) return fail("无法定位更新缓存目录：应用尚未启动");
  auto folder = update_cache_dir(*context.app);
  if (!folder) return std::move(folder).take_error();
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return fail(os_error_text(error.value()));

  std::optional<std::string> image_format;
  if (kind == "programmer-firmware") {
    image_format = metadata_text(artifact.metadata, "imageFormat");
    if (!image_format) return fail("固件 metadata 缺少 imageFormat");
  }
  auto package_path = update_package_path(*folder, artifact.id, artifact.version, image_format);
  if (!package_path) return std::move(package_path).take_error();
  if (!is_plain_cache_name_part(artifact.id) || !is_plain_cache_name_part(artifact.version)) {
    return fail("更新包 id 或版本不能作为缓存文件名");
  }

  auto client = context.make_client(HttpLimits{.connect = kDownloadTimeout,
                                               .stalled_body = kDownloadTimeout,
                                               .ca_file = context.settings.ca_file});
  if (!client) return std::move(client).take_error();
  // The application's updater signature signs the package's BLAKE2b-512 digest: made on the
  // way like the SHA-256, so the package is never read back.
  auto digests = PackageDigests::start(kind == "application");
  if (!digests) return std::move(digests).take_error();
  PackageSink sink(context, kind, artifact, *folder, **digests);
  const HttpExchange exchange = (*client)->get(artifact.url, sink);
  // From here every failure removes the received bytes (the sink's temporary file) and leaves
  // the cache as it was: a package proven earlier under this name stays untouched.
  if (sink.was_cancelled) return fail(kUpdateCancelled);
  if (!sink.failure.empty()) return fail(sink.failure);
  if (!exchange.head_seen) return fail("下载更新失败：" + exchange.error);
  if (sink.status < 200 || sink.status > 299) return fail("下载更新失败：HTTP " + http_status_text(sink.status));
  if (exchange.end == HttpEnd::Failed) return fail(exchange.error);

  const PackageDigestValues values = (*digests)->finish();
  const std::string digest = hex_lower(values.sha256);
  if (digest != text::ascii_lowercase(artifact.sha256) || sink.received != artifact.size) {
    return fail("更新包大小或 SHA-256 不匹配");
  }

  std::string updater_signature;
  if (kind == "application") {
    auto signature = metadata_text(artifact.metadata, "updaterSignature");
    if (!signature) return fail("应用更新包缺少 Orvel updater 签名");
    updater_signature = std::move(*signature);
    PELK_TRY_STATUS(verify_updater_signature(*values.blake2b512, updater_signature, context.settings));
  } else {
    PELK_TRY_STATUS(load_firmware_update_image(sink.file->path().string(), *image_format));
  }

  // The proven package takes its name, then its companions follow (so companions never
  // describe bytes that are not yet under the name). An earlier package of the name goes
  // first: moved over it, the new file would be written out to the disk before the move
  // returned (the file system's guard for files replaced by renaming), 15-90 ms for 50 MB.
  // Meanwhile the name holds nothing, never other bytes.
  remove_quietly(*package_path);
  PELK_TRY_STATUS(move_into_cache(sink.file->path(), *package_path));
  sink.file->keep();
  PELK_TRY_STATUS(write_companion(new_sidecar_path(*package_path, "json"), write_update_artifact_json(artifact)));
  if (kind == "application") PELK_TRY_STATUS(write_companion(new_sidecar_path(*package_path, "sig"), updater_signature));

  send_update_progress(context.progress, UpdateProgress{kind, "completed", 100, sink.received, sink.total,
                                                        "更新包已校验", false, sink.elapsed_ms()});
  return UpdatePackage{artifact.id, kind, version, package_path->string(), digest, true};
}

}  // namespace pelk
