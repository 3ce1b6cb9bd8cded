#!/usr/bin/env python3
"""How the web view draws under Xvfb, whose only OpenGL is Mesa's software rasterizer: the
application draws its pages without accelerated compositing, unless the environment chooses
the web engine's compositing mode. The page sees the mode through the media feature
"-webkit-transform-3d", which holds only while the engine composites.
Usage: page_compositing_shell_test.py <build-dir> <output-dir>
"""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import (BUILD, INTERFACE_SHOWN, application_env, free_display, start_webdriver, start_xvfb,  # noqa: E402
                             stop_processes, wait_for_page)

COMPOSITING_QUERY = "done(matchMedia('(-webkit-transform-3d)').matches)"


class PageCompositingShellTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pelk-compositing-")
        self.display = free_display()
        self.xvfb = start_xvfb(self.display)

    def tearDown(self):
        stop_processes(self.xvfb)
        shutil.rmtree(self.home, ignore_errors=True)

    def page_composites(self, **environment):
        """Starts the application with `environment` over its own (no compositing choice of the
        test's own) and answers whether its page is composited."""
        env = application_env(self.home, self.display)
        env.pop("WEBKIT_DISABLE_COMPOSITING_MODE")
        env.update(environment)
        webdriver, driver = start_webdriver(env)
        try:
            driver.start(os.path.join(BUILD, "pelk-programmer"))
            self.assertTrue(wait_for_page(driver, INTERFACE_SHOWN, tries=300))
            return driver.script(COMPOSITING_QUERY)
        finally:
            driver.stop()
            stop_processes(webdriver)

    def test_pages_are_drawn_directly_on_a_software_renderer(self):
        self.assertFalse(self.page_composites())

    def test_a_compositing_mode_set_in_the_environment_is_kept(self):
        self.assertTrue(self.page_composites(WEBKIT_FORCE_COMPOSITING_MODE="1"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
