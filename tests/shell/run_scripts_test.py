#!/usr/bin/env python3
"""scripts/build, scripts/package and scripts/run-simulated on stand-ins, without a display.

scripts/build builds the front end again only when one of its inputs changed; scripts/package
on a fresh tree sets up what is missing first and builds only what the package holds; run-simulated
chooses the programming tool (the tool simulator, a runtime named by PELK_TOOL_DIR, or the
staged stock runtime with --stock-tool) and ends cleanly when the device simulator has
already ended. The stand-ins are small shell scripts in a temporary tree, so nothing is built.
Usage: run_scripts_test.py <build-dir> <output-dir>
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def write_script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as handle:
        handle.write("#!/usr/bin/env bash\n" + text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class FrontEndBuildTest(unittest.TestCase):
    """scripts/build in a copied tree whose front end and back end are stand-ins."""

    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="pelk-build-script-")
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.tree, "scripts"))
        os.remove(os.path.join(self.tree, "scripts", "stage-runtime"))
        frontend = os.path.join(self.tree, "frontend")
        os.makedirs(os.path.join(frontend, "src"))
        os.makedirs(os.path.join(frontend, "node_modules"))
        os.makedirs(os.path.join(self.tree, "src", "catalog"))
        self.source = os.path.join(frontend, "src", "main.ts")
        with open(self.source, "w") as handle:
            handle.write("export {}\n")
        with open(os.path.join(frontend, "package.json"), "w") as handle:
            handle.write('{"scripts": {"build": "mkdir -p dist && touch dist/index.html && echo built >> ../front-end-builds"}}')
        tools = os.path.join(self.tree, "tools")
        for tool in ("cmake", "ninja"):
            write_script(os.path.join(tools, tool), "exit 0\n")
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def build(self):
        subprocess.run([os.path.join(self.tree, "scripts", "build"), os.path.join(self.tree, "build")], env=self.env,
                       check=True, capture_output=True, text=True)
        with open(os.path.join(self.tree, "front-end-builds")) as handle:
            return len(handle.readlines())

    def test_builds_the_front_end_only_when_its_inputs_changed(self):
        self.assertEqual(self.build(), 1)
        self.assertEqual(self.build(), 1)
        os.utime(self.source, None)
        self.assertEqual(self.build(), 2)
        # A removed build output is built again even though no input changed.
        shutil.rmtree(os.path.join(self.tree, "frontend", "dist"))
        self.assertEqual(self.build(), 3)


class PackageScriptTest(unittest.TestCase):
    """scripts/package in a copied tree whose set-up, build tools and signer are stand-ins that log."""

    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="pelk-package-script-")
        shutil.copytree(os.path.join(ROOT, "scripts"), os.path.join(self.tree, "scripts"))
        os.remove(os.path.join(self.tree, "scripts", "stage-runtime"))
        self.log = os.path.join(self.tree, "calls")
        # A fresh clone: no npm modules yet, so only the set-up makes the front end buildable.
        write_script(os.path.join(self.tree, "scripts", "bootstrap"),
                     f'echo bootstrap >> {self.log}; mkdir -p "{self.tree}/frontend/node_modules/.bin"; '
                     f'touch "{self.tree}/frontend/node_modules/.bin/vue-tsc"\n')
        frontend = os.path.join(self.tree, "frontend")
        os.makedirs(os.path.join(frontend, "src"))
        os.makedirs(os.path.join(self.tree, "src", "catalog"))
        with open(os.path.join(frontend, "package.json"), "w") as handle:
            handle.write('{"scripts": {"build": "test -f node_modules/.bin/vue-tsc && mkdir -p dist && touch dist/index.html"}}')
        self.build_dir = os.path.join(self.tree, "build")
        os.makedirs(self.build_dir)
        with open(os.path.join(self.build_dir, "CMakeCache.txt"), "w") as handle:
            handle.write("CMAKE_PROJECT_VERSION:STATIC=9.8.7\n")
        tools = os.path.join(self.tree, "tools")
        # cmake --install lays out a tree of one file; every other call only logs.
        write_script(os.path.join(tools, "cmake"),
                     f'echo "cmake $*" >> {self.log}\n'
                     'if [ "$1" = --install ]; then mkdir -p "$4/bin" && echo app > "$4/bin/pelk-programmer"; fi\n')
        write_script(os.path.join(tools, "ninja"), f'echo "ninja $*" >> {self.log}\n')
        write_script(os.path.join(self.build_dir, "tools", "update-sign"), 'echo signature\n')
        self.env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        shutil.rmtree(self.tree, ignore_errors=True)

    def calls(self):
        with open(self.log) as handle:
            return handle.read().splitlines()

    def test_sets_up_what_is_missing_and_builds_only_what_the_package_holds(self):
        run = subprocess.run([os.path.join(self.tree, "scripts", "package"), self.build_dir], env=self.env,
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        calls = self.calls()
        self.assertEqual(calls[0], "bootstrap")
        builds = [call for call in calls if call.startswith("ninja")]
        self.assertEqual(builds, [f"ninja -C {self.build_dir} pelk-programmer pelk-headless update-sign"])
        package = os.path.join(self.build_dir, "package", "pelk-programmer-9.8.7-linux-x64.tar")
        self.assertEqual(run.stdout.splitlines()[-1], package)
        self.assertTrue(os.path.isfile(package + ".sig"))

    def test_no_build_packs_the_tree_as_it_is(self):
        run = subprocess.run([os.path.join(self.tree, "scripts", "package"), "--no-build", self.build_dir],
                             env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([call.split()[0] for call in self.calls()], ["cmake"])


class RunSimulatedScriptTest(unittest.TestCase):
    """scripts/run-simulated on a stand-in build folder: the application prints its tool folder."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="pelk-run-simulated-script-")
        self.build_dir = os.path.join(self.home, "build")
        # The device simulator answers ready and ends at once, before the application does.
        write_script(os.path.join(self.build_dir, "sim", "pelk-device-sim"), "echo ready /dev/null\n")
        write_script(os.path.join(self.build_dir, "pelk-programmer"), 'sleep 0.3; echo "tool=$PELK_TOOL_DIR"\n')
        write_script(os.path.join(self.build_dir, "runtime", "avrdude", "avrdude"), "exit 0\n")
        self.env = dict(os.environ, PELK_SIM_HOME=os.path.join(self.home, "sim"))
        self.env.pop("PELK_TOOL_DIR", None)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_simulated(self, *options, env=None):
        return subprocess.run([os.path.join(ROOT, "scripts", "run-simulated"), *options, self.build_dir],
                              env=env or self.env, capture_output=True, text=True, timeout=60)

    def test_chooses_the_tool_and_ends_cleanly_after_the_device_simulator(self):
        cases = [
            ("the tool simulator by default", [], {}, os.path.join(self.build_dir, "sim", "runtime")),
            ("a runtime the caller names", [], {"PELK_TOOL_DIR": "/opt/tools"}, "/opt/tools"),
            ("the stock runtime", ["--stock-tool"], {"PELK_TOOL_DIR": "/opt/tools"},
             os.path.join(self.build_dir, "runtime", "avrdude")),
        ]
        for name, options, extra, tool in cases:
            with self.subTest(name):
                run = self.run_simulated(*options, env=dict(self.env, **extra))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNotIn("unbound variable", run.stderr)
                self.assertIn(f"tool={tool}\n", run.stdout)

    def test_refuses_a_stock_tool_that_was_not_staged(self):
        shutil.rmtree(os.path.join(self.build_dir, "runtime"))
        run = self.run_simulated("--stock-tool")
        self.assertEqual(run.returncode, 1)
        self.assertIn("no stock tool runtime", run.stderr)
        self.assertNotIn("tool=", run.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
