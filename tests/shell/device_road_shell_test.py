#!/usr/bin/env python3
"""The desktop application when the world around a device operation changes, under Xvfb
through WebKitWebDriver, with the real back end, the tool simulator (slowed down) and the
device simulator on a pseudo-terminal:

- the main window closed during a read asks first; "cancel and close" stops the read, ends the
  application with no tool left behind, and the next start may edit tasks (nothing of the
  first instance holds the task lock or the programmer);
- a request to end the process from outside during a read ends it and its tool;
- a scan after the programmer was unplugged (the device simulator stopped) shows it
  disconnected in the top bar;
- a programmer unplugged while connected and idle is shown disconnected without any scan,
  and once it is plugged in again (a new simulator on a new port) the next scan connects it,
  in both languages.
Usage: device_road_shell_test.py <build-dir> <output-dir>
"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, INTERFACE_SHOWN, OUT, StorePage, application_env, free_display,  # noqa: E402
                             start_simulated_programmer, start_webdriver, start_xvfb, stop_processes, wait_for_page)

APPLICATION = os.path.join(BUILD, "pelk-programmer")


def pids_of_program(program, home):
    """The processes running `program` with their data below `home`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                argv0 = cmdline.read().split(b"\0")[0].decode(errors="replace")
            with open(f"/proc/{entry}/environ", "rb") as environ:
                data_home = [v for v in environ.read().split(b"\0") if v.startswith(b"XDG_DATA_HOME=")]
        except OSError:
            continue
        if os.path.realpath(argv0) == os.path.realpath(program) and data_home and home.encode() in data_home[0]:
            found.append(int(entry))
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open(f"/proc/{pid}/stat") as stat:  # a zombie has ended
        return stat.read().split(") ")[-1][0] != "Z"


class DeviceRoadShellTest(StorePage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-device-road-")
        display = free_display()
        cls.argv_log = os.path.join(cls.home, "argv.jsonl")
        # Every progress step of the tool takes a while, so a read lasts long enough to close on.
        cls.env = application_env(cls.home, display, PELK_SIM_KNOBS=json.dumps({"stepDelayMs": 150}),
                                  PELK_SIM_ARGV_LOG=cls.argv_log)
        cls.device, cls.device_ready = start_simulated_programmer(cls.env, cls.home)
        cls.xvfb = start_xvfb(display)
        cls.webdriver, cls.driver = start_webdriver(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb, cls.device)
        shutil.rmtree(cls.home, ignore_errors=True)

    def start_application(self):
        self.driver.start(APPLICATION)
        self.assertTrue(wait_for_page(self.driver, INTERFACE_SHOWN))

    def tool_pids(self):
        if not os.path.exists(self.argv_log):
            return []
        with open(self.argv_log) as log:
            return [json.loads(line)["pid"] for line in log if line.strip()]

    def test_a_closing_during_a_read_asks_then_cancels_and_ends_everything(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        application = self.start_slow_read()

        self.click(".window-close")
        self.wait_for("document.querySelector('[data-action=\"cancel-and-close\"]')", 10)
        self.shot("device-road-01-close-question")
        self.assertTrue(self.run_in_store("return s.operationRunning"), "asking did not stop the read")
        self.assertTrue(alive(application), "the window closed without asking")

        self.click('[data-action="cancel-and-close"]')
        self.wait_until_gone(application)
        self.driver.stop()

        # The next start is the editor, and it may connect the programmer at once.
        self.start_application()
        self.wait_for("s.logs.some(e => e.message.includes('已就绪'))")
        self.assertFalse(self.run_in_store("return s.taskReadOnly"), "the next start is read-only")
        self.connect_programmer()
        self.driver.stop()

    def start_slow_read(self):
        self.start_application()
        self.connect_programmer()
        connected = self.run_in_store("s.selectChip('pelk6f346b'); return await s.connectTarget()")
        self.assertTrue(connected, f"the target did not connect: {connected}")
        self.wait_for("!document.querySelector('[data-action=\"read-all\"]').disabled")
        self.click('[data-action="read-all"]')
        self.wait_for("s.operationRunning && s.progress.stage === 'read'")
        [application] = pids_of_program(APPLICATION, self.home)
        return application

    def wait_until_gone(self, pid, seconds=20):
        deadline = time.monotonic() + seconds
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(pid), "the application outlived its window")
        self.assertTrue(self.tool_pids(), "no tool ran")
        self.assertEqual([tool for tool in self.tool_pids() if alive(tool)], [], "a tool outlived the application")

    def test_b_a_termination_request_during_a_read_ends_the_application_and_its_tool(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        application = self.start_slow_read()
        os.kill(application, signal.SIGTERM)
        self.wait_until_gone(application)
        self.driver.stop()

    def test_c_a_scan_after_the_programmer_was_unplugged_shows_it_disconnected(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        self.start_application()
        self.connect_programmer()
        self.wait_for("document.querySelector('.topbar.programmer-connected')")
        stop_processes(self.device)
        self.run_in_store("await s.scanDevices()")
        self.wait_for("!s.connectedDevice && document.querySelector('.topbar.programmer-disconnected')", 10)
        self.shot("device-road-02-unplugged")
        self.assertTrue(self.run_in_store("return s.logs.some(e => e.message.includes('已不在设备列表中'))"))
        self.driver.stop()

    def test_d_a_programmer_unplugged_while_idle_is_shown_disconnected_and_connects_at_its_return(self):
        device, ready = start_simulated_programmer(self.env, self.home)
        self.assertTrue(ready, "the device simulator did not start")
        self.start_application()
        self.connect_programmer()
        self.wait_for("document.querySelector('.topbar.programmer-connected')")
        self.shot("device-road-03-connected")
        stop_processes(device)
        # No scan and no call from the page: the back end notices and tells the page.
        self.wait_for("!s.connectedDevice && document.querySelector('.topbar.programmer-disconnected')", 15)
        self.shot("device-road-04-unplugged-while-idle-zh")
        self.assertTrue(self.run_in_store("return s.logs.some(e => e.message.includes('已断开或被拔出'))"))
        self.run_in_store("s.locale = 'en'")
        self.shot("device-road-05-unplugged-while-idle-en")

        device, ready = start_simulated_programmer(self.env, self.home)
        self.assertTrue(ready, "the device simulator did not start again")
        self.run_in_store("await s.scanDevices()")
        self.wait_for("s.connectedDevice && document.querySelector('.topbar.programmer-connected')", 15)
        self.shot("device-road-06-back-en")
        self.run_in_store("s.locale = 'zh'")
        self.shot("device-road-07-back-zh")
        self.driver.stop()
        stop_processes(device)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
