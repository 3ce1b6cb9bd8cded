#include "shell/run_app.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/all_commands.hpp"
#include "app/setup_steps.hpp"
#include "app/shutdown.hpp"
#include "core/app_paths.hpp"
#include "shell/application_context.hpp"
#include "shell/linux/gtk_shell.hpp"
#include "shell/linux/window_icon.hpp"
#include "shell/shell_test_commands.hpp"

namespace pelk {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextThread {
  std::optional<ApplicationContext> context;
  bool failed = false;
};

void* build_context(void* data) {
  auto* thread = static_cast<ContextThread*>(data);
  try {
    thread->context = load_application_context();
  } catch (...) {
    thread->failed = true;
  }
  return nullptr;
}

int fatal(std::string_view message) {
  std::cerr << message << '\n';
  return 101;
}

// Broadcast events reach every page of the shell.
class ShellAppHandle : public AppHandle {
 public:
  ShellAppHandle(GtkShell& shell, std::filesystem::path data_dir) : shell_(shell), data_dir_(std::move(data_dir)) {}
  void emit(const std::string& event, const Json& payload) override { shell_.emit_to_pages(event, payload); }
  Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }

 private:
  GtkShell& shell_;
  std::filesystem::path data_dir_;
};

// The setup step, once the main window exists: its icon, the data directory, the start-up
// locks, the tool runtime, then the application handle (from here on events are delivered).
Status setup(GtkShell& shell, ManagedStates& states) {
  if (ShellWindow* main = shell.find_window("main"); main != nullptr) {
    PELK_TRY_STATUS(check_window_icon(shell.context()));
  }
  auto data_dir = default_app_data_dir();
  if (!data_dir) return std::move(data_dir).take_error();
  PELK_TRY_STATUS(run_startup_steps(*data_dir, states));
  set_app_handle(std::make_shared<ShellAppHandle>(shell, *data_dir));
  return ok_status();
}

}  // namespace

int run_app(int argc, char** argv) {
  ShellOptions options;
  // WebKitWebDriver starts the browser with the single argument --automation.
  options.automation = argc == 2 && std::string_view(argv[1]) == "--automation";

  ContextThread thread;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t handle;
  if (pthread_create(&handle, &attributes, build_context, &thread) != 0) {
    pthread_attr_destroy(&attributes);
    return fatal("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  pthread_join(handle, nullptr);
  if (thread.failed || !thread.context) {
    return fatal("the generated application context failed during creation");
  }
  const ApplicationContext& context = *thread.context;

  if (!gtk_init_check()) return fatal("error while running Pelk Programmer: cannot open the display");
  install_window_icon(context);

  ManagedStates states;
  Executors executors;
  Router router(states, executors);
  if (auto registered = register_all_commands(router); !registered) return fatal(registered.error());

  GtkShell shell(context, router, options);
  if (options.automation) {
    if (auto registered = register_shell_test_commands(router, shell); !registered) return fatal(registered.error());
  }
  if (auto created = shell.create_main_window(); !created) {
    return fatal("error while running Pelk Programmer: " + created.error());
  }
  if (auto ready = setup(shell, states); !ready) return fatal(ready.error());
  shell.run();

  // Closing the main window ends the application: no tool outlives the window and the locks
  // go with the process.
  end_all_work(states, executors);
  return 0;
}

}  // namespace pelk
