/*
 * Connects and disconnects programmers and holds their locks in between. Connecting finds the
 * device, takes the hold its transport needs, reads its facts and only then records the connection
 * for the watch thread, which ends connections whose programmer has gone. A WinUSB hold is a
 * thread that owns the lock until told to stop; a serial hold is a counted share of a port lock,
 * also handed to single tool runs. mutex_ guards the session, port and connection tables, and
 * ports_mutex_ the lock table. Code holding mutex_ may take ports_mutex_, so taking them in the
 * reverse order could deadlock.
 */
#include "programmer/session.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <system_error>

#include "common/clock.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "core/app_handle.hpp"
#include "programmer/connection_watch_thread.hpp"
#include "programmer/discovery.hpp"
#include "programmer/discovery_serials.hpp"
#include "programmer/link_facts.hpp"
#include "programmer/programmer_info_query.hpp"
#include "programmer/tool_build.hpp"

namespace pelk {
namespace {

constexpr const char* lock_state_unavailable = "烧录器独占锁状态不可用";
constexpr const char* lock_thread_died = "烧录器独占锁线程异常退出";

std::uint64_t wall_clock_ms() { return system_clock().unix_millis(); }

// Locks the session mutex; a failing lock (the system refuses it) becomes the state error.
Result<std::unique_lock<std::mutex>> lock_sessions(std::mutex& mutex) {
  try {
    return std::unique_lock<std::mutex>(mutex);
  } catch (const std::system_error&) {
    return fail(lock_state_unavailable);
  }
}

// Body of the lock thread: one attempt on the lock, the answer, then holding it until the
// session signals a stop (or drops its promise). An exception leaves the answer unset, which
// the connecting side sees as a closed channel, and marks the thread as failed.
void hold_programmer_lock(const SessionLockAcquirer& acquire, std::promise<Status> answer, std::future<void> stop,
                          const std::shared_ptr<std::atomic<bool>>& failed) {
  name_current_thread(winusb_lock_thread_name);
  try {
    auto lock = acquire();
    if (!lock) {
      answer.set_value(std::move(lock).take_error());
      return;
    }
    answer.set_value(ok_status());
    // wait returns when the promise is set and also when it is destroyed; lock then leaves scope,
    // so it is released on the thread that acquired it.
    stop.wait();
  } catch (...) {
    failed->store(true);
  }
}

// The key of a port in this process: its resolved path, so that every name of one device file
// shares one lock (the lock file is named the same way).
std::string port_key(std::string_view endpoint) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(endpoint), error);
  return error ? std::string(endpoint) : resolved.string();
}

void broadcast_programmer_gone(std::string_view id) {
  Json payload;
  payload["deviceId"] = std::string(id);
  emit_broadcast(kProgrammerGoneEvent, payload);
}

bool is_device_file(std::string_view endpoint) {
  std::error_code error;
  return std::filesystem::is_character_file(std::filesystem::path(endpoint), error);
}

}  // namespace

// One holder's share of a port's lock; the last holder to let go releases the lock.
class ProgrammerSessions::SharedPortHold final : public HeldSessionLock {
 public:
  // The hold keeps a plain reference, so it must be destroyed before the sessions object.
  SharedPortHold(ProgrammerSessions& sessions, std::string key) : sessions_(sessions), key_(std::move(key)) {}
  ~SharedPortHold() override { sessions_.let_go_of_port(key_); }
  SharedPortHold(const SharedPortHold&) = delete;
  SharedPortHold& operator=(const SharedPortHold&) = delete;

 private:
  ProgrammerSessions& sessions_;
  std::string key_;
};

// The held session: the owner's id and endpoint, the stop signal and the lock thread.
struct ProgrammerSessions::Session {
  std::string owner_id;
  std::string endpoint;
  std::promise<void> stop;           // set (or destroyed) to tell the lock thread to release
  std::thread lock_thread;
  std::shared_ptr<std::atomic<bool>> thread_failed;  // the body ended by an exception
};

// Set while the WinUSB session is held; a tool run reads it to pass the session variable to the
// child process.
std::atomic<bool>& winusb_session_owner() {
  static std::atomic<bool> flag{false};
  return flag;
}

SessionServices default_session_services() {
  return SessionServices{
      .find_device = [](std::string_view id) { return find_programmer_by_id(id); },
      .read_info = [](std::string_view endpoint) { return read_programmer_info(endpoint); },
      .acquire_lock = acquire_platform_session_lock,
      .acquire_port_lock = acquire_platform_port_lock,
      .now_ms = wall_clock_ms,
      .stock_tool = [] { return is_stock_tool(); },
      .read_link_info = [](const ProgrammerDevice& device) { return read_programmer_info_over_link(device); },
      .watch_period = kDeviceFileLookPeriod,
      .presence = endpoint_present,
      .announce_gone = broadcast_programmer_gone,
  };
}

