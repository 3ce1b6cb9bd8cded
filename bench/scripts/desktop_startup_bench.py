#!/usr/bin/env python3
"""The desktop application against a bare WebKitGTK 6.0 window of our own (build/bench/
bare_webview on bench/desktop/static_page.html), started alternately under an Xvfb display of
this script's own. For each start:

  first frame  spawn to the first frame whose pixels are not all one colour, seen by
               build/bench/first_frame_probe (a shared-memory poll every 1-2 ms; it prints its
               mean interval, the resolution of the figure)
  content      spawn to the first frame in which the page's content area (right of the side bar,
               below the top bar) is not all one colour: when the page itself is drawn, where
               the first frame can be the window's frame alone (reported, not a goal)
  idle CPU     CPU time of the whole process tree (web and network processes included) from
               5 s to 10 s after the spawn, in % of one core
  memory       at 10 s, the tree's summed RSS, and its summed Pss (/proc/PID/smaps_rollup),
               which shares the pages the processes have in common fairly between them

The application starts as scripts/run-simulated starts it: its environment (data, cache and
configuration folders, the tool simulator as the programming tool) and the device simulator on
a pseudo-terminal, so that the start-up scan finds and connects a programmer as a user's would.
The folders live in a temporary directory (with HOME and XDG_RUNTIME_DIR, and the bare
window's own), the application's seeded by one unmeasured start through scripts/run-simulated
itself. The device simulator stands for the
hardware: it runs beside the application but is not counted in its tree. Each program has one
unmeasured warm-up start. Goals: idle CPU below 1 %, first frame and memory at most 1.2x.

On a software OpenGL renderer (Xvfb's) the application draws its pages without accelerated
compositing while the bare window keeps the web engine's default; --bare-direct adds the bare
window drawn the same way as the application (WEBKIT_DISABLE_COMPOSITING_MODE) as a third
program, for a like-for-like figure. The application hands the heap memory it has freed back to
the system 3 s after its page loaded; --bare-released adds the bare window drawn directly doing
the same, to show what that release is worth on each side.

    bench/scripts/desktop_startup_bench.py [build-dir] [--runs N] [--bare-direct] [--bare-released] [--frames DIR]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIDTH, HEIGHT = 1360, 840  # the main window's size, also the bare window's
IDLE_FROM, IDLE_TO = 5.0, 10.0
# The page's content area, right of the side bar and below the top bar (both pages have them):
# the first frame may be the window's frame alone, this is when the page itself is drawn.
CONTENT_AREA = (240, 90, 1000, 600)
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def free_display():
    for number in range(40, 100):
        if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return number
    sys.exit("no free X display between :40 and :99")


def start_xvfb():
    number = free_display()
    # -br: a black root window, so that the screen is one colour until a window paints.
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1600x1000x24", "-br", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return server, f":{number}"
        time.sleep(0.05)
    server.kill()
    sys.exit("Xvfb did not start")


def children_of():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        parents.setdefault(int(fields[1]), []).append(int(entry))
    return parents


def process_tree(root):
    parents, tree, todo = children_of(), [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(parents.get(pid, []))
    return tree


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as handle:
                fields = handle.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLOCK_TICKS


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as handle:
                for line in handle:
                    key, _, rest = line.partition(":")
                    if key == "Rss":
                        rss += int(rest.split()[0])
                    elif key == "Pss":
                        pss += int(rest.split()[0])
        except OSError:
            continue
    return rss, pss


def probe(build, env, seconds, area=(0, 0, WIDTH, HEIGHT), frame=None):
    return subprocess.Popen([os.path.join(build, "bench", "first_frame_probe"), *map(str, area), str(seconds),
                             *([frame] if frame else [])], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)


def wait_for_blank_screen(build, env):
    for _ in range(200):
        if probe(build, env, 0).wait() != 0:
            return
        time.sleep(0.05)
    sys.exit("the screen did not clear after a window closed")


def stop_tree(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in pids):
        time.sleep(0.05)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def measure(build, argv, env, frames=None):
    """One start: (first frame s, probe interval us, idle CPU %, RSS KiB, Pss KiB, content s)."""
    wait_for_blank_screen(build, env)
    watcher = probe(build, env, 30, frame=frames and frames + "-first.ppm")
    content_watcher = probe(build, env, 30, CONTENT_AREA, frames and frames + "-content.ppm")
    if watcher.stdout.readline().strip() != "ready" or content_watcher.stdout.readline().strip() != "ready":
        sys.exit("the first-frame probe did not start")
    spawned = time.monotonic_ns()
    program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = watcher.stdout.readline().split()
    content_seen = content_watcher.stdout.readline().split()
    watcher.wait()
    content_watcher.wait()
    if len(seen) != 3 or len(content_seen) != 3:
        stop_tree(process_tree(program.pid))
        sys.exit(f"no first frame from {argv[0]}")
    first_frame = (int(seen[0]) - spawned) / 1e9
    content = (int(content_seen[0]) - spawned) / 1e9

    def at(seconds):
        time.sleep(max(0.0, spawned / 1e9 + seconds - time.monotonic()))

    at(IDLE_FROM)
    before = cpu_seconds(process_tree(program.pid))
    at(IDLE_TO)
    tree = process_tree(program.pid)
    cpu = (cpu_seconds(tree) - before) / (IDLE_TO - IDLE_FROM) * 100
    rss, pss = memory_kib(tree)
    stop_tree(tree)
    program.wait()
    return first_frame, int(seen[2]), cpu, rss, pss, content


class DeviceSimulator:
    """The simulated programmer on a pseudo-terminal, as scripts/run-simulated starts it."""

    def __init__(self, build, env):
        self.process = subprocess.Popen(
            [os.path.join(build, "sim", "pelk-device-sim"), "--state", env["PELK_SIM_STATE"], "--nodes-out",
             env["PELK_DEVICE_NODES"]], env=env, stdout=subprocess.PIPE, text=True)
        if not self.process.stdout.readline().startswith("ready "):
            sys.exit("the device simulator did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def application_env(base_env, sim_home, build):
    env = dict(base_env)
    env.update({
        "PELK_SIM_HOME": sim_home,
        "XDG_DATA_HOME": os.path.join(sim_home, "data"),
        "XDG_CACHE_HOME": os.path.join(sim_home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(sim_home, "config"),
        "PELK_SIM_STATE": os.path.join(sim_home, "state.json"),
        "PELK_DEVICE_NODES": os.path.join(sim_home, "nodes.json"),
        "PELK_TOOL_DIR": os.path.join(build, "sim", "runtime"),
    })
    return env


def seed_through_run_simulated(build, env):
    """One unmeasured start through scripts/run-simulated: it seeds the settings a user of the
    simulated programmer has, and the web view makes its data folder."""
    script = subprocess.Popen([os.path.join(ROOT, "scripts", "run-simulated"), build], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    watcher = probe(build, env, 30)
    watcher.stdout.readline()
    watcher.stdout.readline()
    watcher.wait()
    time.sleep(2)
    stop_tree([pid for pid in process_tree(script.pid) if pid != script.pid])
    script.wait()


def median_row(name, samples):
    columns = list(zip(*samples))
    first, interval, cpu, rss, pss, content = (statistics.median(column) for column in columns)
    print(f"{name:12} first frame {first * 1000:7.0f} ms (probe every {interval / 1000:.1f} ms)  content "
          f"{content * 1000:5.0f} ms  idle CPU {cpu:6.2f} %  RSS {rss / 1024:6.0f} MiB  Pss {pss / 1024:6.0f} MiB")
    return first, cpu, rss, pss, content


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--bare-direct", action="store_true", help="also the bare window without compositing")
    parser.add_argument("--bare-released", action="store_true",
                        help="also the bare window drawn directly that hands its freed heap back 3 s after loading, "
                             "as the application does")
    parser.add_argument("--frames", metavar="DIR", help="write each program's last first frame and content frame there (PPM)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    for needed in ["pelk-programmer", "bench/bare_webview", "bench/first_frame_probe", "sim/pelk-device-sim"]:
        if not os.path.exists(os.path.join(build, needed)):
            sys.exit(f"missing {needed} in {build}: run scripts/build first")
    if shutil.which("Xvfb") is None:
        sys.exit("Xvfb is missing: run scripts/bootstrap")

    server, display = start_xvfb()
    work = tempfile.mkdtemp(prefix="pelk-desktop-bench-")
    simulator = None
    try:
        runtime_dir = os.path.join(work, "runtime")
        os.makedirs(runtime_dir, mode=0o700)
        base_env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "WAYLAND"))}
        home = os.path.join(work, "home")
        # The bare window's folders (the web view's data, the graphics driver's shader cache)
        # are in the temporary directory too, and warmed by its warm-up start like the
        # application's.
        base_env.update({"DISPLAY": display, "HOME": home, "XDG_RUNTIME_DIR": runtime_dir, "GDK_BACKEND": "x11",
                         "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
                         "XDG_CONFIG_HOME": os.path.join(home, "config")})
        for folder in ["data", "cache", "config"]:
            os.makedirs(os.path.join(home, folder))
        app_env = application_env(base_env, os.path.join(work, "sim"), build)
        seed_through_run_simulated(build, app_env)
        simulator = DeviceSimulator(build, app_env)

        programs = {
            "bare window": ([os.path.join(build, "bench", "bare_webview"),
                             os.path.join(ROOT, "bench", "desktop", "static_page.html")], base_env),
            "application": ([os.path.join(build, "pelk-programmer")], app_env),
        }
        if options.bare_direct:
            programs["bare direct"] = (programs["bare window"][0], dict(base_env, WEBKIT_DISABLE_COMPOSITING_MODE="1"))
        if options.bare_released:
            programs["bare released"] = (programs["bare window"][0],
                                         dict(base_env, WEBKIT_DISABLE_COMPOSITING_MODE="1", BARE_RELEASE_HEAP="1"))
        samples = {name: [] for name in programs}
        for name, (argv, env) in programs.items():
            measure(build, argv, env)  # warm-up
        for run in range(options.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                argv, env = programs[name]
                frames = options.frames and os.path.join(options.frames, name.replace(" ", "-"))
                sample = measure(build, argv, env, frames)
                samples[name].append(sample)
                print(f"run {run + 1} {name:12} first frame {sample[0] * 1000:6.0f} ms  content {sample[5] * 1000:5.0f} ms  "
                      f"idle CPU {sample[2]:6.2f} %  "
                      f"RSS {sample[3] / 1024:5.0f} MiB  Pss {sample[4] / 1024:5.0f} MiB", flush=True)
    finally:
        if simulator is not None:
            simulator.stop()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"medians of {options.runs} runs, load average {' '.join(f'{x:.1f}' for x in os.getloadavg())} "
          f"on {os.cpu_count()} cores")
    bare = median_row("bare window", samples["bare window"])
    app = median_row("application", samples["application"])
    print(f"app/bare     first frame {app[0] / bare[0]:.2f}x (goal <= 1.20x)  content {app[4] / bare[4]:.2f}x  RSS {app[2] / bare[2]:.2f}x  "
          f"Pss {app[3] / bare[3]:.2f}x (goal <= 1.20x)  idle CPU {app[1]:.2f} % (goal < 1 %)")
    if options.bare_direct:
        direct = median_row("bare direct", samples["bare direct"])
        print(f"app/direct   first frame {app[0] / direct[0]:.2f}x  content {app[4] / direct[4]:.2f}x  RSS {app[2] / direct[2]:.2f}x  "
              f"Pss {app[3] / direct[3]:.2f}x")
        # The goal's figures: each run's application start against the bare window drawn
        # directly in the same run, the median of those ratios.
        pairs = list(zip(samples["application"], samples["bare direct"]))
        ratio = lambda column: statistics.median(a[column] / d[column] for a, d in pairs)  # noqa: E731
        print(f"app/direct   medians of the runs' ratios: first frame {ratio(0):.2f}x (goal <= 1.20x)  content {ratio(5):.2f}x  "
              f"RSS {ratio(3):.2f}x  Pss {ratio(4):.2f}x (goal <= 1.20x)")
    if options.bare_released:
        released = median_row("bare released", samples["bare released"])
        pairs = list(zip(samples["application"], samples["bare released"]))
        print(f"app/released medians of the runs' ratios: RSS {statistics.median(a[3] / r[3] for a, r in pairs):.2f}x  "
              f"Pss {statistics.median(a[4] / r[4] for a, r in pairs):.2f}x  (medians {app[3] / 1024:.0f} / {released[3] / 1024:.0f} MiB Pss)")


if __name__ == "__main__":
    main()
