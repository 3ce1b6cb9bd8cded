#pragma once
// The programmer session: connecting and disconnecting a programmer interface, the exclusive
// WinUSB lock held by a dedicated thread while a WinUSB interface is connected, and the
// exclusive lock of a serial programmer's port held while it is connected, so that two
// instances never talk to one programmer.
//
// Every connected interface is watched while it is held: a programmer that goes away while no
// tool run watches it (unplugged while idle) ends its session, and the page is told with the
// broadcast event "programmer-gone" {deviceId}.
//
// Threads: connect and disconnect may be called from any thread (the command thread and the
// device workers); the session mutex serialises them. The idle watch runs on its own thread
// "pelk-connection-watch", started with the first connection. The lock is acquired, held and released
// on the lock thread "pelk-programmer-winusb-lock" alone. `winusb_session_owner()` is read
// without a lock by every thread that starts the tool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "programmer/connection_watch.hpp"
#include "programmer/programmer_info.hpp"
#include "programmer/programmer_device.hpp"
#include "programmer/session_lock.hpp"

namespace pelk {

/// Set while this process holds the WinUSB session; every tool child process is then started
/// with PELK_PROGRAMMER_WINUSB_SESSION_OWNER=1.
std::atomic<bool>& winusb_session_owner();

/// The name of the environment variable given to tool children while the flag is set.
inline constexpr const char* winusb_session_owner_variable = "PELK_PROGRAMMER_WINUSB_SESSION_OWNER";

/// Name of the thread that holds the exclusive lock.
inline constexpr const char* winusb_lock_thread_name = "pelk-programmer-winusb-lock";

/// What a session needs from the rest of the system; tests replace each piece.
struct SessionServices {
  /// Finds a programmer record afresh by its id (discovery).
  std::function<Result<ProgrammerDevice>(std::string_view id)> find_device;
  /// Reads the programmer's information block through the tool for one endpoint.
  std::function<Result<ProgrammerInfo>(std::string_view endpoint)> read_info;
  /// Tries the machine-wide exclusive lock once, without waiting.
  SessionLockAcquirer acquire_lock;
  /// Tries the exclusive lock of a serial programmer's port once, without waiting.
  PortLockAcquirer acquire_port_lock;
  /// Milliseconds since the Unix epoch (0 before 1970).
  std::function<std::uint64_t()> now_ms;
  /// Whether the runtime's tool is a stock avrdude (none: the programmer's own build).
  std::function<bool()> stock_tool;
  /// With a stock tool: the programmer's facts over the direct link, in place of `read_info`.
  std::function<Result<ProgrammerInfo>(const ProgrammerDevice& device)> read_link_info;
  /// How often the idle watch looks at the held connections; none: no watch thread (a test
  /// drives `end_gone_connections` itself).
  std::optional<std::chrono::milliseconds> watch_period;
  /// The look of the idle watch.
  PresenceProbe presence;
  /// Tells the page that the connection of `id` ended because its programmer went away.
  std::function<void(std::string_view id)> announce_gone;
};

/// The broadcast event that says a connected programmer went away and its session ended.
inline constexpr const char* kProgrammerGoneEvent = "programmer-gone";

/// What a record connected through a stock tool carries in `lastError`: which facts are
/// unknown and what needs the programmer's own tool build.
inline constexpr const char* kStockToolNotice =
    "当前 AVRDUDE 是标准版本：烧录器型号未知；烧录器供电、复位保持、离线任务和 PelkB 器件需要 Pelk Programmer "
    "配套的 AVRDUDE 运行时";

/// The services of the running application: discovery, the tool and the platform lock.
SessionServices default_session_services();

class ConnectionWatchThread;

/// One process's programmer session: at most one WinUSB interface holds the exclusive lock.
class ProgrammerSessions {
 public:
  ProgrammerSessions(SessionServices services, std::atomic<bool>& owner_flag);
  ~ProgrammerSessions();
  ProgrammerSessions(const ProgrammerSessions&) = delete;
  ProgrammerSessions& operator=(const ProgrammerSessions&) = delete;

  /// Finds the record, takes the WinUSB lock for a "winusb" record or the port's lock for a
  /// "serial" one, reads the programmer information and returns the record in state
  /// "connected". A port held by another process answers "烧录器已被其他软件连接，请先断开另一软件中的设备。".
  Result<ProgrammerDevice> connect(std::string_view device_id);

  /// Ends the WinUSB session or the port session owned by `device_id`; succeeds without one.
  Status disconnect(std::string_view device_id);

