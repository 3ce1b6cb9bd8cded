"""A private desktop for the shell tests: a temporary home, an Xvfb display, the simulated
programmer on a pseudo-terminal and WebKitWebDriver, each started and stopped the same way by
every test that drives the real application.

Usage of the test scripts: <script> <build-dir> <output-dir>
"""

import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OUT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "test-output", "shell"))

CHIP = "pelk6f346b"


def intel_hex(data):
    """Intel HEX text of `data` at address 0, 16 bytes a record."""
    lines = []
    for offset in range(0, len(data), 16):
        chunk = data[offset:offset + 16]
        record = bytes([len(chunk), offset >> 8, offset & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + f"{(-sum(record)) & 0xFF:02X}")
    return "\n".join(lines + [":00000001FF"]) + "\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display(first=90):
    for n in range(first, first + 100):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self.capabilities = {}

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as answer:
                return json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read()[:500]!r}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        answer = self.request("POST", "/session", caps)["value"]
        self.session = answer["sessionId"]
        # What the application told the driver about itself (its automation information).
        self.capabilities = answer.get("capabilities", {})

    def script(self, source, *args):
        """Runs an async script; the script calls done(value)."""
        wrapped = "const done = arguments[arguments.length - 1];\n" + source
        return self.request("POST", f"/session/{self.session}/execute/async", {"script": wrapped, "args": list(args)})["value"]

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}")
            except Exception:
                pass


def application_env(home, display, tool_dir=None, **extra):
    """The application's environment: its data below `home`, the tool simulator's runtime
    unless `tool_dir` names another."""
    # Under Xvfb the automation snapshot of a composited page comes back blank.
    return dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", DISPLAY=f":{display}",
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                XDG_RUNTIME_DIR=home, PELK_TOOL_DIR=tool_dir or os.path.join(BUILD, "sim", "runtime"), **extra)


def start_simulated_programmer(env, home, chip=CHIP):
    """A simulated programmer on a pseudo-terminal, enumerated like a real one, with `chip`
    seated. Adds its state and device-node files to `env`; answers the process and whether it
    said it was ready."""
    env["PELK_SIM_STATE"] = os.path.join(home, "sim-state.json")
    env["PELK_DEVICE_NODES"] = os.path.join(home, "nodes.json")
    subprocess.run([os.path.join(BUILD, "sim", "pelk-tool-sim"), "--state", env["PELK_SIM_STATE"], "--sim-seat", chip],
                   env=env, stdout=subprocess.DEVNULL, check=True)
    device = subprocess.Popen([os.path.join(BUILD, "sim", "pelk-device-sim"), "--state", env["PELK_SIM_STATE"],
                               "--nodes-out", env["PELK_DEVICE_NODES"]], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True, env=env)
    return device, device.stdout.readline().startswith("ready ")


def start_xvfb(display):
    """Xvfb on `display`, once its socket exists."""
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"/tmp/.X11-unix/X{display}"):
            break
        time.sleep(0.05)
    return xvfb


def start_webdriver(env):
    """WebKitWebDriver on a free port, once it answers: the process and its driver."""
    port = free_port()
    webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = Driver(port)
    for _ in range(100):
        try:
            driver.request("GET", "/status")
            break
        except Exception:
            time.sleep(0.05)
    return webdriver, driver


# The interface is mounted: its own side bar, not the window's frame that the page draws
# before its script has run.
INTERFACE_SHOWN = "!!window.__PELK_SHELL__ && !!document.querySelector('.app-shell:not(.boot-frame) .sidebar')"


def wait_for_page(driver, condition="!!window.__PELK_SHELL__", tries=100):
    """Polls `condition` in the page; a script sent while the first page still loads may fail."""
    for _ in range(tries):
        try:
            if driver.script(f"done({condition})"):
                return True
        except AssertionError:
            pass
        time.sleep(0.1)
    return False


def stop_processes(*processes):
    for process in processes:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()


# The application's store, for scripts run in its page.
STORE = "const s = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app');\n"


class StorePage:
    """What a test does in the application's page through `self.driver`: scripts against the
    store, waiting for a condition, clicks, screenshots and connecting the simulated programmer."""

    def run_in_store(self, source, *args):
        return self.driver.script(STORE + "(async () => {" + source + "})()"
                                  ".then(v => done(v), e => done({failed: String(e && e.message || e)}))", *args)

    def run_in_page(self, body, *args):
        """Runs `body` (an async function body, with PRELUDE's helpers) in the page; answers its
        value or fails the test with its error."""
        answer = self.driver.script(PRELUDE + "(async () => {" + body + "})().then("
                                    "value => done({ok: true, value: value === undefined ? null : JSON.parse(JSON.stringify(value))}),"
                                    "error => done({ok: false, error: String(error && (error.message || error.stack) || error)}))", *args)
        self.assertTrue(answer["ok"], answer.get("error"))
        return answer["value"]

    def wait_for(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.driver.script(STORE + f"done(!!({condition}))"):
                    return
            except AssertionError:
                pass
            time.sleep(0.2)
        self.fail(f"timed out waiting for {condition}")

    def click(self, selector):
        self.driver.script(f"document.querySelector({selector!r}).click(); done(1)")

    def shot(self, name):
        png = self.driver.request("GET", f"/session/{self.driver.session}/screenshot")["value"]
        with open(os.path.join(OUT, f"{name}.png"), "wb") as out:
            out.write(base64.b64decode(png))

    def connect_programmer(self):
        self.wait_for("s.logs.some(e => e.message.includes('已就绪'))")
        device = self.run_in_store("s.settings.enabledSerial = true; await s.scanDevices(); await s.connect(s.devices[0]);"
                                   "return s.connectedDevice && s.connectedDevice.id")
        self.assertIsInstance(device, str, f"no programmer connected: {device}")


# Helpers for the scripts the tests run in the page: the app store, waiting on a condition, and typing into a field.
PRELUDE = """
const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, ms = 30000) => {
  const end = Date.now() + ms;
  while (Date.now() < end) { if (await test()) return; await sleep(100); }
  throw new Error('timed out waiting for ' + test);
};
const q = (selector) => document.querySelector(selector);
const type = (selector, text) => {
  const field = q(selector);
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('blur'));
};
const choose = (selector, value) => {
  const field = q(selector);
  field.value = value;
  field.dispatchEvent(new Event('change', { bubbles: true }));
};
"""

# A page script (after PRELUDE): the simulated programmer connected over the serial transport,
# and a new task on the task page for the chip `arguments[0]`, selected.
NEW_TASK_ON_THE_SIMULATED_PROGRAMMER = """
    store.setTransportEnabled('serial', true);
    if (!store.connectedDevice) {
      await store.scanDevices();
      const serial = store.devices.find((device) => device.transport === 'serial');
      if (!serial) throw new Error('no serial programmer found');
      await store.connect(serial);
    }
    await until(() => store.connectedDevice);
    location.hash = '#/';
    await until(() => q('[data-action="new-task"]'));
    q('[data-action="new-task"]').click();
    await sleep(300);
    const chip = store.chips.find((candidate) => candidate.id === arguments[0]);
    choose('[data-testid="family-select"]', chip.family);
    await sleep(200);
    choose('[data-testid="chip-select"]', chip.id);
    await until(() => store.selectedChipId === chip.id);
"""
