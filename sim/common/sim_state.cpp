/*
 * Turns the simulated programmer and chip into JSON and back, and keeps that JSON in a state file
 * shared between processes. A change takes the lock, reads the file or builds the defaults, runs
 * the caller's edit, then writes a temporary file and renames it over the old one. Reading an
 * existing file takes no lock, because the rename leaves either the complete old content or the
 * complete new one in place. The two functions at the end only compute from a loaded state: the
 * supply voltage and the chip id that the knobs make the target show.
 */
#include "sim_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/hex.hpp"
#include "common/json_write.hpp"
#include "sim_catalog.hpp"

namespace pelk::sim {
namespace {

// Owns one descriptor; the lock of the state file lives as long as it does.
class LockedFile {
 public:
  // Takes over `fd`; the caller must not close it afterwards.
  explicit LockedFile(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice and drop the lock while the other owner still
  // relies on it.
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

// Locks a side file because the state file is replaced by rename: a lock on the state file would
// stay with the old inode while the next process locked the new one. The caller owns the returned
// descriptor and keeps the lock by holding it open.
Result<int> lock_state_file(const std::filesystem::path& file) {
  const auto lock_path = file.string() + ".lock";
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot open " + lock_path + ": " + errno_text());
  // Blocks until the present holder lets go; a signal that interrupts the wait just starts it
  // again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Taken before close, which may overwrite errno.
    const auto text = errno_text();
    ::close(fd);
    return fail("cannot lock " + lock_path + ": " + text);
  }
  return fd;
}

// The signature's hexadecimal digit pairs ("1E9516", either case) as bytes.
Result<std::vector<std::uint8_t>> parse_signature(const std::string& text) {
  if (text.size() % 2 != 0) return fail("signature \"" + text + "\" has an odd number of digits");
  auto bytes = hex_decode(text);
  if (!bytes) return fail("signature \"" + text + "\" is not hexadecimal");
  return bytes;
}

nlohmann::json programmer_to_json(const SimProgrammer& p) {
  // Starts from the extra keys so that the known keys written below win over any of the same name.
  // An `extra` that is no object gives way to an empty one, since members cannot be set on other
  // JSON types.
  nlohmann::json j = p.extra.is_object() ? p.extra : nlohmann::json::object();
  j["serial"] = p.serial;
  j["model"] = p.model;
  j["controllerFirmware"] = p.controller_firmware;
  j["applicationImage"] = p.application_image;
  j["vtarget"] = json_write::f32(p.vtarget);
  j["varef"] = json_write::f32(p.varef);
  j["bootloader"] = p.bootloader;
  j["brand"] = p.brand;
  j["supplyOn"] = p.supply_on;
  j["supplySetpoint"] = json_write::f32(p.supply_setpoint);
  return j;
}

nlohmann::json chip_to_json(const SimChip& c) {
  nlohmann::json j = c.extra.is_object() ? c.extra : nlohmann::json::object();
  j["catalogId"] = c.catalog_id;
  j["partId"] = c.part_id;
  j["signature"] = hex_upper(c.signature);
  // Null stands for "no chip id"; chip_from_json reads it back as an empty optional.
  j["chipId"] = c.chip_id ? nlohmann::json(*c.chip_id) : nlohmann::json(nullptr);
  nlohmann::json memories = nlohmann::json::object();
  for (const auto& [id, bytes] : c.memories) memories[id] = base64_encode(bytes);
  j["memories"] = memories;
  return j;
}

// Moves the known keys of `object` out; what remains is kept as the record's extra keys.
template <typename T>
void take(nlohmann::json& object, const char* key, T& target) {
  const auto it = object.find(key);
  // A missing key leaves the target at its default, so a partly filled state file still loads.
  if (it == object.end()) return;
  // A value of the wrong type throws here; sim_state_from_json catches it and turns it into an
  // error result.
  target = it->get<T>();
  object.erase(it);
}

// Works on its own copy, which shrinks with each take until only unknown keys are left. A value
// that is not an object matches no key, so the fields keep their defaults.
SimProgrammer programmer_from_json(nlohmann::json j) {
  SimProgrammer p;
  take(j, "serial", p.serial);
  take(j, "model", p.model);
  take(j, "controllerFirmware", p.controller_firmware);
  take(j, "applicationImage", p.application_image);
  take(j, "vtarget", p.vtarget);
  take(j, "varef", p.varef);
  take(j, "bootloader", p.bootloader);
  take(j, "brand", p.brand);
  take(j, "supplyOn", p.supply_on);
  take(j, "supplySetpoint", p.supply_setpoint);
  p.extra = std::move(j);
  return p;
}

// Reports malformed hexadecimal or Base64 through the result, but a wrong JSON type by exception,
// so it has to run inside the try block of sim_state_from_json.
Result<SimChip> chip_from_json(nlohmann::json j) {
  SimChip c;
  take(j, "catalogId", c.catalog_id);
  take(j, "partId", c.part_id);
  if (const auto it = j.find("signature"); it != j.end()) {
    auto sig = parse_signature(it->get<std::string>());
    if (!sig) return std::move(sig).take_error();
    c.signature = std::move(sig).value();
    j.erase(it);
  }
  if (const auto it = j.find("chipId"); it != j.end()) {
    // Null and a missing key both mean no id. The key is erased in either case, or it would end up
    // among the extra keys.
    if (!it->is_null()) c.chip_id = it->get<std::uint32_t>();
    j.erase(it);
  }
  if (const auto it = j.find("memories"); it != j.end()) {
    for (const auto& [id, text] : it->items()) {
      auto bytes = base64_decode(text.get<std::string>());
      if (!bytes) return fail("memory \"" + id + "\" is not valid Base64");
      // The length is not compared with the catalog here; chip_region_bytes fits the bytes to the
      // region later.
      c.memories[id] = std::move(*bytes);
    }
    j.erase(it);
  }
  c.extra = std::move(j);
  return c;
}

// Takes no lock itself: update_sim_state calls it with the lock held, load_sim_state without.
Result<SimState> read_state_file(const std::filesystem::path& file) {
  const auto text = read_file(file);
  if (!text) return fail("cannot read " + file.string());
  // The last argument turns parse exceptions off; bad text yields a discarded value, tested next.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded()) return fail(file.string() + " is not valid JSON");
  auto state = sim_state_from_json(json);
  if (!state) return fail(file.string() + ": " + state.error());
  return state;
}

// Replaced by one rename, without common/file_io's fsync: a test stand-in's state needs no
// durability, and the device simulator writes it on every programmed page.
Status write_state_file(const std::filesystem::path& file, const SimState& state) {
  // Placed beside the target so that the rename stays within one file system; the process id keeps
  // the names of different processes apart.
  const auto tmp = file.string() + ".tmp." + std::to_string(::getpid());
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write " + tmp);
    out << sim_state_to_json(state).dump(2) << '\n';
    // Forces buffered bytes out so that a write error, such as a full disk, shows in the check
    // below and the old file is kept.
    out.flush();
    if (!out) return fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    const auto text = errno_text();
    std::remove(tmp.c_str());
    return fail("cannot replace " + file.string() + ": " + text);
  }
  return ok_status();
}

const SimPart& default_part() {
  const auto& catalog = sim_catalog();
  if (const char* env = std::getenv("PELK_SIM_CHIP"); env != nullptr && *env != '\0') {
    // A name the catalog does not know is passed over silently and the defaults below apply.
    if (const auto* part = catalog.find(env)) return *part;
  }
  if (const auto* part = catalog.find("pelk6f346b")) return *part;
  if (const auto* part = catalog.find("atmega328pb")) return *part;
  // Copied into a static because builtin() returns a temporary; a reference into its parts would
  // dangle.
  static const SimPart fallback = SimCatalog::builtin().parts().front();
  return fallback;
}

// Coefficients come lowest power first. With {-0.1, 0.7, 0.04} and x = 5 the sum is -0.1 + 3.5 +
// 1.0 = 4.4. An entry that is no number adds nothing but still uses up its power of x.
double polynomial(const nlohmann::json& coefficients, double x) {
  double sum = 0.0;
  double power = 1.0;
  for (const auto& c : coefficients) {
    if (c.is_number()) sum += c.get<double>() * power;
    power *= x;
  }
  return sum;
}

}  // namespace

std::optional<std::filesystem::path> sim_state_path_from_env() {
  const char* env = std::getenv("PELK_SIM_STATE");
  // An empty variable counts as unset.
  if (env == nullptr || *env == '\0') return std::nullopt;
  return std::filesystem::path(env);
}

SimState default_sim_state() {
  SimState state;
  state.chip = default_chip(default_part());
  return state;
}

Result<SimState> load_sim_state(const std::filesystem::path& file) {
  std::error_code ec;
  // Creation goes through the locked path with an empty change. That path looks for the file again
  // under the lock, so a file another process has created meanwhile is read, not overwritten with
  // defaults.
  if (!std::filesystem::exists(file, ec)) return update_sim_state(file, [](SimState&) {});
  return read_state_file(file);
}

// `change` runs with the lock held, so it must not call update_sim_state or save_sim_state on the
// same file: the second open would wait for the first forever.
Result<SimState> update_sim_state(const std::filesystem::path& file, const std::function<void(SimState&)>& change) {
  auto fd = lock_state_file(file);
  if (!fd) return std::move(fd).take_error();
  const LockedFile lock(*fd);
  std::error_code ec;
  SimState state;
  if (std::filesystem::exists(file, ec)) {
    auto read = read_state_file(file);
    // An unreadable file ends the call before `change` runs, and its content stays as it was.
    if (!read) return read;
    state = std::move(read).value();
  } else {
    state = default_sim_state();
  }
  change(state);
  PELK_TRY_STATUS(write_state_file(file, state));
  return state;
}

// Does not read the file first, so changes saved since `state` was loaded are replaced; edits to
// shared state belong in update_sim_state.
Status save_sim_state(const std::filesystem::path& file, const SimState& state) {
  auto fd = lock_state_file(file);
  if (!fd) return std::move(fd).take_error();
  const LockedFile lock(*fd);
  return write_state_file(file, state);
}

nlohmann::json sim_state_to_json(const SimState& state) {
  nlohmann::json j = state.extra.is_object() ? state.extra : nlohmann::json::object();
  j["programmer"] = programmer_to_json(state.programmer);
  j["chip"] = chip_to_json(state.chip);
  // sim_state_from_json rejects knobs that are not an object, so anything else is written as an
  // empty one.
  j["knobs"] = state.knobs.is_object() ? state.knobs : nlohmann::json::object();
  return j;
}

// Absent sections keep the member defaults. Without "chip" the memories are therefore empty, not
// filled as default_chip would fill them.
Result<SimState> sim_state_from_json(const nlohmann::json& json) {
  if (!json.is_object()) return fail("the state is not a JSON object");
  try {
    nlohmann::json rest = json;
    SimState state;
    if (const auto it = rest.find("programmer"); it != rest.end()) {
      state.programmer = programmer_from_json(*it);
      rest.erase(it);
    }
    if (const auto it = rest.find("chip"); it != rest.end()) {
      auto chip = chip_from_json(*it);
      if (!chip) return fail("chip: " + chip.error());
      state.chip = std::move(chip).value();
      rest.erase(it);
    }
    if (const auto it = rest.find("knobs"); it != rest.end()) {
      if (!it->is_object()) return fail("knobs must be a JSON object");
      state.knobs = *it;
      rest.erase(it);
    }
    state.extra = std::move(rest);
    return state;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

// The curved supply of the calibration tests: 0.04 S^2 + 0.7 S - 0.1 (5.54 V at 6.0 V, 2.36 V at 3.0 V).
const nlohmann::json kQuadraticSupply = {-0.1, 0.7, 0.04};

// The polynomial results are not clamped: the quadratic model gives -0.1 V at set point 0. The
// plain drop stops at zero, so 5.0 gives 4.3 and 0.5 gives 0.
float sim_measured_vdd(const SimState& state) {
  const auto& p = state.programmer;
  if (!p.supply_on) return p.vtarget;
  const auto it = state.knobs.find("supplyPolynomial");
  if (it != state.knobs.end() && it->is_array()) {
    return static_cast<float>(polynomial(*it, p.supply_setpoint));
  }
  if (state.knobs.value("supplyModel", std::string()) == "quadratic") {
    return static_cast<float>(polynomial(kQuadraticSupply, p.supply_setpoint));
  }
  return std::max(0.0F, p.supply_setpoint - 0.70F);
}

// A non-negative integer is reported even for a chip without an id, while `true` needs an id to
// alter: 0x2046 becomes 0x2066. Other knob values are ignored.
std::optional<std::uint32_t> sim_reported_chip_id(const SimState& state) {
  const auto it = state.knobs.find("chipIdMismatch");
  if (it != state.knobs.end()) {
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint32_t>();
    if (it->is_boolean() && it->get<bool>() && state.chip.chip_id) return *state.chip.chip_id ^ 0x0020U;
  }
  return state.chip.chip_id;
}

}  // namespace pelk::sim