ProgrammerSessions::ProgrammerSessions(SessionServices services, std::atomic<bool>& owner_flag)
    : services_(std::move(services)), owner_flag_(owner_flag), watch_(services_.presence) {}

ProgrammerSessions::~ProgrammerSessions() {
  watch_thread_.reset();  // the watch calls into the sessions: it ends first
  port_sessions_.clear();  // their holds let go while the port table still exists
  if (!session_) return;
  session_->stop.set_value();
  if (session_->lock_thread.joinable()) session_->lock_thread.join();
}

std::optional<std::string> ProgrammerSessions::owner() const {
  std::lock_guard guard(mutex_);
  if (!session_) return std::nullopt;
  return session_->owner_id;
}

Result<ProgrammerDevice> ProgrammerSessions::connect(std::string_view device_id) {
  auto found = services_.find_device(device_id);
  if (!found) return std::move(found).take_error();
  ProgrammerDevice device = std::move(found).value();

  // Tells whether this call took the hold. A repeated connect of a device already held leaves it
  // false, so a failed read then does not drop the earlier hold.
  bool created_session = false;
  if (device.transport == "winusb") {
    auto created = hold_session_for(device);
    if (!created) return std::move(created).take_error();
    created_session = *created;
  } else if (device.transport == "serial") {
    auto created = hold_port_for(device);
    if (!created) return std::move(created).take_error();
    created_session = *created;
  }

  const bool stock = services_.stock_tool && services_.read_link_info && services_.stock_tool();
  auto info = stock ? services_.read_link_info(device) : services_.read_info(device.endpoint);
  if (!info) {
    if (created_session) (void)disconnect(device.id);
    return std::move(info).take_error();
  }
  device.state = "connected";
  // Recorded only after the facts were read, so a first connect that fails is not watched.
  remember_connection(device);
  if (stock) return merge_stock_tool_facts(std::move(device), *info, services_.now_ms());
  return merge_programmer_info(std::move(device), *info, services_.now_ms());
}

// True means a new session was made, false that this device already owns it. The whole attempt
// runs under mutex_, so two connects cannot both start a lock thread, and other callers wait until
// the acquirer has answered.
Result<bool> ProgrammerSessions::hold_session_for(const ProgrammerDevice& device) {
  const std::string& device_id = device.id;
  auto locked = lock_sessions(mutex_);
  if (!locked) return std::move(locked).take_error();
  if (session_ && session_->owner_id == device_id) return false;
  if (session_) return fail("当前已连接另一个 WinUSB 烧录器，请先断开后重试");

  auto session = std::make_unique<Session>();
  session->owner_id = device_id;
  session->endpoint = device.endpoint;
  session->thread_failed = std::make_shared<std::atomic<bool>>(false);
  std::promise<Status> answer;
  auto answered = answer.get_future();
  try {
    session->lock_thread = std::thread(hold_programmer_lock, services_.acquire_lock, std::move(answer),
                                       session->stop.get_future(), session->thread_failed);
  } catch (const std::system_error& error) {
    return fail("无法启动烧录器独占锁线程：" + os_error_text(error.code()));
  }

  Status outcome = [&]() -> Status {
    try {
      // get blocks until the lock thread answers. If the thread threw first, its promise was
      // destroyed unset and get throws future_error.
      return answered.get();
    } catch (const std::future_error&) {
      return fail(std::string(lock_thread_died) + "：receiving on a closed channel");
    }
  }();
  if (!outcome) {
    // A refusal also ends the thread, but it must still be joined: destroying a joinable
    // std::thread terminates the program.
    session->lock_thread.join();
    return std::move(outcome).take_error();
  }
  session_ = std::move(session);
  owner_flag_.store(true);
  return true;
}

Result<bool> ProgrammerSessions::hold_port_for(const ProgrammerDevice& device) {
  auto locked = lock_sessions(mutex_);
  if (!locked) return std::move(locked).take_error();
  if (port_sessions_.contains(device.id)) return false;
  if (!services_.acquire_port_lock) return false;
  auto lock = share_port_lock(device.endpoint);
  if (!lock) return std::move(lock).take_error();
  port_sessions_[device.id] = PortSession{device.endpoint, std::move(lock).value()};
  return true;
}

