#!/usr/bin/env python3
"""Closing the desktop application "when it ends" during a program run keeps every count.

Ten times on one data directory, under Xvfb through WebKitWebDriver, with the real back end,
the device simulator on a pseudo-terminal and the tool simulator slowed down for the run: the
application starts, programs the simulated chip online with the task's rolling code, the window's
close is pressed during the run and "close when it ends" chosen; once the process has ended, the
task's program counter in program-tasks.json equals the rolling-code count in rolling-code.json,
and the next start shows the same count. The first start also saves screenshots of the close
question during and after a run, in Chinese and in English.
Usage: close_when_done_shell_test.py <build-dir> <output-dir>
"""

import fcntl
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, CHIP, INTERFACE_SHOWN, NEW_TASK_ON_THE_SIMULATED_PROGRAMMER, OUT,  # noqa: E402
                             StorePage, application_env, free_display, intel_hex, start_simulated_programmer,
                             start_webdriver, start_xvfb, stop_processes, wait_for_page)
from device_road_shell_test import APPLICATION, alive, pids_of_program  # noqa: E402

RUNS = 10
# Slow answers for the program run only, so that it lasts long enough to close the window on.
SLOW_RUN = {"stepDelayMs": 400, "progressSteps": 3}


class CloseWhenDoneShellTest(StorePage, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-close-when-done-")
        cls.env = application_env(cls.home, free_display())
        cls.data_dir = os.path.join(cls.home, "data", "com.kestrune.programmer")
        cls.device, cls.device_ready = start_simulated_programmer(cls.env, cls.home, CHIP)
        cls.xvfb = start_xvfb(int(cls.env["DISPLAY"][1:]))
        cls.webdriver, cls.driver = start_webdriver(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb, cls.device)
        shutil.rmtree(cls.home, ignore_errors=True)

    def set_tool_knobs(self, knobs):
        """Sets the tool simulator's knobs in the shared state file, locked as the simulators lock it."""
        state_path = self.env["PELK_SIM_STATE"]
        with open(state_path + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with open(state_path) as state_file:
                state = json.load(state_file)
            state["knobs"] = {**{k: v for k, v in state.get("knobs", {}).items() if k not in SLOW_RUN}, **knobs}
            with open(state_path + ".tmp", "w") as out:
                json.dump(state, out)
            os.replace(state_path + ".tmp", state_path)

    def counts_on_disk(self):
        """The task's completed count and the rolling-code profile's used count, as stored."""
        with open(os.path.join(self.data_dir, "program-tasks.json")) as tasks_file:
            [task] = [task for task in json.load(tasks_file)["tasks"] if task["id"] == self.task_id]
        with open(os.path.join(self.data_dir, "rolling-code.json")) as rolling_file:
            profiles = json.load(rolling_file)["profiles"]
        # The task keeps a copy of its profile; its id names the stored one.
        profile_id = (task.get("rollingCodeProfile") or {}).get("id", self.task_id)
        self.assertIn(profile_id, profiles, f"no stored profile {profile_id} for task {self.task_id}: "
                      f"stored {sorted(profiles)}, task {json.dumps(task)[:2000]}")
        return int(task["programCounter"]["completed"]), int(profiles[profile_id]["usedCount"])

    def start_ready_to_program(self, first):
        """Starts the application with the programmer connected, the task selected and the target
        identified; the first start makes the task with its firmware and rolling code."""
        self.driver.start(APPLICATION)
        # A start with the programmer, the task and the target's identification takes a while under load.
        self.driver.request("POST", f"/session/{self.driver.session}/timeouts", {"script": 120000})
        self.assertTrue(wait_for_page(self.driver, INTERFACE_SHOWN, tries=300))
        self.wait_for("s.logs.some(e => e.message.includes('已就绪'))")
        if first:
            type(self).task_id = self.run_in_page(NEW_TASK_ON_THE_SIMULATED_PROGRAMMER + """
              const hex = new TextEncoder().encode(arguments[1]);
              const file = { name: 'app.hex', lastModified: 0, arrayBuffer: async () => hex.buffer };
              store.applyFirmwareInspection(await store.inspectFirmwareFile(file, 'flash'));
              await store.persistCurrentTask();
              await store.saveRollingCodeProfile({ ...store.rollingCodeDraft(), enabled: true, startAddress: 0x200 });
              return store.selectedTaskId;
            """, CHIP, intel_hex(bytes((i * 7 + 3) & 0xFF for i in range(64))))
        shown = self.run_in_page("""
          store.setTransportEnabled('serial', true);
          if (!store.connectedDevice) {
            await store.scanDevices();
            await store.connect(store.devices.find((device) => device.transport === 'serial'));
          }
          await until(() => store.tasks.some((task) => task.id === arguments[0]));
          if (store.selectedTaskId !== arguments[0]) store.selectTask(arguments[0]);
          location.hash = '#/';
          await until(() => q('.task-page'));
          if (!(await store.connectTarget())) throw new Error('the target was not identified');
          await until(() => store.canProgram, 60000).catch(() => {
            throw new Error('cannot program: ' + JSON.stringify(store.logs.slice(-6).map((entry) => entry.message)));
          });
          return { completed: store.programCounter.completed, used: Number(store.rollingCodeProfile.usedCount) };
        """, self.task_id)
        return shown["completed"], shown["used"]

    def close_during_a_run(self, before_choosing=None, choice="close-when-done"):
        """Starts a program run, presses the window's close during it and chooses (by default)
        "close when it ends"; answers the application's process id."""
        [application] = pids_of_program(APPLICATION, self.home)
        self.set_tool_knobs(SLOW_RUN)
        self.run_in_page("store.runProgram(); await until(() => store.operationRunning && store.progress.stage === 'write')")
        self.click(".window-close")
        self.wait_for("document.querySelector('[data-action=close-when-done]')", 10)
        self.assertTrue(alive(application), "the window closed during the run without asking")
        if before_choosing:
            before_choosing()
        self.click(f'[data-action="{choice}"]')
        return application

    def wait_until_gone(self, pid, seconds=60):
        deadline = time.monotonic() + seconds
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(alive(pid), "the application outlived its window")
        self.driver.stop()
        self.set_tool_knobs({})

    def language(self, locale):
        self.run_in_page("if (store.locale !== arguments[0]) q('.language-button').click();"
                         "await until(() => store.locale === arguments[0])", locale)

    def shots_of_the_question(self):
        """The question during the run and after its end, in both languages."""
        for locale in ("zh", "en"):
            self.language(locale)
            self.shot(f"close-when-done-01-during-run-{locale}")
        self.run_in_page("await until(() => !store.operationRunning, 60000);"
                         "await until(() => q('[data-action=close-now]'), 10000);")
        self.shot("close-when-done-02-after-run-en")
        self.language("zh")
        self.shot("close-when-done-02-after-run-zh")

    def test_closing_when_the_run_ends_keeps_the_count_ten_times(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        # The question while a run goes on and after it has ended, in both languages; then "close now".
        self.start_ready_to_program(first=True)
        application = self.close_during_a_run(self.shots_of_the_question, "close-now")
        self.wait_until_gone(application)
        self.assertEqual(self.counts_on_disk(), (1, 1), "after closing now once the run had ended")

        mismatches = []
        for run in range(RUNS):
            before = self.start_ready_to_program(first=False)
            self.assertEqual(before, self.counts_on_disk(), f"start {run + 1} shows other counts than stored")
            application = self.close_during_a_run()
            self.wait_until_gone(application)
            completed, used = self.counts_on_disk()
            self.assertEqual(used, before[1] + 1, f"run {run + 1} did not program")
            if completed != used:
                mismatches.append((run + 1, completed, used))
        self.assertEqual(mismatches, [], "runs (number, task counter, rolling-code count) whose count was lost")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
