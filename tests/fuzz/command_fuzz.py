#!/usr/bin/env python3
"""Hostile arguments to every command, through pelk-headless with both simulators.

A seeded, time-bounded run: each request is a command with arguments that are wrong in some
way (wrong types, missing keys, huge and negative numbers, deep nesting, invalid UTF-8 and
Base64, NUL bytes and traversal in paths, special files) or a valid request with one member
broken. It checks that every request is answered once, that the host never dies or hangs, and
that requests which are invalid by construction are never answered as a success.

    command_fuzz.py BUILD_DIR [--seed N] [--seconds S]

PELK_FUZZ_SEED and PELK_FUZZ_SECONDS set the defaults of the two options. Every path the
fuzzer lets a command write lies inside its own temporary folder.
"""

import argparse
import json
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

CHIP = "pelk6f346b"
REPLY_TIMEOUT = 60.0  # a reply slower than this is a hang

# Commands that install software or change the machine, or that take tool arguments from the
# caller (which could name any file): not sent.
EXCLUDED = {"install_winusb_driver", "update_application", "download_update", "update_programmer_firmware",
            "run_avrdude_debug"}

COMMANDS = [
    "task_edit_status", "refresh_task_workspace", "load_program_tasks", "save_program_tasks",
    "program_tasks_file_path", "load_program_task_file", "save_program_task_file", "load_offline_projects",
    "save_offline_projects", "offline_projects_file_path", "load_offline_project_file",
    "save_offline_project_file", "load_rolling_code_state", "save_rolling_code_profile", "preview_rolling_code",
    "resolve_rolling_code_pending", "enumerate_programmers", "connect_programmer", "disconnect_programmer",
    "probe_programmer", "release_target", "cancel_operation", "set_avrdude_verbosity", "get_device_catalog",
    "read_target", "erase_target", "verify_target", "program_target", "write_memory_region", "write_config",
    "inspect_firmware", "inspect_firmware_path", "export_memory_region", "save_intel_hex_file",
    "read_target_voltage", "set_target_voltage", "read_voltage_calibration", "save_voltage_calibration",
    "check_updates", "inspect_programmer_firmware", "cancel_update", "preview_avrdude_debug", "transport_status",
    "verify_update_artifact", "inspect_programmer_firmware_file",
]

# Commands whose every call needs arguments: an empty argument object must fail.
NEED_ARGS = {
    "save_program_tasks", "load_program_task_file", "save_program_task_file", "save_offline_projects",
    "load_offline_project_file", "save_offline_project_file", "save_rolling_code_profile", "preview_rolling_code",
    "resolve_rolling_code_pending", "connect_programmer", "read_target", "erase_target", "verify_target",
    "program_target", "write_memory_region", "write_config", "inspect_firmware", "inspect_firmware_path",
    "export_memory_region", "save_intel_hex_file", "set_target_voltage", "set_avrdude_verbosity",
}

# Commands that read a file the caller names, and those that write one.
READ_PATH = {"load_program_task_file", "load_offline_project_file", "inspect_firmware_path",
             "inspect_programmer_firmware_file"}
WRITE_PATH = {"save_program_task_file", "save_offline_project_file", "export_memory_region", "save_intel_hex_file"}

KEYS = ["request", "regions", "path", "tasks", "projects", "profile", "resetCounter", "profileId", "resolution",
        "level", "deviceId", "chipId", "protocol", "sourceId", "assignment", "task", "project", "region", "data",
        "voltage", "calibration", "onProgress", "onEvent", "values", "format", "name", "blocks", "start"]


def deep(depth):
    return "[" * depth + "]" * depth