  /// The id of the interface holding the WinUSB session, if any.
  std::optional<std::string> owner() const;

  /// Whether a port session of this process holds the serial programmer at `endpoint`.
  bool holds_port(std::string_view endpoint) const;

  /// For a run or a link exchange on the serial programmer at `endpoint` (a character device
  /// file): the port's lock for the run's length, so that a run never drives a programmer
  /// another instance holds ("烧录器已被其他软件连接，请先断开另一软件中的设备。"). Within this process
  /// the port's lock is taken once and shared: a claim while a session of this process or
  /// another claim already holds it only adds a holder (a second flock on a new descriptor
  /// would refuse this process itself). Null when the endpoint is not a device file.
  Result<std::unique_ptr<HeldSessionLock>> claim_port_for_run(std::string_view endpoint);

  /// Ends every session of the programmer at `endpoint`: it has gone away.
  void release_endpoint(std::string_view endpoint);

  /// Ends every session whose interface `listed` (a fresh enumeration) no longer holds; answers
  /// the ids of the interfaces released.
  std::vector<std::string> release_unlisted(const std::vector<ProgrammerDevice>& listed);

  /// The connections held now, for the idle watch.
  std::vector<WatchedConnection> held_connections() const;

  /// One look of the idle watch: every held connection whose programmer `watch` finds gone is
  /// ended (its lock given back) and announced; answers the ids ended. A connection ended or
  /// made again meanwhile is left alone.
  std::vector<std::string> end_gone_connections(ConnectionWatch& watch, ConnectionWatch::Clock::time_point now);

 private:
  /// Ends the connection when it is still the one the watch saw; true when it was.
  bool end_connection(const WatchedConnection& connection);
  void remember_connection(const ProgrammerDevice& device);
  void start_watch_once();

  struct Session;
  /// Starts the lock thread and waits for its answer; true when a session was created.
  Result<bool> hold_session_for(const ProgrammerDevice& device);

  /// Takes the port's lock for a serial record; true when a port session was created.
  Result<bool> hold_port_for(const ProgrammerDevice& device);

  /// The port's lock shared by every holder in this process: taken by the first, released
  /// when the last lets go.
  Result<std::unique_ptr<HeldSessionLock>> share_port_lock(std::string_view endpoint);
  void let_go_of_port(const std::string& key);
  class SharedPortHold;

  /// One port's lock and how many holders (sessions and runs) share it.
  struct HeldPort {
    std::unique_ptr<HeldSessionLock> lock;
    int holders = 0;
  };

  /// A serial programmer's port held for its session.
  struct PortSession {
    std::string endpoint;
    std::unique_ptr<HeldSessionLock> lock;
  };

  SessionServices services_;
  std::atomic<bool>& owner_flag_;
  mutable std::mutex mutex_;
  std::unique_ptr<Session> session_;
  std::map<std::string, PortSession> port_sessions_;  // by the interface's id
  std::map<std::string, WatchedConnection> connections_;  // every connected interface, by id
  std::uint64_t next_generation_ = 0;
  std::mutex watch_mutex_;  // guards watch_thread_'s start
  ConnectionWatch watch_;   // used by the watch thread alone
  std::unique_ptr<ConnectionWatchThread> watch_thread_;
  // Guards held_ports_ alone; taken after mutex_ when both are needed, never before it.
  std::mutex ports_mutex_;
  std::map<std::string, HeldPort> held_ports_;  // by the port's resolved path
};

/// The process-wide session (PROGRAMMER_SESSION) with the default services.
ProgrammerSessions& programmer_sessions();

/// `connect_programmer` / `disconnect_programmer` on the process-wide session.
Result<ProgrammerDevice> connect_programmer(std::string_view device_id);
Status disconnect_programmer(std::string_view device_id);

/// Folds the programmer information into the record: versions, serial, model, the voltage
/// flags and the VPP reading with its time (`now_ms`).
ProgrammerDevice merge_programmer_info(ProgrammerDevice device, const ProgrammerInfo& info,
                                       std::uint64_t now_ms);
/// The same with the wall clock.
ProgrammerDevice merge_programmer_info(ProgrammerDevice device, const ProgrammerInfo& info);

/// A record connected through a stock tool: the facts merged as above, the programmer's supply
/// and VPP not settable, and `kStockToolNotice` as its `lastError`.
ProgrammerDevice merge_stock_tool_facts(ProgrammerDevice device, const ProgrammerInfo& info, std::uint64_t now_ms);

}  // namespace pelk
