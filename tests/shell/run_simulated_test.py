#!/usr/bin/env python3
"""The first start of scripts/run-simulated on a fresh simulation folder, under Xvfb.

Runs the script as a user would, with an empty simulation folder, and checks that the
application shows the simulated programmer connected without any setting being touched (the
programmer control of the top bar turns to the connected colour), and that the application's
data stayed inside the simulation folder. The window is looked at from the screen: under
WebDriver automation the web view keeps no local storage, so the seeded settings would not
be seen there.
Usage: run_simulated_test.py <build-dir> <output-dir>
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BUILD, OUT, free_display, start_xvfb, stop_processes  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# Start-up on a loaded machine: the device simulator, the page and the scan.
CONNECT_SECONDS = 60
# The programmer control at the left of the top bar, in window pixels (sidebar 212 px wide).
CONTROL = (212, 0, 320, 58)


def colour_counts(rgb):
    """Pixels of the connected colour (green) and of the disconnected one (red)."""
    green = red = 0
    for i in range(0, len(rgb) - 2, 3):
        r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
        if g - r > 50 and g - b > 15:
            green += 1
        elif r - g > 70 and r - b > 50:
            red += 1
    return green, red


class RunSimulatedTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-run-simulated-")
        cls.sim_home = os.path.join(cls.home, "sim")
        display = free_display(first=190)
        # The user's own data folder: nothing may appear in it.
        cls.user_data = os.path.join(cls.home, "user-data")
        cls.env = dict(os.environ, DISPLAY=f":{display}", XDG_DATA_HOME=cls.user_data, XDG_RUNTIME_DIR=cls.home,
                       PELK_SIM_HOME=cls.sim_home)
        cls.xvfb = start_xvfb(display)
        cls.log = open(os.path.join(OUT, "run-simulated.log"), "w")
        cls.app = subprocess.Popen([os.path.join(ROOT, "scripts", "run-simulated"), BUILD], env=cls.env,
                                   stdout=cls.log, stderr=subprocess.STDOUT, start_new_session=True)

    @classmethod
    def tearDownClass(cls):
        try:
            os.killpg(cls.app.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        stop_processes(cls.xvfb)
        try:
            cls.app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(cls.app.pid, signal.SIGKILL)
        cls.log.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def window_origin(self):
        info = subprocess.run(["xwininfo", "-name", "Pelk Programmer"], env=self.env, capture_output=True, text=True)
        if info.returncode != 0:
            return None
        values = dict(line.strip().split(":", 1) for line in info.stdout.splitlines() if ":" in line)
        return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])

    def control_colours(self, origin):
        x, y, width, height = CONTROL
        shot = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{origin[0] + x}+{origin[1] + y}",
                               "+repage", "-depth", "8", "rgb:-"], env=self.env, capture_output=True)
        return colour_counts(shot.stdout) if shot.returncode == 0 else (0, 0)

    def test_fresh_start_shows_the_simulated_programmer_connected(self):
        deadline = time.monotonic() + CONNECT_SECONDS
        counts = (0, 0)
        while time.monotonic() < deadline and self.app.poll() is None:
            origin = self.window_origin()
            if origin:
                counts = self.control_colours(origin)
                if counts[0] > 40 and counts[1] == 0:
                    break
            time.sleep(0.5)
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "run-simulated.png")], env=self.env, check=False)
        self.assertIsNone(self.app.poll(), "the application ended")
        self.assertGreater(counts[0], 40, f"no connected colour in the programmer control (green, red: {counts})")
        self.assertEqual(counts[1], 0, f"the programmer control still shows disconnected (green, red: {counts})")
        self.assertTrue(os.path.isdir(os.path.join(self.sim_home, "data")))
        self.assertFalse(os.path.exists(self.user_data), os.listdir(self.home))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
