#!/usr/bin/env python3
"""The first start of scripts/run-simulated on a fresh simulation folder, under Xvfb.

Runs the script as a user would (through WebKitWebDriver, which starts it and watches the
application it launches) with an empty simulation folder, and checks that the application
shows the simulated programmer connected without any setting being touched, and that the
application's data stayed inside the simulation folder.
Usage: run_simulated_test.py <build-dir> <output-dir>
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
OUT = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(BUILD, "test-output", "shell"))
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Start-up on a loaded machine: the seeding start, the device simulator and the scan.
CONNECT_SECONDS = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    for n in range(190, 290):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display")


class RunSimulatedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-run-simulated-")
        cls.sim_home = os.path.join(cls.home, "sim")
        display = free_display()
        # The user's own folders: nothing may appear in them.
        cls.user_data = os.path.join(cls.home, "user-data")
        cls.env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", DISPLAY=f":{display}",
                       XDG_DATA_HOME=cls.user_data,
                       XDG_RUNTIME_DIR=cls.home, PELK_SIM_HOME=cls.sim_home)
        cls.xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                break
            time.sleep(0.05)
        port = free_port()
        cls.base = f"http://127.0.0.1:{port}"
        cls.webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=cls.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                cls.request("GET", "/status")
                break
            except Exception:
                time.sleep(0.05)
        script = os.path.join(ROOT, "scripts", "run-simulated")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": script, "args": [BUILD, "--automation"]}}}}
        cls.session = cls.request("POST", "/session", caps)["value"]["sessionId"]

    @classmethod
    def tearDownClass(cls):
        try:
            cls.request("DELETE", f"/session/{cls.session}")
        except Exception:
            pass
        for process in (cls.webdriver, cls.xvfb):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def request(cls, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(cls.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as answer:
                return json.loads(answer.read() or b"{}")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path}: {error.code} {error.read()[:500]!r}")

    def script(self, source):
        return self.request("POST", f"/session/{self.session}/execute/sync", {"script": source, "args": []})["value"]

    def wait_for(self, source, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = self.script(source)
            if value:
                return value
            time.sleep(0.2)
        return self.script(source)

    def test_fresh_start_shows_the_simulated_programmer_connected(self):
        connected = self.wait_for("return !!document.querySelector('.topbar.programmer-connected')", CONNECT_SECONDS)
        state = self.script("""
            const trigger = document.querySelector('.device-trigger');
            return {state: trigger && trigger.dataset.state, text: trigger && trigger.textContent,
                    settings: localStorage.getItem('corvane-connection-settings')}""")
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "run-simulated.png")], env=self.env, check=False)
        self.assertTrue(connected, state)
        self.assertEqual(state["state"], "connected", state)
        self.assertIn("COM", state["text"])
        self.assertTrue(json.loads(state["settings"])["enabledSerial"], state)

    def test_application_data_stays_in_the_simulation_folder(self):
        self.wait_for("return document.readyState === 'complete'", CONNECT_SECONDS)
        self.assertTrue(os.path.isdir(os.path.join(self.sim_home, "data")))
        self.assertFalse(os.path.exists(self.user_data), os.listdir(self.home))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