bool ProgrammerSessions::holds_port(std::string_view endpoint) const {
  std::lock_guard guard(mutex_);
  // Compares the endpoint text as given, not the resolved path that keys the lock table.
  for (const auto& [id, port] : port_sessions_) {
    if (port.endpoint == endpoint) return true;
  }
  return false;
}

Result<std::unique_ptr<HeldSessionLock>> ProgrammerSessions::claim_port_for_run(std::string_view endpoint) {
  // A null pointer in a success means there is nothing to claim; callers must tell it apart from a
  // refusal. Only a character device file is locked, and a path that cannot be examined counts as
  // none.
  if (!is_device_file(endpoint) || !services_.acquire_port_lock) return std::unique_ptr<HeldSessionLock>();
  return share_port_lock(endpoint);
}

// Example: a connection takes the port first, so the lock is acquired and holders goes from 0 to
// 1. A tool run on the same port then finds the entry, acquires nothing and makes it 2. When the
// run ends it drops to 1 and the lock stays; the disconnect brings it to 0 and releases it.
Result<std::unique_ptr<HeldSessionLock>> ProgrammerSessions::share_port_lock(std::string_view endpoint) {
  std::string key = port_key(endpoint);
  std::lock_guard guard(ports_mutex_);
  auto held = held_ports_.find(key);
  if (held == held_ports_.end()) {
    auto lock = services_.acquire_port_lock(endpoint);
    if (!lock) return std::move(lock).take_error();
    // The entry is added only after the lock was acquired, so a refusal leaves no trace in the
    // table.
    held = held_ports_.emplace(key, HeldPort{std::move(lock).value(), 0}).first;
  }
  ++held->second.holders;
  return std::unique_ptr<HeldSessionLock>(std::make_unique<SharedPortHold>(*this, std::move(key)));
}

void ProgrammerSessions::let_go_of_port(const std::string& key) {
  // The lock is released under the table's mutex, so a later claim never meets this process's
  // own lock on its way out.
  std::lock_guard guard(ports_mutex_);
  auto held = held_ports_.find(key);
  if (held == held_ports_.end()) return;
  if (--held->second.holders > 0) return;
  held_ports_.erase(held);
}

void ProgrammerSessions::remember_connection(const ProgrammerDevice& device) {
  {
    std::lock_guard guard(mutex_);
    // The growing generation marks each connect, so a connection made again under the same id has
    // a new number.
    connections_[device.id] = WatchedConnection{device.id, device.endpoint, ++next_generation_};
  }
  start_watch_once();
}

// Started by the first remembered connection and kept until the destructor. watch_mutex_ makes two
// connects at once start one thread. A failed start leaves watch_thread_ empty, so the next
// connect tries again.
void ProgrammerSessions::start_watch_once() {
  if (!services_.watch_period || !services_.presence) return;
  std::lock_guard guard(watch_mutex_);
  if (watch_thread_) return;
  auto started = ConnectionWatchThread::start(*services_.watch_period, [this] {
    (void)end_gone_connections(watch_, ConnectionWatch::Clock::now());
  });
  // Without the thread the connection still works; an unplug is then noticed at the next scan.
  if (started) watch_thread_ = std::move(started).value();
}

// Returns a copy so that the watch can probe the endpoints without holding mutex_.
std::vector<WatchedConnection> ProgrammerSessions::held_connections() const {
  std::lock_guard guard(mutex_);
  std::vector<WatchedConnection> held;
  for (const auto& [id, connection] : connections_) held.push_back(connection);
  return held;
}

std::vector<std::string> ProgrammerSessions::end_gone_connections(ConnectionWatch& watch,
                                                                  ConnectionWatch::Clock::time_point now) {
  std::vector<std::string> ended;
  for (const auto& gone : watch.look(held_connections(), now)) {
    // The connection may have been ended or made again since the copy was taken; then it is
    // neither listed nor announced.
    if (!end_connection(gone)) continue;
    ended.push_back(gone.id);
    if (services_.announce_gone) services_.announce_gone(gone.id);
  }
  return ended;
}

bool ProgrammerSessions::end_connection(const WatchedConnection& connection) {
  bool winusb_owner = false;
  {
    std::lock_guard guard(mutex_);
    const auto held = connections_.find(connection.id);
    // The stored record must still equal the one the watch looked at; a reconnect in between
    // replaced it and must survive.
    if (held == connections_.end() || held->second != connection) return false;
    connections_.erase(held);
    port_sessions_.erase(connection.id);
    winusb_owner = session_ && session_->owner_id == connection.id;
  }
  // disconnect locks mutex_ itself and std::mutex is not recursive, so it is called after the
  // block.
  if (winusb_owner) (void)disconnect(connection.id);
  return true;
}

