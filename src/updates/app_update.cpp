/*
 * Installs a downloaded application package after a chain of checks, each of which ends the update
 * with its own message. The confirmed manifest supplies the expected id, version and digest, the
 * cache supplies the package and its signature, and the updater must then offer the same version.
 * The package is read once, and those bytes in memory are hashed, verified and installed. Progress
 * is reported only once the checks have passed, so a refused update sends no record.
 */
#include "updates/app_update.hpp"

#include "common/file_io.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "updates/download_progress.hpp"
#include "updates/update_cache.hpp"
#include "updates/update_check.hpp"
#include "updates/updater_signature.hpp"

namespace pelk {

Status update_application(const AppUpdateContext& context, const std::string& update_id) {
  constexpr const char* kStale = "应用更新清单已过期，请重新检查更新";
  const auto manifest = ConfirmedUpdateManifest::copy();
  if (!manifest || !manifest->artifacts.application || manifest->artifacts.application->id != update_id) {
    return fail(kStale);
  }
  // This refers into the local manifest copy, which must stay alive until the function ends.
  const UpdateArtifact& artifact = *manifest->artifacts.application;

  if (context.app == nullptr) return fail("无法定位更新缓存目录：应用尚未启动");
  auto folder = update_cache_dir(*context.app);
  if (!folder) return std::move(folder).take_error();
  auto package = find_cached_update_package(*folder, update_id, artifact.version, std::nullopt);
  if (!package) return fail("没有找到已校验的应用更新包，请先下载更新");
  auto bytes = read_file(*package);
  if (!bytes) return fail("读取应用更新包失败：" + bytes.error());
  // The manifest's digest may be written in capitals, so it is lowered before the text comparison.
  if (sha256_hex(as_bytes(*bytes)) != text::ascii_lowercase(artifact.sha256)) {
    return fail("缓存的应用更新包 SHA-256 校验失败，请重新下载");
  }
  auto signature = read_text_file(sidecar_path(*package, "sig"));
  if (!signature) return fail("读取应用更新签名失败：" + signature.error());
  PELK_TRY_STATUS(verify_updater_signature(as_bytes(*bytes), *signature, context.settings));

  auto updater = context.make_updater();
  if (!updater) return fail("初始化 Orvel updater 失败：" + updater.error());
  auto offered = (*updater)->check();
  if (!offered) return fail("检查应用 updater 失败：" + offered.error());
  if (!offered->has_value()) return fail("Orvel updater 未返回可安装版本");
  // The versions are compared as text, so "1.2.0" and "1.2" count as different and stop the
  // update.
  if ((*offered)->version != artifact.version) return fail("应用 updater 版本与已确认的更新清单不一致，请重新检查更新");

  const Clock& clock = context.clock != nullptr ? *context.clock : system_clock();
  const auto start = clock.now();
  send_update_progress(context.progress,
                       UpdateProgress{"application", "downloading", 0, 0, 0, "正在下载并验证应用更新包", false, 0});
  // The install may end the process, in which case the "restarting" record below is not sent.
  if (auto installed = (*updater)->install(**offered, as_bytes(*bytes)); !installed) {
    return fail("应用更新安装失败：" + installed.error());
  }
  send_update_progress(context.progress, UpdateProgress{"application", "restarting", 100, 0, 0, "应用更新已验证，正在重启",
                                                        false, elapsed_ms_since(start, clock.now())});
  return ok_status();
}

}  // namespace pelk
