#!/usr/bin/env python3
"""Drives the real desktop application under Xvfb through WebKitWebDriver.

Starts Xvfb and WebKitWebDriver, lets the driver start pelk-programmer --automation with a
temporary XDG data folder, and checks the page interface: invoke, unknown commands, channels,
broadcast events, window operations, the window itself (size, title) and a screenshot, a HEX
file inspected, programmed, verified and read back on the simulated programmer and chip, a
debug console run, and the help window opened from the task page's help shortcut.
Usage: shell_webdriver_test.py <build-dir> <output-dir>
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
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


def free_display():
    for n in range(90, 190):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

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
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]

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


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-shell-test-")
        display = free_display()
        # Under Xvfb the automation snapshot of a composited page comes back blank.
        cls.env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", DISPLAY=f":{display}", XDG_DATA_HOME=os.path.join(cls.home, "data"),
                       XDG_CACHE_HOME=os.path.join(cls.home, "cache"), XDG_RUNTIME_DIR=cls.home,
                       PELK_TOOL_DIR=os.path.join(BUILD, "sim", "runtime"))
        # A simulated programmer on a pseudo-terminal, enumerated like a real one.
        cls.env["PELK_SIM_STATE"] = os.path.join(cls.home, "sim-state.json")
        cls.env["PELK_DEVICE_NODES"] = os.path.join(cls.home, "nodes.json")
        subprocess.run([os.path.join(BUILD, "sim", "pelk-tool-sim"), "--state", cls.env["PELK_SIM_STATE"], "--sim-seat",
                        CHIP], env=cls.env, stdout=subprocess.DEVNULL, check=True)
        cls.device = subprocess.Popen([os.path.join(BUILD, "sim", "pelk-device-sim"), "--state", cls.env["PELK_SIM_STATE"],
                                       "--nodes-out", cls.env["PELK_DEVICE_NODES"]], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True, env=cls.env)
        cls.device_ready = cls.device.stdout.readline().startswith("ready ")
        cls.xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.05)
        port = free_port()
        cls.webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.driver = Driver(port)
        for _ in range(100):
            try:
                cls.driver.request("GET", "/status")
                break
            except Exception:
                time.sleep(0.05)
        cls.driver.start(os.path.join(BUILD, "pelk-programmer"))
        # Wait for the page interface.
        for _ in range(100):
            if cls.driver.script("done(!!window.__PELK_SHELL__)"):
                break
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        for process in (cls.webdriver, cls.xvfb, cls.device):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(cls.home, ignore_errors=True)

    def invoke(self, cmd, args=None):
        return self.driver.script(
            "window.__PELK_SHELL__.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: true, value: v}), e => done({ok: false, error: e}))", cmd, args or {})

    def test_page_drives_the_simulated_programmer_through_the_back_end(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        listed = self.invoke("enumerate_programmers")
        self.assertTrue(listed["ok"], listed)
        serial = [device for device in listed["value"] if device["transport"] == "serial"]
        self.assertEqual(len(serial), 1, listed)
        connected = self.invoke("connect_programmer", {"deviceId": serial[0]["id"]})
        self.assertTrue(connected["ok"], connected)
        self.assertEqual(connected["value"]["state"], "connected")
        self.assertEqual(connected["value"]["firmwareVersion"], "1.2.3")
        self.assertEqual(self.invoke("disconnect_programmer", {"deviceId": serial[0]["id"]}), {"ok": True, "value": None})

    def operation(self, cmd, request):
        """A device command with its progress channel: the answer and the progress records."""
        return self.driver.script("""
            const shell = window.__PELK_SHELL__;
            const records = [];
            const channel = shell.channel(record => records.push(record));
            shell.invoke(arguments[0], {request: arguments[1], onEvent: channel}).then(
              v => setTimeout(() => done({ok: true, value: v, records}), 100),
              e => done({ok: false, error: e, records}));
        """, cmd, request)

    def test_page_programs_verifies_and_reads_back_a_hex_file_through_the_back_end(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        serial = [d for d in self.invoke("enumerate_programmers")["value"] if d["transport"] == "serial"]
        self.assertEqual(len(serial), 1)
        device_id = serial[0]["id"]
        self.assertTrue(self.invoke("connect_programmer", {"deviceId": device_id})["ok"])
        image = bytes((i * 7 + 3) & 0xFF for i in range(96))
        inspected = self.invoke("inspect_firmware", {"request": {
            "sourceId": "shell-test", "chipId": CHIP, "name": "app.hex", "format": "HEX", "modifiedAt": 0,
            "assignment": "flash", "data": base64.b64encode(intel_hex(image).encode()).decode()}})
        self.assertTrue(inspected["ok"], inspected)
        action = {"deviceId": device_id, "chipId": CHIP, "protocol": "ISP", "regions": inspected["value"]["regions"],
                  "eraseBeforeWrite": True, "verifyAfterWrite": True}

        programmed = self.operation("program_target", action)
        self.assertTrue(programmed["ok"], programmed)
        self.assertEqual(programmed["value"], {})
        self.assertEqual(programmed["records"][-1]["stage"], "done", programmed["records"])
        verified = self.operation("verify_target", action)
        self.assertEqual((verified["ok"], verified["value"]), (True, None), verified)
        read = self.operation("read_target", {"deviceId": device_id, "chipId": CHIP, "protocol": "ISP",
                                              "regions": ["flash"]})
        self.assertTrue(read["ok"], read)
        flash = read["value"]["regions"]["flash"]
        self.assertEqual(base64.b64decode(flash["data"])[:len(image)], image)
        self.assertTrue(self.invoke("disconnect_programmer", {"deviceId": device_id})["ok"])

    def test_commands_resolve_and_reject_with_bare_text(self):
        self.assertEqual(self.invoke("transport_status"), {"ok": True, "value": "real-linux"})
        self.assertEqual(self.invoke("no_such_command"), {"ok": False, "error": "Command no_such_command not found"})
        self.assertEqual(self.invoke("set_avrdude_verbosity", {"level": 9}),
                         {"ok": False, "error": "AVRDUDE 详细级别必须在 0 到 4 之间"})

    def test_device_catalog_when_present(self):
        answer = self.invoke("get_device_catalog")
        if not answer["ok"] and "not found" in answer["error"]:
            self.skipTest("catalog commands not built")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(len(answer["value"]["devices"]), 62)

    def test_channel_delivers_messages_in_order(self):
        result = self.driver.script("""
            const got = [];
            const channel = window.__PELK_SHELL__.channel(m => got.push(m.n));
            window.__PELK_SHELL__.invoke('__test_channel_burst', {count: 100, onEvent: channel})
              .then(n => setTimeout(() => done({n, got}), 200), e => done({error: e}));
        """)
        self.assertEqual(result.get("n"), 100, result)
        self.assertEqual(result["got"], list(range(100)))

    def test_refused_shell_operation_changes_nothing(self):
        result = self.driver.script("""
            const shell = window.__PELK_SHELL__;
            const original = shell.__resolve;
            shell.__resolve = (id, ok, value) => {
              if (id !== 999999) return original(id, ok, value);
              shell.__resolve = original;
              done({ok, value});
            };
            window.webkit.messageHandlers.pelk.postMessage(JSON.stringify(
              {kind: 'shell', id: 999999, name: 'window:set-title', args: {title: 'changed'}}));
        """)
        self.assertFalse(result["ok"])
        self.assertIn("window:set-title", result["value"])
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
        self.assertNotIn('"changed"', tree)

    def test_broadcast_reaches_listener(self):
        result = self.driver.script("""
            const shell = window.__PELK_SHELL__;
            shell.listen('avrdude-output', payload => { unlisten(); done(payload); }).then(u => {
              window.unlisten = u;
              shell.invoke('__test_broadcast', {line: 'Reading | 100%\\r\\n'});
            });
        """)
        self.assertEqual(result, {"operation": "test", "stream": "stdout", "line": "Reading | 100%"})

    def test_file_drop_delivers_full_paths(self):
        path = os.path.join(self.home, "firmware.hex")
        with open(path, "w") as handle:
            handle.write(":00000001FF\n")
        result = self.driver.script("""
            const shell = window.__PELK_SHELL__;
            shell.listen('drag-drop', payload => done(payload)).then(() =>
              shell.invoke('__test_simulate_drop', {paths: [arguments[0]], x: 10, y: 20}));
        """, path)
        self.assertEqual(result["paths"], [path])
        self.assertEqual(result["position"], {"x": 10, "y": 20})

    # Named to run first, before any other window opens.
    def test_0_window_is_undecorated_main_window_with_title_and_screenshot(self):
        info = subprocess.run(["xwininfo", "-name", "Pelk Programmer"], env=self.env, capture_output=True,
                              text=True).stdout
        self.assertIn("Width: 1360", info)
        self.assertIn("Height: 840", info)
        x = next(int(line.split(":")[1]) for line in info.splitlines() if "Absolute upper-left X" in line)
        y = next(int(line.split(":")[1]) for line in info.splitlines() if "Absolute upper-left Y" in line)
        for _ in range(100):  # the front end has booted and drawn its frame
            if self.driver.script("done(!!document.querySelector('.app-shell .sidebar'))"):
                break
            time.sleep(0.1)
        self.assertTrue(self.driver.script("done(!!document.querySelector('.app-shell .sidebar'))"))
        time.sleep(0.5)
        # The web view draws through the compositor, so the picture is taken from the screen.
        subprocess.run(["import", "-window", "root", "-crop", f"1360x840+{x}+{y}", "+repage",
                        os.path.join(OUT, "main-window.png")], env=self.env, check=True)

    def wait_for(self, script, what, attempts=150):
        """Polls a page expression until it is truthy; answers its last value."""
        value = None
        for _ in range(attempts):
            value = self.driver.script(f"done({script})")
            if value:
                return value
            time.sleep(0.1)
        self.fail(f"{what}: {value!r}")

    def test_debug_console_runs_a_signature_read_with_its_lines_streamed(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        serial = [d for d in self.invoke("enumerate_programmers")["value"] if d["transport"] == "serial"]
        self.assertEqual(len(serial), 1)
        self.driver.script("localStorage.setItem('corvane-debug-feature-enabled', 'true'); location.hash = '#/debug/avrdude'; done()")
        self.wait_for("!!document.querySelector('.avrdude-debug-page [data-field=\"port\"]')", "debug page")
        self.driver.script("""
            const set = (field, value) => {
              const input = document.querySelector(`[data-field="${field}"]`);
              input.value = value;
              input.dispatchEvent(new Event('input', {bubbles: true}));
            };
            set('part', 'atmega328pb');
            set('port', arguments[0]);
            done();
        """, serial[0].get("port") or serial[0]["id"])
        # The back end's own command line, with the bundled configuration's full path.
        line = self.wait_for("document.querySelector('.debug-command')?.textContent.includes('-U signature:r:-:h')"
                             " && document.querySelector('.debug-command').textContent", "preview")
        self.assertIn("avrdude.conf", line)
        self.assertIn("-p atmega328pb", line)
        self.driver.script("document.querySelector('[data-action=\"run\"]').click(); done()")
        status = self.wait_for("(t => /^退出码 /.test(t) && t)(document.querySelector('[data-testid=\"console-status\"]').textContent.trim())",
                               "run status", attempts=300)
        self.assertTrue(status.startswith("退出码 0 · "), status)
        lines = self.driver.script("done([...document.querySelectorAll('.console-line')].map(row => row.textContent))")
        self.assertTrue(any("0x1e9516" in text for text in lines), lines)
        self.assertTrue(any("STDERR" in text for text in lines), lines)
        history = self.driver.script("done(JSON.parse(localStorage.getItem('corvane-avrdude-debug-history-v1')).items[0])")
        self.assertEqual((history["exitCode"], history["cancelled"]), (0, False), history)
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "debug-console.png")], env=self.env, check=True)
        self.driver.script("location.hash = '#/'; done()")

    def test_help_window_opens_on_the_shortcut_chapter_once_and_is_focused_later(self):
        self.driver.script("location.hash = '#/'; done()")
        self.wait_for("!!document.querySelector('.task-page .help-shortcut')", "task page")
        self.driver.script("document.querySelector('.help-shortcut[href=\"#/help#target-and-firmware\"]').click(); done()")
        self.wait_for("document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#target-and-firmware'",
                      "chapter of the shortcut")
        self.assertEqual(self.driver.script("done(location.hash)"), "#/help#target-and-firmware")
        handles_before = self.driver.request("GET", f"/session/{self.driver.session}/window/handles")["value"]
        self.driver.script("document.querySelector('.help-open-window').click(); done()")
        title = "Pelk Programmer 使用手册"
        for _ in range(100):
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
            if f'"{title}"' in tree:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        self.driver.script("document.querySelector('.help-open-window').click(); done()")
        time.sleep(0.5)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True).stdout
        self.assertEqual(tree.count(f'"{title}"'), 1, tree)
        self.assertTrue(self.driver.script("window.__PELK_SHELL__.windows.focus('help-manual').then(done)"))
        time.sleep(2)
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "help-window.png")], env=self.env, check=True)
        # The help window itself, when the driver offers it: the manual alone, on the same chapter.
        handles = self.driver.request("GET", f"/session/{self.driver.session}/window/handles")["value"]
        added = [handle for handle in handles if handle not in handles_before]
        if added:
            main = self.driver.request("GET", f"/session/{self.driver.session}/window")["value"]
            self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": added[0]})
            try:
                self.wait_for("document.querySelector('.manual-toc a.active')?.getAttribute('href') === '#target-and-firmware'"
                              " && !!document.querySelector('.manual-standalone-window')"
                              " && (top => top >= 0 && top <= 130)(document.getElementById('target-and-firmware')"
                              ".getBoundingClientRect().top - document.querySelector('.main-content').getBoundingClientRect().top)",
                              "help window on the chapter")
            finally:
                self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": main})

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
