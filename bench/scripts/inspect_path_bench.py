#!/usr/bin/env python3
"""inspect_firmware_path of a 256 KiB Intel HEX image through a fresh pelk-headless, against
srec_cat converting the same file to binary, in one run. Each sample is a whole process: the
start, the catalog index, the file read and parse, and the reply line. Two assignments are
timed: "flash" (the flash region is built from the file: on the stock runtime a conversion in
the process) and "auto" (a file with flash addresses only builds no region: the reply asks for
the assignment). Goal: at most 2x srec_cat.

    bench/scripts/inspect_path_bench.py [build-dir] [--runs N] [--before PELK_HEADLESS]

--before also times another pelk-headless (e.g. one built from an older revision) on the same
requests, interleaved with the others, for a before/after in one run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CHIP = "pelk6f2578"  # a 256 KiB flash part of the embedded catalog
ASSIGNMENTS = ("flash", "auto")
EXPECTED_REGIONS = {"flash": ["flash"], "auto": []}


def timed(argv, stdin=None):
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start, done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--before", help="another pelk-headless to time on the same requests")
    options = parser.parse_args()
    headless = os.path.join(options.build, "pelk-headless")
    programs = {"inspect_firmware_path": headless}
    if options.before:
        programs["before"] = options.before
    with tempfile.TemporaryDirectory(prefix="pelk-inspect-bench-") as work:
        image = os.path.join(work, "fw.bin")
        hex_file = os.path.join(work, "fw.hex")
        with open(image, "wb") as out:
            out.write(os.urandom(256 * 1024))
        subprocess.run(["srec_cat", image, "-binary", "-o", hex_file, "-intel"], check=True)
        requests = {assignment: json.dumps({"id": 1, "cmd": "inspect_firmware_path", "args": {
            "path": hex_file, "sourceId": "bench", "chipId": CHIP, "assignment": assignment}}) + "\n"
            for assignment in ASSIGNMENTS}
        env_home = os.path.join(work, "data")
        times = {(name, assignment): [] for assignment in ASSIGNMENTS for name in programs}
        srec_times = []
        for _ in range(options.runs):
            for (name, assignment), samples in times.items():
                seconds, output = timed([programs[name], "--data-dir", env_home], requests[assignment].encode())
                reply = json.loads(output.decode().splitlines()[0])
                if not reply.get("ok"):
                    sys.exit(f"inspection failed ({name}, {assignment}): {reply}")
                regions = [region["id"] for region in reply["result"]["regions"]]
                if regions != EXPECTED_REGIONS[assignment]:
                    sys.exit(f"unexpected regions ({name}, {assignment}): {regions}")
                samples.append(seconds)
            seconds, _ = timed(["srec_cat", hex_file, "-intel", "-o", os.path.join(work, "out.bin"), "-binary"])
            srec_times.append(seconds)
    srec = statistics.median(srec_times)
    print(f"srec_cat to binary     median {srec * 1000:7.1f} ms")
    for (name, assignment), samples in times.items():
        inspect = statistics.median(samples)
        label = f"{name} {assignment}"
        print(f"{label:30} median {inspect * 1000:7.1f} ms  ratio {inspect / srec:.2f}x (goal <= 2.00x)")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
