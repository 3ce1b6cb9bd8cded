#!/usr/bin/env python3
"""download_update of a 50 MB application package over loopback HTTPS, against curl fetching
the same file from the same server, in one run.

    bench/scripts/download_bench.py [build-dir] [--runs N] [--size-mb M] [--before PELK_HEADLESS]

The server is the tests' update service (tests/support/update_server.py) with a self-signed
certificate; the package is signed with update-sign's test keys. One pelk-headless serves every
sample of a program (its manifest checked once); a sample is one download_update, from the
request to the reply, which connects, receives, proves the package (size, SHA-256, updater
signature) and moves it into the cache. The reference is `curl --cacert CA -o FILE URL` of the
same package: its own transfer time (%{time_total}: connect, TLS, body, file), and the whole
curl process beside it. Ratios are the medians of each run's pair. Goal: at most 1.2x curl's
transfer.

--before also times another pelk-headless (e.g. one built from an older revision) on the same
server, interleaved with the others, for a before/after in one run.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_PATH = "/packages/app-9.9.9"
MANIFEST_PATH = "/v1/public/tools/corvane/updates/stable/linux-x64/manifest.json"


class Headless:
    """One pelk-headless on its own data folder, driven request by request."""

    def __init__(self, program, data_dir, config):
        self.process = subprocess.Popen([program, "--data-dir", data_dir, "--update-config", config],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.records = 0

    def call(self, command, args):
        self.next_id += 1
        line = json.dumps({"id": self.next_id, "cmd": command, "args": args}) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        while True:
            message = json.loads(self.process.stdout.readline())
            if "channel" in message:
                self.records += 1
            elif message.get("id") == self.next_id:
                return message

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def start_server(work):
    cert = os.path.join(work, "ca.pem")
    key = os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/support/update_server.py"), "--root",
                               os.path.join(work, "root"), "--cert", cert, "--key", key],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    return server, f"https://127.0.0.1:{port}", cert


def publish(work, build, base_url, size):
    root = os.path.join(work, "root")
    package = os.path.join(root, PACKAGE_PATH.lstrip("/"))
    os.makedirs(os.path.dirname(package), exist_ok=True)
    with open(package, "wb") as out:
        out.write(os.urandom(size))
    draft = {"schemaVersion": 1, "channel": "stable", "platform": "linux-x64", "generatedAt": "2026-12-27T00:00:00Z",
             "artifacts": {"application": {"id": "app", "kind": "application", "version": "9.9.9",
                                           "url": base_url + PACKAGE_PATH, "file": package, "metadata": {},
                                           "releaseNotes": "", "publishedAt": "2026-12-27"}}}
    draft_path = os.path.join(work, "draft.json")
    with open(draft_path, "w", encoding="utf-8") as out:
        json.dump(draft, out)
    sign = os.path.join(build, "tools", "update-sign")
    manifest = subprocess.run([sign, "--test-keys", "manifest", draft_path], check=True, capture_output=True).stdout
    manifest_file = os.path.join(root, MANIFEST_PATH.lstrip("/"))
    os.makedirs(os.path.dirname(manifest_file), exist_ok=True)
    with open(manifest_file, "wb") as out:
        out.write(manifest)
    return sign


def write_config(work, sign, base_url, cert):
    config = json.loads(subprocess.run([sign, "--test-keys", "keys"], check=True, capture_output=True).stdout)
    config.update({"baseUrl": base_url, "caFile": cert})
    path = os.path.join(work, "update-config.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(config, out)
    return path


def timed_curl(url, cert, target):
    start = time.perf_counter()
    done = subprocess.run(["curl", "-sS", "--cacert", cert, "-o", target, "-w", "%{time_total}", url],
                          check=True, capture_output=True)
    return float(done.stdout), time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mb", type=int, default=50)
    parser.add_argument("--before", help="another pelk-headless to time on the same server")
    options = parser.parse_args()
    programs = {"download_update": os.path.join(options.build, "pelk-headless")}
    if options.before:
        programs["before"] = options.before
    with tempfile.TemporaryDirectory(prefix="pelk-download-bench-") as work:
        server, base_url, cert = start_server(work)
        try:
            sign = publish(work, options.build, base_url, options.size_mb * 1000 * 1000)
            config = write_config(work, sign, base_url, cert)
            hosts = {}
            for name, program in programs.items():
                hosts[name] = Headless(program, os.path.join(work, "data-" + name), config)
                hosts[name].call("check_updates", {})
            args = {"kind": "application", "version": "9.9.9", "onProgress": "__CHANNEL__:1"}
            times = {name: [] for name in programs}
            records = {name: [] for name in programs}
            curl_transfer, curl_process = [], []
            for _ in range(options.runs):
                for name, host in hosts.items():
                    host.records = 0
                    start = time.perf_counter()
                    reply = host.call("download_update", args)
                    times[name].append(time.perf_counter() - start)
                    if not reply.get("ok"):
                        sys.exit(f"download failed ({name}): {reply}")
                    records[name].append(host.records)
                transfer, process = timed_curl(base_url + PACKAGE_PATH, cert, os.path.join(work, "curl-package"))
                curl_transfer.append(transfer)
                curl_process.append(process)
            for host in hosts.values():
                host.close()
        finally:
            server.stdin.close()
            server.wait()
    print(f"curl transfer (time_total)   median {statistics.median(curl_transfer) * 1000:7.1f} ms")
    print(f"curl process                 median {statistics.median(curl_process) * 1000:7.1f} ms")
    for name, samples in times.items():
        # Each run's sample against the curl run right after it: the medians of those ratios.
        to_transfer = statistics.median(ours / theirs for ours, theirs in zip(samples, curl_transfer))
        to_process = statistics.median(ours / theirs for ours, theirs in zip(samples, curl_process))
        print(f"{name:28} median {statistics.median(samples) * 1000:7.1f} ms  ratio {to_transfer:.2f}x transfer "
              f"(goal <= 1.20x), {to_process:.2f}x process; {statistics.median(records[name]):.0f} "
              f"progress records")
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
