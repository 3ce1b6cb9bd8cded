/*
 * Runs the tool's package commands and reduces what the programmer lists to one presented package.
 * The three read commands share read_presented_package, which finds the programmer, claims its
 * port, reads the summary, then the listing, picks a package and adds its rolling status; each
 * command then moves out the parts it returns. Activation takes its own path and asks for a
 * listing after a refusal, to explain it. A failed summary or listing ends a read, while a failed
 * rolling report does not.
 */
#include "offline/offline_packages.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "catalog/catalog_lookup.hpp"
#include "common/clock.hpp"
#include "offline/offline_description.hpp"
#include "programmer/discovery.hpp"
#include "programmer/port_claim.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/session.hpp"

namespace pelk {
namespace {

/// What the read commands found: the programmer, the presented summary and the package, and
/// the claim on the programmer's port held over the reads (a caller's later runs keep it).
struct PresentedPackage {
  ProgrammerDevice programmer;
  OfflinePackageSummary status;
  std::optional<OfflinePackage> package;
  PortClaim claim;
};

// The active package, else the last one listed; only it goes on.
std::optional<OfflinePackage> select_package(std::vector<OfflinePackage>& packages,
                                             const std::optional<std::uint32_t>& active_index) {
  // The flag is rewritten on every package from the summary's index, so whatever the listing
  // parser set is replaced. With packages 3, 5 and 7 and active index 5, package 5 is returned;
  // with no active index, or one that is not listed, package 7 is returned with its flag false.
  for (auto& package : packages) package.active = active_index && package.index == *active_index;
  for (auto& package : packages) {
    if (package.active) return package;
  }
  if (packages.empty()) return std::nullopt;
  return packages.back();
}

Result<PresentedPackage> read_presented_package(std::string_view device_id, const std::atomic<bool>* cancel) {
  auto programmer = find_programmer_by_id(device_id);
  if (!programmer) return std::move(programmer).take_error();
  // One claim over every run, so that no other instance takes the programmer between them.
  auto claim = claim_programmer_for_run(*programmer);
  if (!claim) return std::move(claim).take_error();
  auto summary = read_offline_summary(programmer->endpoint, cancel);
  if (!summary) return std::move(summary).take_error();
  auto listing = run_programmer_extended_command(programmer->endpoint, "offline=list", cancel);
  if (!listing) return std::move(listing).take_error();
  auto packages = parse_offline_packages(*listing);

  auto selected = select_package(packages, summary->active_index);
  // From here on the programmer, the summary and the claim are read through `presented`, as the
  // locals have been moved from. The selection above has to come first because it still needs
  // summary->active_index.
  PresentedPackage presented{std::move(*programmer), std::move(*summary), std::move(selected), std::move(*claim)};
  // The tool's own counts are replaced by those of a store for one task, so used is 0 or 1 however
  // many packages were listed.
  presented.status.used = presented.package ? 1 : 0;
  presented.status.capacity = 1;
  if (presented.package) read_offline_rolling_metadata(presented.programmer.endpoint, *presented.package, cancel);
  // The metadata is optional, so its run's failure is not an error; a cancel still is.
  if (cancel != nullptr && cancel->load()) return fail("CANCELLED");
  return presented;
}

}  // namespace

const strict_json::Record<OfflineDeviceInfo>& json_record(strict_json::Tag<OfflineDeviceInfo>) {
  using R = OfflineDeviceInfo;
  static const auto record = strict_json::Record<R>("OfflineDeviceInfo")
                                 .computed("device", [](const R& info) { return programmer_device_json(info.device); })
                                 .write_only("status", &R::status)
                                 .write_only("activePackage", &R::active_package)
                                 .write_only("readAt", &R::read_at);
  return record;
}

void read_offline_rolling_metadata(std::string_view endpoint, OfflinePackage& package,
                                   const std::atomic<bool>* cancel) {
  package.rolling_status.reset();
  // The old status is cleared before this run, so each early return below leaves the package
  // without a status and not with a stale one.
  auto output = run_programmer_extended_command(endpoint, "offline=rolling:" + std::to_string(package.index), cancel);
  if (!output) return;
  auto status = parse_offline_rolling_report(*output, package.index);
  if (!status) return;
  if (package.chip_id) {
    // A chip the catalog does not know is no failure: the status is still stored, just as it was
    // parsed.
    if (const CatalogIndexEntry* entry = resolve_device_entry(*package.chip_id)) {
      status = place_offline_rolling_address(std::move(*status), *entry);
    }
  }
  package.rolling_status = std::move(status);
}

Result<OfflinePackageSummary> read_offline_summary(std::string_view endpoint, const std::atomic<bool>* cancel) {
  auto output = run_programmer_extended_command(endpoint, "offline=info", cancel);
  if (!output) return std::move(output).take_error();
  return parse_offline_storage_summary(*output);
}

Result<OfflinePackageList> run_read_offline_packages(std::string_view device_id, const std::atomic<bool>* cancel) {
  auto presented = read_presented_package(device_id, cancel);
  if (!presented) return std::move(presented).take_error();
  OfflinePackageList list{std::move(presented->status), {}};
  // The list has one element or none; an empty programmer is a success with an empty list, not an
  // error.
  if (presented->package) list.packages.push_back(std::move(*presented->package));
  return list;
}

Result<OfflineDeviceInfo> run_read_offline_device_info(std::string_view device_id, const std::atomic<bool>* cancel) {
  auto presented = read_presented_package(device_id, cancel);
  if (!presented) return std::move(presented).take_error();
  ProgrammerDevice device = std::move(presented->programmer);
  // Set before the information query: the earlier tool runs have already reached this programmer,
  // so it counts as connected even when that query fails.
  device.state = "connected";
  // A failed information query leaves the record as discovery found it.
  if (auto info = read_programmer_info(device.endpoint)) device = merge_programmer_info(std::move(device), *info);
  return OfflineDeviceInfo{std::move(device), std::move(presented->status), std::move(presented->package),
                           system_clock().unix_millis()};
}

Result<std::optional<OfflinePackage>> run_read_offline_task_for_update(std::string_view device_id,
                                                                      std::string_view item_id,
                                                                      const std::atomic<bool>* cancel) {
  // Checks the form of the id before any tool run. The package returned is the presented one,
  // chosen as for the other reads and not by this id.
  if (!is_offline_item_id(item_id)) return fail(kOfflineTaskIdInvalid);
  auto presented = read_presented_package(device_id, cancel);
  if (!presented) return std::move(presented).take_error();
  return std::move(presented->package);
}

Status run_set_active_offline_package(std::string_view device_id, std::uint32_t index,
                                      const std::atomic<bool>* cancel) {
  auto programmer = find_programmer_by_id(device_id);
  if (!programmer) return std::move(programmer).take_error();
  // 65535 is the highest index let through. The check follows the lookup, so an unknown programmer
  // is reported ahead of a bad index, and it comes before the claim and any activation.
  if (index >= 65536) return fail(kOfflinePackageIndexInvalid);
  auto claim = claim_programmer_for_run(*programmer);
  if (!claim) return std::move(claim).take_error();
  // The result is kept through the listing below, because its error is still the answer when the
  // listing fails or does show the index.
  auto ran = run_programmer_extended_command(programmer->endpoint, "offline=active:" + std::to_string(index), cancel);
  if (ran) return ok_status();
  // After a cancel no further tool run is started; the error of the stopped one is returned.
  if (cancel != nullptr && cancel->load()) return std::move(ran).take_error();
  // The firmware refuses an index it does not hold with a code that speaks of damaged
  // metadata; the listing tells whether the package is missing. Its own failure leaves the
  // activation's text.
  auto listing = run_programmer_extended_command(programmer->endpoint, "offline=list", cancel);
  if (!listing) return std::move(ran).take_error();
  const auto packages = parse_offline_packages(*listing);
  if (packages.empty()) return fail(kNoStoredOfflinePackage);
  // With packages 0 and 1 stored, a refused index 4 gets the missing-index text, while a refused
  // index 1 keeps the activation's own error, since the package is there and the cause lies
  // elsewhere.
  const bool listed = std::any_of(packages.begin(), packages.end(),
                                  [&](const OfflinePackage& package) { return package.index == index; });
  if (!listed) return fail("烧录器中没有索引为 " + std::to_string(index) + " 的离线包");
  return std::move(ran).take_error();
}

}  // namespace pelk
