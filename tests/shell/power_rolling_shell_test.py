#!/usr/bin/env python3
"""The rolling-code and power pages of the real desktop application under Xvfb.

Through WebKitWebDriver, the real back end, the device simulator and the tool simulator: a
rolling-code profile saved on the rolling-code page is written by the next programming run
(the simulated chip holds its first value), and a calibration run on the power page gives seven
samples and is applied (skipped while the back end offers no sampling command).
Usage: power_rolling_shell_test.py <build-dir> <output-dir>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, CHIP, INTERFACE_SHOWN, NEW_TASK_ON_THE_SIMULATED_PROGRAMMER, OUT,  # noqa: E402
                             StorePage, application_env, free_display, intel_hex, start_simulated_programmer, start_webdriver,
                             start_xvfb, stop_processes, wait_for_page)


class PowerRollingShellTest(StorePage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-power-rolling-shell-")
        cls.display = free_display()
        cls.env = application_env(cls.home, cls.display)
        cls.device, cls.device_ready = start_simulated_programmer(cls.env, cls.home, CHIP)
        cls.xvfb = start_xvfb(cls.display)
        cls.webdriver, cls.driver = start_webdriver(cls.env)
        cls.driver.start(os.path.join(BUILD, "pelk-programmer"))
        wait_for_page(cls.driver, INTERFACE_SHOWN, tries=300)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb, cls.device)
        shutil.rmtree(cls.home, ignore_errors=True)

    def screenshot(self, name):
        subprocess.run(["import", "-display", f":{self.display}", "-window", "root", os.path.join(OUT, f"{name}.png")],
                       env=self.env, check=False)

    def connect_with_new_task(self):
        """The simulated programmer connected and a new task for the simulated chip, with a HEX file loaded."""
        return self.run_in_page(NEW_TASK_ON_THE_SIMULATED_PROGRAMMER + """
          const hex = new TextEncoder().encode(arguments[1]);
          const file = { name: 'app.hex', lastModified: 0, arrayBuffer: async () => hex.buffer };
          store.applyFirmwareInspection(await store.inspectFirmwareFile(file, 'flash'));
          await store.persistCurrentTask();
          return store.connectedDevice.transport;
        """, CHIP, intel_hex(bytes((i * 7 + 3) & 0xFF for i in range(64))))

    def test_a_profile_saved_on_the_rolling_code_page_is_written_by_the_next_run(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        self.assertEqual(self.connect_with_new_task(), "serial")
        saved = self.run_in_page("""
          await store.setRollingCodeEnabled(true);
          location.hash = '#/rolling-code';
          await until(() => q('.rolling-page [data-field="startValue"]'));
          type('[data-field="start-address"]', '200');
          type('[data-field="startValue"]', '4660');
          await until(() => document.querySelectorAll('.rolling-page .preview-value').length === 5
            && q('.rolling-page .value-display').innerText === '0x00001234');
          q('[data-action="save-rolling"]').click();
          await until(() => q('[data-testid="saved"]'));
          return { target: q('[data-testid="target"]').innerText, profile: store.rollingCodeProfile };
        """)
        self.screenshot("power-rolling-01-profile-saved")
        self.assertEqual(saved["target"], "FLASH · 0x200 - 0x203")
        self.assertEqual((saved["profile"]["startValue"], saved["profile"]["startAddress"]), ("4660", 0x200))

        run = self.run_in_page("""
          location.hash = '#/';
          await until(() => q('.task-page'));
          if (!(await store.connectTarget())) throw new Error('the target was not identified');
          // As the program button: once the quick read has ended and the firmware is checked.
          await until(() => store.canProgram);
          const programmed = await store.runProgram();
          if (!(await store.readTarget(true))) throw new Error('the chip was not read back');
          const bytes = Uint8Array.from(atob(store.targetSnapshot.regions.flash.data), (c) => c.charCodeAt(0));
          return { programmed, used: store.rollingCodeProfile.usedCount,
                   written: [...bytes.slice(0x200, 0x204)].map((b) => b.toString(16).padStart(2, '0')).join(' '),
                   log: store.logs.slice(-8).map((entry) => entry.message) };
        """)
        log = run.pop("log")
        self.assertEqual(run, {"programmed": True, "used": "1", "written": "34 12 00 00"}, log)

    def test_a_calibration_run_on_the_power_page_gives_seven_rows_and_is_applied(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        self.connect_with_new_task()
        started = self.run_in_page("""
          store.settings.debugFeatureEnabled = true;
          location.hash = '#/power';
          await until(() => q('[data-action="start-calibration"]:not([disabled])'));
          q('[data-action="start-calibration"]').click();
          await until(() => q('[data-action="confirm-calibration"]'));
          q('[data-action="confirm-calibration"]').click();
          await until(() => store.voltageCalibrationBusy);
          await until(() => !store.voltageCalibrationBusy, 120000);
          return { rows: document.querySelectorAll('.sample-row').length, error: store.voltageCalibrationError };
        """)
        if "calibrate_target_voltage not found" in started["error"]:
            self.skipTest("the back end offers no calibrate_target_voltage yet")
        self.assertEqual(started, {"rows": 7, "error": ""})
        applied = self.run_in_page("""
          q('[data-action="apply-calibration"]').click();
          await until(() => q('[data-testid="fit-state"].applied'));
          const rows = document.querySelectorAll('.sample-row').length;
          q('[data-action="reset-calibration"]').click();
          await until(() => store.voltageCalibration === null);
          return rows;
        """)
        self.screenshot("power-rolling-02-calibration-applied")
        self.assertEqual(applied, 7)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
