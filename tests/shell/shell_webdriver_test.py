#!/usr/bin/env python3
"""Drives the real desktop application under Xvfb through WebKitWebDriver.

Starts Xvfb and WebKitWebDriver, lets the driver start pelk-programmer --automation with a
temporary XDG data folder, and checks the page interface: invoke, unknown commands, channels,
broadcast events, window operations, the window itself (size, title) and a screenshot, the
name and version the application gives the driver, a HEX
file inspected, programmed, verified and read back on the simulated programmer and chip, a
debug console run, and the help window opened from the task page's help shortcut.
Usage: shell_webdriver_test.py <build-dir> <output-dir>
"""

import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, CHIP, INTERFACE_SHOWN, OUT, application_env, free_display, intel_hex,  # noqa: E402
                             start_simulated_programmer, start_webdriver, start_xvfb, stop_processes,
                             wait_for_page)


class ShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-shell-test-")
        display = free_display()
        cls.env = application_env(cls.home, display)
        cls.device, cls.device_ready = start_simulated_programmer(cls.env, cls.home)
        cls.xvfb = start_xvfb(display)
        cls.webdriver, cls.driver = start_webdriver(cls.env)
        cls.driver.start(os.path.join(BUILD, "pelk-programmer"))
        wait_for_page(cls.driver, INTERFACE_SHOWN, tries=300)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb, cls.device)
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

    def test_automation_information_names_the_built_version(self):
        with open(os.path.join(BUILD, "CMakeCache.txt")) as handle:
            version = next(line.split("=", 1)[1].strip() for line in handle
                           if line.startswith("CMAKE_PROJECT_VERSION:"))
        self.assertEqual(self.driver.capabilities.get("browserName"), "Pelk Programmer")
        self.assertEqual(self.driver.capabilities.get("browserVersion"), version)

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
            if self.driver.script(f"done({INTERFACE_SHOWN})"):
                break
            time.sleep(0.1)
        self.assertTrue(self.driver.script(f"done({INTERFACE_SHOWN})"))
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
                # The whole manual with its contents column, in a page area as high as the window.
                layout = self.driver.script("done([innerHeight, document.querySelector('.main-content').clientHeight,"
                                            " document.querySelectorAll('.manual-toc a').length])")
                self.assertEqual(layout[1], layout[0], layout)
                self.assertEqual(layout[2], 14, layout)
                subprocess.run(["import", "-window", "root", os.path.join(OUT, "help-window-manual.png")], env=self.env, check=True)
                # It follows the main window's language.
                self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": main})
                self.driver.script("document.querySelector('.language-button').click(); done()")
                self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": added[0]})
                self.wait_for("document.querySelector('.manual-content h1')?.textContent === 'Pelk Programmer User Manual'",
                              "help window in English")
                self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": main})
                self.driver.script("document.querySelector('.language-button').click(); done()")
            finally:
                self.driver.request("POST", f"/session/{self.driver.session}/window", {"handle": main})

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