void ProgrammerSessions::release_endpoint(std::string_view endpoint) {
  std::optional<std::string> winusb_owner;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(port_sessions_, [&](const auto& entry) { return entry.second.endpoint == endpoint; });
    std::erase_if(connections_, [&](const auto& entry) { return entry.second.endpoint == endpoint; });
    if (session_ && session_->endpoint == endpoint) winusb_owner = session_->owner_id;
  }
  if (winusb_owner) (void)disconnect(*winusb_owner);
}

// Answers the ids whose hold was dropped, not every forgotten connection: a record with neither
// port share nor WinUSB session vanishes silently.
std::vector<std::string> ProgrammerSessions::release_unlisted(const std::vector<ProgrammerDevice>& listed) {
  const auto is_listed = [&listed](const std::string& id) {
    return std::any_of(listed.begin(), listed.end(), [&id](const ProgrammerDevice& device) { return device.id == id; });
  };
  std::vector<std::string> released;
  std::optional<std::string> winusb_owner;
  {
    std::lock_guard guard(mutex_);
    std::erase_if(connections_, [&](const auto& entry) { return !is_listed(entry.first); });
    for (auto it = port_sessions_.begin(); it != port_sessions_.end();) {
      if (is_listed(it->first)) {
        ++it;
        continue;
      }
      released.push_back(it->first);
      it = port_sessions_.erase(it);
    }
    if (session_ && !is_listed(session_->owner_id)) winusb_owner = session_->owner_id;
  }
  if (winusb_owner && disconnect(*winusb_owner)) released.push_back(*winusb_owner);
  return released;
}

Status ProgrammerSessions::disconnect(std::string_view device_id) {
  std::unique_ptr<Session> session;
  {
    auto locked = lock_sessions(mutex_);
    if (!locked) return std::move(locked).take_error();
    if (session_ && session_->owner_id != device_id) {
      return fail("请求断开的设备与当前独占设备不匹配");
    }
    // Moving the session out under mutex_ makes this call its only owner, so a second disconnect
    // finds none and the join below runs without blocking other callers.
    session = std::move(session_);
    port_sessions_.erase(std::string(device_id));
    connections_.erase(std::string(device_id));
  }
  owner_flag_.store(false);
  if (!session) return ok_status();
  session->stop.set_value();
  session->lock_thread.join();
  // Read after the join, when the thread can no longer change it.
  if (session->thread_failed->load()) return fail(lock_thread_died);
  return ok_status();
}

ProgrammerSessions& programmer_sessions() {
  // Built on first use, which C++ makes thread-safe; callers in the process share this one object
  // and its lock tables.
  static ProgrammerSessions sessions(default_session_services(), winusb_session_owner());
  return sessions;
}

Result<ProgrammerDevice> connect_programmer(std::string_view device_id) {
  return programmer_sessions().connect(device_id);
}

Status disconnect_programmer(std::string_view device_id) {
  return programmer_sessions().disconnect(device_id);
}

ProgrammerDevice merge_programmer_info(ProgrammerDevice device, const ProgrammerInfo& info,
                                       std::uint64_t now_ms) {
  if (info.application_version) device.firmware_version = *info.application_version;
  // A blank serial in the tool's output does not replace the one the device already has.
  if (info.usb_serial && !text::trim_white_space(*info.usb_serial).empty()) {
    device.serial_number = *info.usb_serial;
  }
  // Unlike the fields above, the model is replaced even when the output had none.
  device.programmer_model = info.programmer_model;
  // Comes after the serial was settled, so the device passed on carries the merged one.
  remember_programmer_serial(device);
  device.target_voltage_writable = true;
  device.vpp_voltage_writable = true;
  if (info.varef) device.vpp_voltage = info.varef;
  if (device.vpp_voltage) device.vpp_voltage_read_at = now_ms;
  return device;
}

ProgrammerDevice merge_programmer_info(ProgrammerDevice device, const ProgrammerInfo& info) {
  return merge_programmer_info(std::move(device), info, wall_clock_ms());
}

ProgrammerDevice merge_stock_tool_facts(ProgrammerDevice device, const ProgrammerInfo& info, std::uint64_t now_ms) {
  device = merge_programmer_info(std::move(device), info, now_ms);
  // The common merge has just set both flags to true, so they must be cleared after it.
  device.target_voltage_writable = false;
  device.vpp_voltage_writable = false;
  device.last_error = kStockToolNotice;
  return device;
}

}  // namespace pelk