class Fuzzer:
    def __init__(self, build, seed, seconds):
        self.build = build
        self.rng = random.Random(seed)
        self.seed = seed
        self.deadline = time.monotonic() + seconds
        self.home = tempfile.mkdtemp(prefix="pelk-fuzz-")
        self.writable = os.path.join(self.home, "out")
        os.makedirs(self.writable)
        self.fifo = os.path.join(self.home, "pipe.json")
        os.mkfifo(self.fifo)
        self.fifo_bin = os.path.join(self.home, "pipe.bin")
        os.mkfifo(self.fifo_bin)
        self.big = os.path.join(self.home, "big.hex")
        self.big_bin = os.path.join(self.home, "big.bin")
        for big in (self.big, self.big_bin):
            with open(big, "wb") as f:
                f.truncate(6 << 30)  # sparse
        self.app_bin = os.path.join(self.home, "app.bin")
        with open(self.app_bin, "wb") as f:
            f.write(bytes(range(16)))
        # A name that is a regular file one moment and a FIFO the next (see swap_files).
        self.swapped = os.path.join(self.home, "swap.bin")
        self.swapping = threading.Event()
        self.next_id = 0
        self.sent = 0
        self.failures = []
        self.device_id = None

    # ---- processes ----------------------------------------------------------------------------
    def start(self):
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_RUNTIME_DIR=self.home,
                   PELK_TOOL_DIR=os.path.join(self.build, "sim", "runtime"),
                   PELK_SIM_STATE=os.path.join(self.home, "sim-state.json"),
                   PELK_DEVICE_NODES=os.path.join(self.home, "nodes.json"), TMPDIR=self.home)
        subprocess.run([os.path.join(self.build, "sim", "pelk-tool-sim"), "--state", env["PELK_SIM_STATE"],
                        "--sim-seat", CHIP], env=env, stdout=subprocess.DEVNULL, check=True)
        self.device = subprocess.Popen([os.path.join(self.build, "sim", "pelk-device-sim"), "--state",
                                        env["PELK_SIM_STATE"], "--nodes-out", env["PELK_DEVICE_NODES"]],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        if not self.device.stdout.readline().startswith("ready "):
            raise SystemExit("the device simulator did not start")
        self.host = subprocess.Popen([os.path.join(self.build, "pelk-headless"), "--data-dir",
                                      os.path.join(self.home, "data")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, cwd=self.home)
        self.pending = b""

    def swap_files(self):
        """Renames a FIFO and a regular file onto one name in turn, so that a reader which looks
        at the name and then opens it can find a FIFO where it saw a file."""
        fifo, regular = self.swapped + ".fifo", self.swapped + ".file"
        while not self.swapping.is_set():
            try:
                os.mkfifo(fifo)
                os.rename(fifo, self.swapped)
                with open(regular, "wb") as f:
                    f.write(bytes(range(16)))
                os.rename(regular, self.swapped)
            except OSError:
                pass
            time.sleep(0.0005)

    def stop(self):
        self.swapping.set()
        try:
            self.host.stdin.close()
        except OSError:
            pass
        try:
            status = self.host.wait(timeout=REPLY_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.host.kill()
            status = "hung at the end of input"
        if status != 0:
            self.failures.append(f"pelk-headless ended with {status}")
        self.device.stdin.close()
        self.device.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def read_line(self, until):
        while b"\n" not in self.pending:
            left = until - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.host.stdout], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.host.stdout.fileno(), 1 << 16)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def call(self, command, args_text, must_fail=None):
        """Sends one request line (args as raw JSON bytes) and waits for its reply. A line that
        is no JSON text (invalid UTF-8) is answered without its id, which cannot be read."""
        anonymous = must_fail == "a line that is no JSON"
        self.next_id += 1
        rid = self.next_id
        line = b'{"id":%d,"cmd":%s,"args":%s}\n' % (rid, json.dumps(command).encode(), args_text)
        try:
            self.host.stdin.write(line)
            self.host.stdin.flush()
        except (BrokenPipeError, OSError):
            self.failures.append(f"host gone before request {rid} ({command})")
            return None
        self.sent += 1
        until = time.monotonic() + REPLY_TIMEOUT
        while True:
            raw = self.read_line(until)
            if raw is None:
                time.sleep(0.2)
                what = "died" if self.host.poll() is not None else "hung"
                self.failures.append(f"host {what} on {command}: {line[:300]!r}")
                return None
            try:
                message = json.loads(raw)
            except ValueError:
                self.failures.append(f"unreadable output line {raw[:200]!r}")
                continue
            if message.get("id") == rid or (anonymous and "id" in message and message["id"] is None):
                if must_fail and message.get("ok"):
                    self.failures.append(f"{must_fail} answered as success: {command} {line[:300]!r}")
                return message
            # channel lines, events and replies to nothing are skipped

    # ---- values -------------------------------------------------------------------------------
    def scalar(self):
        r = self.rng
        return r.choice([
            None, True, False, 0, -1, 1, 255, 256, 65535, 65536, 2 ** 31, 2 ** 32, 2 ** 63, 2 ** 64 - 1, 2 ** 64,
            -2 ** 63, -2 ** 63 - 1, 1e308, -1e308, 0.5, -0.0, 1e-300, "", " ", "\t", "flash", "eeprom", "lfuse",
            "ISP", "icsp", CHIP, "pelk2f904", "x" * r.choice([1, 100, 70000]), "😀😀", "\u0000", "a\u0000b",
            "__CHANNEL__:1", "__CHANNEL__:-1", "__CHANNEL__:99999999999", "../../../../etc/passwd", "/dev/zero",
            "/dev/null", "/proc/self/mem", self.fifo, self.big, "C:\\Windows\\x.hex", "AAAA", "AAA=", "A===",
            "Zm9v\n", "%s" % ("=" * 8), "\ud800" if False else "\ufffd", str(self.device_id or "none"),
            "used", "reuse", "hold", "external", "programmer",
        ])

    def value(self, depth=0):
        r = self.rng
        roll = r.random()
        if depth > 3 or roll < 0.55:
            return self.scalar()
        if roll < 0.75:
            return [self.value(depth + 1) for _ in range(r.randint(0, 4))]
        return {r.choice(KEYS): self.value(depth + 1) for _ in range(r.randint(0, 5))}

    def region(self):
        r = self.rng
        return {"id": r.choice(["flash", "eeprom", "lfuse", "config1", "x"]), "kind": "flash", "size": r.choice([16, 0, -1, 2 ** 64]),
                "validLength": 16, "endAddress": 15, "data": r.choice(["PDw8PDw8PDw8PDw8PDw8PA==", "😀😀", "AA", 5]),
                "enabled": r.choice([True, False, "yes"])}

    def target_request(self):
        r = self.rng
        request = {"deviceId": self.device_id or "dev", "chipId": CHIP, "protocol": r.choice(["ISP", "TPI", 7]),
                   "regions": r.choice([["flash"], ["lfuse", "hfuse"], ["flash"] * 50, [], ["nope"]]),
                   "eraseBeforeWrite": True, "verifyAfterWrite": True}
        if r.random() < 0.5:
            request["regions"] = [self.region() for _ in range(r.randint(0, 3))]
        key = r.choice(list(request) + ["power", "targetVoltage", "ispClockKhz", "rollingCode", "values"])
        request[key] = self.value()
        return request

    def path(self, command):
        r = self.rng
        if command in WRITE_PATH:
            return r.choice([os.path.join(self.writable, "x.json"), os.path.join(self.writable, "a", "..", "y.hex"),
                             os.path.join(self.writable, "sub", "z.hex"), self.writable,
                             os.path.join(self.writable, "n\u0000.json"), os.path.join(self.writable, "b\\c.hex"), ""])
        return r.choice(["/dev/zero", "/dev/null", self.fifo, self.big, self.home, "/proc/self/mem",
                         os.path.join(self.home, "none.json"), "../../../../etc/passwd", "/etc/passwd",
                         os.path.join(self.home, "x\u0000.json"), "", "relative.hex", self.fifo_bin, self.big_bin,
                         self.swapped, self.app_bin, self.app_bin + "\u0000/../x.bin"])

    # ---- requests -----------------------------------------------------------------------------
    def arguments(self, command):
        """JSON bytes of the arguments, and why the request must fail (None when it may succeed)."""
        r = self.rng
        shape = r.random()
        if shape < 0.05:
            return deep(r.choice([131, 200, 20000])).encode(), "deep nesting"
        if shape < 0.1:
            return b'{"request":' + deep(r.choice([200, 5000])).encode() + b"}", "deep nesting"
        if shape < 0.14:
            # Invalid UTF-8 inside a string member.
            return b'{"path":"\xff\xfe\xc3(","request":"\xed\xa0\x80"}', "a line that is no JSON"
        if shape < 0.18 and command in NEED_ARGS:
            return b"{}", "missing arguments"
        if shape < 0.2:
            return json.dumps(self.value()).encode(), None
        args = {}
        if command in READ_PATH | WRITE_PATH:
            args["path"] = self.path(command)
            if command == "inspect_firmware_path":
                args.update(sourceId="s", chipId=CHIP, assignment=r.choice(["auto", "flash", 5]))
            if command in WRITE_PATH and command != "export_memory_region" and command != "save_intel_hex_file":
                args[r.choice(["task", "project"])] = r.choice([{"id": "t", "name": "n", "itemId": "i", "chipId": CHIP,
                                                                 "protocol": "ISP"}, self.value()])
            if command in {"export_memory_region", "save_intel_hex_file"}:
                args["request"] = {"region": self.region(), "chipId": CHIP, "data": "😀😀"}
        elif command in {"read_target", "erase_target", "verify_target", "program_target", "write_memory_region",
                         "write_config", "preview_rolling_code"}:
            args["request"] = self.target_request()
            args["onProgress"] = "__CHANNEL__:%d" % r.randint(0, 3)
        elif command == "inspect_firmware":
            args["request"] = {"sourceId": "s", "chipId": CHIP, "name": "a.hex", "format": r.choice(["HEX", "BIN", "x"]),
                               "modifiedAt": r.choice([0, -1, 2 ** 64]), "assignment": "auto",
                               "data": r.choice(["😀😀", "AA", "////", ""])}
        for _ in range(r.randint(0, 3)):
            args[r.choice(KEYS)] = self.value()
        must_fail = None
        path = args.get("path")
        if command in READ_PATH | WRITE_PATH and isinstance(path, str) and "\u0000" in path:
            must_fail = "a path with a NUL byte"
        if command in READ_PATH and path in ("/dev/zero", "/dev/null", self.fifo, self.big, "/proc/self/mem",
                                             self.fifo_bin, self.big_bin):
            must_fail = "a special or huge file"
        return json.dumps(args).encode(), must_fail

    def run(self):
        self.start()
        threading.Thread(target=self.swap_files, daemon=True).start()
        found = self.call("enumerate_programmers", b"{}")
        if found and found.get("ok") and found["result"]:
            self.device_id = found["result"][0].get("id")
        commands = [c for c in COMMANDS if c not in EXCLUDED]
        while time.monotonic() < self.deadline and not self.failures:
            command = self.rng.choice(commands + ["no_such_command"])
            args, must_fail = self.arguments(command)
            self.call(command, args, must_fail)
        # The host still answers ordinary requests.
        alive = self.call("transport_status", b"{}")
        if not alive or alive.get("result") != "real-linux":
            self.failures.append(f"no ordinary answer after fuzzing: {alive}")
        self.stop()
        print(f"command fuzz: seed {self.seed}, {self.sent} requests, {len(self.failures)} failures")
        for failure in self.failures:
            print("  " + failure)
        return 1 if self.failures else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seed", type=int, default=int(os.environ.get("PELK_FUZZ_SEED", "25")))
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("PELK_FUZZ_SECONDS", "40")))
    options = parser.parse_args()
    return Fuzzer(os.path.abspath(options.build), options.seed, options.seconds).run()


if __name__ == "__main__":
    sys.exit(main())
