#!/usr/bin/env python3
"""The settings page of the real desktop application under Xvfb, through WebKitWebDriver.

The settings page opens, the update centre shows the back end's answer to the update check
without an error, the driver button asks first in the application's own dialog, and a change of
transport is stored. (An automation session keeps the page's storage in memory, so a restart
cannot be observed through the driver.)
Usage: settings_shell_test.py <build-dir> <output-dir>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import BUILD, INTERFACE_SHOWN, OUT, application_env, free_display, start_webdriver, start_xvfb, stop_processes  # noqa: E402


class SettingsShellTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-settings-shell-")
        # The user's documents folder, as the desktop's user-dirs file names it.
        cls.documents = os.path.join(cls.home, "Dokumente")
        config = os.path.join(cls.home, "config")
        os.makedirs(cls.documents)
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as dirs:
            dirs.write(f'XDG_DOCUMENTS_DIR="{cls.documents}"\n')
        display = free_display()
        cls.env = application_env(cls.home, display, XDG_CONFIG_HOME=config)
        cls.xvfb = start_xvfb(display)
        cls.webdriver, cls.driver = start_webdriver(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb)
        shutil.rmtree(cls.home, ignore_errors=True)

    def start_application(self):
        self.driver.start(os.path.join(BUILD, "pelk-programmer"))
        self.wait_for(INTERFACE_SHOWN)

    def stop_application(self):
        self.driver.stop()
        self.driver.session = None

    def wait_for(self, condition, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if self.driver.script(f"done(!!({condition}))"):
                    return
            except AssertionError:
                pass
            time.sleep(0.1)
        self.fail(f"timed out waiting for {condition}")

    def value(self, expression):
        return self.driver.script(f"done({expression})")

    def click(self, selector):
        """Clicks after the script returned, so that a native dialog the click opens does not hold the script."""
        self.driver.script("const target = document.querySelector(arguments[0]);"
                           "setTimeout(() => target.click(), 0); done(!!target)", selector)

    def assert_no_native_dialog(self):
        with self.assertRaises(AssertionError):
            self.driver.request("GET", f"/session/{self.driver.session}/alert/text")

    def open_settings(self):
        self.driver.script("location.hash = '#/settings'; done(true)")
        self.wait_for("document.querySelector('.settings-page #update-center')")

    def test_settings_page_through_the_real_back_end(self):
        self.start_application()
        try:
            self.open_settings()
            self.assertEqual(self.value("document.querySelector('.settings-page h1').textContent"), "设置")

            # The update check runs 3 s after start-up; its answer offers nothing here.
            self.wait_for("document.querySelector('[data-testid=\"no-update-service\"]')")
            self.assertEqual(self.value("[...document.querySelectorAll('.update-error, .update-warning, .update-note, .modal-layer')]"
                                        ".map((n) => n.className + ': ' + n.textContent.trim())"), [])
            # This build has no update service: said once, not as a failure.
            self.assertEqual(self.value("[...document.querySelectorAll('[data-testid=\"no-update-service\"]')].map((n) => n.textContent.trim())"),
                             ["此版本未配置在线更新服务，不会检查新版本；可以导入本地固件升级烧录器。"])
            # Without a service there is no check time and no check button that would ask nobody.
            self.assertEqual(self.value("document.querySelectorAll('[data-testid=\"last-checked\"], "
                                        "[data-action=\"check-updates\"]').length"), 0)
            self.assertEqual(self.value(
                "document.querySelectorAll('.offered-version, [data-action=\"install-application\"], "
                "[data-action=\"download-firmware\"]').length"), 0)
            # The sidebar's update link scrolls the update centre into view.
            self.driver.script("location.hash = '#/settings#update-center'; done(true)")
            self.wait_for("document.querySelector('.main-content').scrollTop > 0")
            time.sleep(0.8)
            subprocess.run(["import", "-window", "root", os.path.join(OUT, "settings-update-center.png")],
                           env=self.env, check=False)

            # The driver button asks first in the application's own dialog, never a native one;
            # declining installs nothing.
            self.click("[data-action='install-driver']")
            self.wait_for("document.querySelector('.modal-layer .driver-confirm-dialog')")
            prompt = self.value("document.querySelector('.driver-confirm-dialog').innerText")
            for part in ("安装 udev 规则", "pkexec", "60-pelk-programmer.rules"):
                self.assertIn(part, prompt)
            self.assertNotIn("install_winusb_driver", prompt)
            self.assert_no_native_dialog()
            time.sleep(0.3)
            subprocess.run(["import", "-window", "root", os.path.join(OUT, "settings-driver-confirm.png")],
                           env=self.env, check=False)
            self.click(".driver-confirm-dialog .modal-footer .button.secondary")
            self.wait_for("!document.querySelector('.driver-confirm-dialog')")
            self.assertFalse(self.value("document.querySelector('[data-action=\"install-driver\"]').disabled"))
            self.assertFalse(self.value("(document.querySelector('.latest-log')?.textContent ?? '').includes('WinUSB')"))

            # COM on, and chosen as the default transport.
            self.click("[data-transport='serial'] input")
            self.driver.script("""
                const select = document.querySelector('#transport');
                select.value = 'serial';
                select.dispatchEvent(new Event('change'));
                done(true)""")
            self.wait_for("JSON.parse(localStorage.getItem('corvane-connection-settings') || '{}').defaultTransport === 'serial'")
            self.assertEqual(self.value("document.querySelector('#transport').value"), "serial")

            self.check_file_dialogs()
        finally:
            self.stop_application()

    def file_dialog(self):
        """The open file dialog's title and filters, once it is shown; the dialog is cancelled."""
        for _ in range(100):
            answer = self.driver.script("window.__PELK_SHELL__.invoke('__test_cancel_file_dialog').then(done, e => done(String(e)))")
            if answer:
                return answer
            time.sleep(0.1)
        self.fail("no file dialog was shown")

    def check_file_dialogs(self):
        """The firmware and task dialogs offer their file types."""
        self.driver.script("location.hash = '#/'; done(true)")
        self.wait_for("document.querySelector('.firmware-slot[data-firmware-assignment=\"auto\"]')")
        self.click(".firmware-slot[data-firmware-assignment='auto']")
        offered = self.file_dialog()
        names = [entry["name"] for entry in offered["filters"]]
        self.assertEqual(names, ["固件文件", "Intel HEX", "EEPROM HEX", "BIN", "ELF", "所有文件"])
        rules = {entry["name"]: entry["rules"] for entry in offered["filters"]}
        # GTK keeps a suffix as a pattern of either case: "*.[hH][eE][xX]".
        for suffix in ("hex", "eep", "bin", "elf"):
            self.assertIn("*." + "".join(f"[{c}{c}]" for c in suffix), rules["固件文件"].lower())
        self.assertIn("'*'", rules["所有文件"])
        # Cancelled: nothing was loaded and the page goes on.
        self.wait_for("!document.querySelector('.firmware-slot.filled')")

        offered = self.open_task_dialog()
        self.assertEqual([entry["name"] for entry in offered["filters"]], ["Pelk Programmer 任务"])
        self.assertIn("*.[jj][ss][oo][nn]", offered["filters"][0]["rules"].lower())

        # The task dialog starts in the documents folder, never in the application's data folder;
        # then in the folder of the last task file, while that folder exists.
        self.assertEqual(offered["folder"], self.documents)
        last = os.path.join(self.home, "boards")
        os.makedirs(last)
        for stored, folder in ((last, last), (os.path.join(self.home, "gone"), self.documents)):
            self.driver.script("localStorage.setItem('corvane-task-folder', arguments[0]); done(1)", stored)
            self.assertEqual(self.open_task_dialog()["folder"], folder)

    def open_task_dialog(self):
        self.driver.script("[...document.querySelectorAll('.task-page .page-header button')]"
                           ".find((b) => b.textContent.includes('打开本地任务'))?.click(); done(1)")
        return self.file_dialog()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
