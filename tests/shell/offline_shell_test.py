#!/usr/bin/env python3
"""Offline recording and the Handler signals in the real desktop application under Xvfb.

Through WebKitWebDriver, the real back end, the tool simulator and the device simulator on a
pseudo-terminal: the task page records a task with a rolling code into the simulated
programmer through its update review, the offline configuration page then shows the recorded
item id, description and rolling counts, and a Handler configuration saved there reads back
after a restart of the application (the programmer keeps it; the page's storage does not
outlive an automation session).
Usage: offline_shell_test.py <build-dir> <output-dir>
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_webdriver_test as shell  # noqa: E402
from desktop_session import BUILD, INTERFACE_SHOWN, StorePage, intel_hex  # noqa: E402

MESSAGE = "document.querySelector('[data-testid=\"handler-success\"], [data-testid=\"handler-error\"]')"
# Recording runs the tool several times on a loaded machine.
RECORD_SECONDS = 120


class OfflineShellTest(StorePage, unittest.TestCase):
    # The shell test's start and end (a simulated programmer, Xvfb, the driver, the
    # application), without its own tests.
    setUpClass = classmethod(shell.ShellTest.setUpClass.__func__)
    tearDownClass = classmethod(shell.ShellTest.tearDownClass.__func__)

    invoke = shell.ShellTest.invoke

    def facts(self):
        return self.run_in_store("return Object.fromEntries([...document.querySelectorAll('[data-fact]')]"
                                 ".map(e => [e.dataset.fact, e.innerText]))")

    def read_offline_task(self):
        self.driver.script("location.hash = '#/offline-config'; setTimeout(() => done(1), 500)")
        self.wait_for("!document.querySelector('[data-action=\"read-offline-task\"]').disabled")
        self.click('[data-action="read-offline-task"]')
        self.wait_for("document.querySelector('[data-fact=\"rollingRemaining\"]')", 60)
        self.wait_for("!document.querySelector('[data-action=\"read-offline-task\"]').disabled")
        return self.facts()

    def test_records_a_task_and_keeps_the_handler_configuration_across_a_restart(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        self.connect_programmer()
        task = self.run_in_store("""
            s.selectChip('pelk6f346b');
            const bytes = new TextEncoder().encode(arguments[0]);
            const file = { name: 'board.hex', lastModified: Date.now(), arrayBuffer: async () => bytes.buffer };
            s.applyFirmwareInspection(await s.inspectFirmwareFile(file, 'flash'));
            await s.saveRollingCodeProfile({ ...s.rollingCodeDraft(s.selectedTaskId), enabled: true, startAddress: 0x6000, totalCount: '500' });
            return { sources: s.firmware.sources.length, name: s.selectedTask && s.selectedTask.name, itemId: s.selectedTask && s.selectedTask.itemId }""",
                                 intel_hex(bytes((i * 7 + 3) & 0xff for i in range(512))))
        self.assertEqual(task.get("sources"), 1, task)
        self.wait_for("!document.querySelector('button[data-action=\"offline-write\"]').disabled")
        self.click('button[data-action="offline-write"]')
        self.wait_for("document.querySelector('.offline-update-dialog')", 60)
        self.shot("offline-01-review")
        self.click('[data-action="confirm-offline-update"]')
        self.wait_for("s.progress.stage === 'done' && s.progress.status !== 'running' && !s.operationRunning", RECORD_SECONDS)
        outcome = self.run_in_store("return { status: s.progress.status, message: s.progress.message }")
        self.assertEqual(outcome["status"], "success", outcome)

        facts = self.read_offline_task()
        self.shot("offline-02-offline-page")
        self.assertEqual((facts["itemId"], facts["itemDesc"]), (task["itemId"], task["name"]))
        self.assertEqual((facts["rollingReserved"], facts["rollingSuccess"], facts["rollingRemaining"]), ("0", "0", "500"))
        self.assertEqual(facts["rollingPosition"].split(" · ")[:2], ["FLASH", "0x6000"])

        self.driver.script("const i = document.querySelector('input[data-field=\"delayMsBinToEot\"]'); i.value = '321';"
                           "i.dispatchEvent(new Event('input')); done(1)")
        self.click('[data-action="save-handler"]')
        self.wait_for(MESSAGE, 60)
        self.assertEqual(self.driver.script(f"done({MESSAGE}.innerText)"), "Handler 配置已保存")

        self.driver.stop()
        self.driver.start(os.path.join(BUILD, "pelk-programmer"))
        self.wait_for(INTERFACE_SHOWN)
        self.connect_programmer()
        facts = self.read_offline_task()
        self.assertEqual(facts["itemId"], task["itemId"])
        self.wait_for("!document.querySelector('[data-action=\"read-handler\"]').disabled")
        self.click('[data-action="read-handler"]')
        self.wait_for(MESSAGE, 60)
        self.assertEqual(self.driver.script(f"done({MESSAGE}.innerText)"), "Handler 配置已读取")
        self.assertEqual(self.driver.script("done(document.querySelector('input[data-field=\"delayMsBinToEot\"]').value)"), "321")
        self.shot("offline-03-after-restart")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
