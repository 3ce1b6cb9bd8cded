#!/usr/bin/env python3
"""The desktop application with Debian's avrdude as its programming tool, under Xvfb through
WebKitWebDriver: the device simulator on a pseudo-terminal is the programmer, an avr-gcc ELF
(flash, EEPROM, fuses, lock) is dropped on the task page, programmed with verify and read back
through the page's own buttons, and the simulated chip then holds what avr-objcopy cuts out of
the ELF. The offline page says that reading the programmer's offline tasks needs the
programmer's own tool build, and nothing tried to read them. Usage: stock_avrdude_webdriver_test.py <build-dir> <output-dir>
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, CHIP, INTERFACE_SHOWN, OUT, application_env, free_display,  # noqa: E402
                             start_simulated_programmer, start_webdriver, start_xvfb, stop_processes)

FIRMWARE = r"""#include <avr/io.h>
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/lock.h>
FUSES = { .low = 0xE2, .high = 0xD9, .extended = 0xF7 };
LOCKBITS = 0xFF;
uint8_t EEMEM table[8] = { 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88 };
volatile uint8_t pattern[4] = { 0xA5, 0x5A, 0xC3, 0x3C };
int main(void) {
  DDRB = 0xFF;
  for (;;) PORTB ^= eeprom_read_byte(&table[1]) ^ pattern[2];
}
"""


def have_tools():
    return all(shutil.which(tool) for tool in ("avrdude", "avr-gcc", "avr-objcopy", "Xvfb", "WebKitWebDriver"))


@unittest.skipUnless(have_tools(), "avrdude, gcc-avr, Xvfb or WebKitWebDriver is missing")
class StockToolThroughThePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.home = tempfile.mkdtemp(prefix="pelk-stock-shell-test-")
        runtime = os.path.join(cls.home, "runtime")
        os.makedirs(runtime)
        # The runtime scripts/stage-runtime makes for the user: Debian's avrdude and its definitions.
        shutil.copy("/usr/bin/avrdude", os.path.join(runtime, "avrdude"))
        shutil.copy("/etc/avrdude.conf", os.path.join(runtime, "avrdude.conf"))
        shutil.copy(os.path.join(os.path.dirname(__file__), "..", "..", "resources", "avrdude", "tarnwick.conf"),
                    os.path.join(runtime, "tarnwick.conf"))
        cls.elf = os.path.join(cls.home, "app.elf")
        source = os.path.join(cls.home, "app.c")
        with open(source, "w") as handle:
            handle.write(FIRMWARE)
        subprocess.run(["avr-gcc", "-mmcu=atmega328p", "-Os", "-o", cls.elf, source], check=True)
        for name, sections in (("flash", ["-j", ".text", "-j", ".data"]),
                               ("eeprom", ["-j", ".eeprom", "--change-section-lma", ".eeprom=0"])):
            subprocess.run(["avr-objcopy", "-O", "binary", *sections, cls.elf, os.path.join(cls.home, name + ".bin")],
                           check=True)

        display = free_display()
        cls.display = display
        cls.env = application_env(cls.home, display, tool_dir=runtime)
        cls.device, cls.device_ready = start_simulated_programmer(cls.env, cls.home, CHIP)
        cls.xvfb = start_xvfb(display)
        cls.webdriver, cls.driver = start_webdriver(cls.env)
        cls.driver.start(os.path.join(BUILD, "pelk-programmer"))
        cls.wait_for(INTERFACE_SHOWN)
        # The simulated programmer enumerates on a serial port, which the page lists only when
        # its serial transport is switched on.
        cls.driver.script("localStorage.setItem('corvane-connection-settings', JSON.stringify({enabledSerial: true}));"
                          " done(1)")
        cls.driver.script("setTimeout(() => location.reload(), 50); done(1)")
        time.sleep(1)
        cls.wait_for("!!window.__PELK_SHELL__ && !!document.querySelector('.firmware-slot')")

    @classmethod
    def tearDownClass(cls):
        cls.driver.stop()
        stop_processes(cls.webdriver, cls.xvfb, cls.device)
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def wait_for(cls, condition, seconds=60):
        """Polls a page expression until it holds; answers whether it did."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                if cls.driver.script(f"done(!!({condition}))"):
                    return True
            except AssertionError:
                pass  # the page is reloading
            time.sleep(0.2)
        return False

    def click(self, text):
        """Clicks the enabled button whose text is `text`; answers whether there was one."""
        return self.driver.script("const b = [...document.querySelectorAll('button')].find(b => "
                                  "b.innerText.trim() === arguments[0] && !b.disabled); if (b) b.click(); done(!!b)", text)

    def page_text(self):
        return self.driver.script("done(document.body.innerText)")

    def screenshot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(OUT, name)], env=self.env, check=True)

    def objcopy_section(self, name):
        with open(os.path.join(self.home, name + ".bin"), "rb") as handle:
            return handle.read()

    def chip_memory(self, region):
        with open(self.env["PELK_SIM_STATE"]) as handle:
            return base64.b64decode(json.load(handle)["chip"]["memories"][region])

    def test_an_elf_is_programmed_verified_and_read_back_through_the_page(self):
        self.assertTrue(self.device_ready, "the device simulator did not start")
        # The release notes of a first start would cover the page.
        if self.wait_for("document.querySelector('[data-action=change-log-later]')", 5):
            self.driver.script("document.querySelector('[data-action=change-log-later]').click(); done(1)")
        # Connected on start-up; the programmer popover says what the stock tool cannot tell or do.
        self.assertTrue(self.wait_for("document.querySelector('.device-trigger')?.dataset.state === 'connected'"),
                        self.page_text())
        self.driver.script("document.querySelector('.device-trigger').click(); done(1)")
        self.assertTrue(self.wait_for("document.querySelector('[data-notice=connection]')"), self.page_text())
        self.assertIn("标准版本", self.driver.script("done(document.querySelector('[data-notice=connection]').innerText)"))
        self.driver.script("document.querySelector('.popover-layer').click(); done(1)")

        # The ELF dropped on the firmware slot: every memory it fills.
        x, y = self.driver.script("const r = document.querySelector('.firmware-slot').getBoundingClientRect();"
                                  " done([Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)])")
        self.driver.script("window.__PELK_SHELL__.invoke('__test_simulate_drop', {paths: [arguments[0]], x: arguments[1],"
                           " y: arguments[2]}).then(done, e => done(String(e)))", self.elf, x, y)
        self.assertTrue(self.wait_for("document.body.innerText.includes('FLASH · EEPROM · EFUSE · HFUSE · LFUSE · LOCK')"),
                        self.page_text())

        self.assertTrue(self.click("连接目标"))
        self.assertTrue(self.wait_for("document.body.innerText.includes('断开目标')"), self.page_text())
        self.assertTrue(self.click("在线烧录"))
        self.assertTrue(self.wait_for("document.querySelector('[data-testid=program-counter]')?.innerText.includes('1')",
                                      120), self.page_text())
        flash = self.objcopy_section("flash")
        eeprom = self.objcopy_section("eeprom")
        self.assertEqual(self.chip_memory("flash")[:len(flash)], flash)
        self.assertEqual(self.chip_memory("eeprom")[:len(eeprom)], eeprom)
        self.assertEqual(self.chip_memory("hfuse"), b"\xD9")

        self.assertTrue(self.click("完整读取"))
        self.assertTrue(self.wait_for("document.body.innerText.includes('完整读取完成')", 120), self.page_text())
        self.assertIn(f"{len(flash)} B / 32 KB", self.page_text())
        self.screenshot("stock-avrdude-task-page.png")


    def test_the_offline_page_says_the_stock_tool_cannot_read_offline_tasks_and_none_was_read(self):
        self.assertTrue(self.wait_for("document.querySelector('.device-trigger')?.dataset.state === 'connected'"),
                        self.page_text())
        store = "document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('app')"
        self.driver.script("location.hash = '#/offline-config'; done(1)")
        self.assertTrue(self.wait_for("document.querySelector('[data-testid=offline-empty]')?.innerText"
                                      ".includes('标准版烧录引擎')"), self.page_text())
        self.assertTrue(self.wait_for("document.querySelector('[data-action=read-offline-task]').disabled"))
        self.screenshot("stock-avrdude-offline-page-zh.png")
        self.driver.script(f"{store}.locale = 'en'; done(1)")
        self.assertTrue(self.wait_for("document.querySelector('[data-testid=offline-empty]')?.innerText"
                                      ".includes('standard programming engine')"), self.page_text())
        self.screenshot("stock-avrdude-offline-page-en.png")
        self.driver.script(f"{store}.locale = 'zh'; done(1)")
        failed_reads = self.driver.script(f"done({store}.logs.filter(e => /读取离线包失败|Failed to read offline/"
                                          ".test(e.message)).map(e => e.message))")
        self.assertEqual(failed_reads, [], "an offline read was tried with the stock tool")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
