#!/usr/bin/env python3
"""The flash view scrolled in the desktop application's own web view, against the bare
WebKitGTK 6.0 window (build/bench/bare_webview) scrolling static rows of the same size, both
drawn without compositing (as the application draws its pages on a software OpenGL renderer,
Xvfb's), started alternately under an Xvfb display of this script's own and driven through
WebKitWebDriver.

The application runs on the simulated programmer with a chip of 32 KiB flash (pelk6f346b); the
bench connects it, reads the chip and opens the full flash view in the data dock (2048 rows).
Each run scrolls the view by script, 52 pixels at the start of every animation frame for
--frames frames (WebDriver cannot send wheel events to WebKitGTK), and records the intervals
between the frames. It prints each run, the medians of the frame rates and 95th-percentile
intervals, and the median of the runs' pairwise ratios. Goals: at least 0.9x the bare window's
frame rate, p95 at most 20 ms.

    bench/scripts/desktop_scroll_bench.py [build-dir] [--runs N] [--frames N]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell"))
import desktop_session  # noqa: E402
from desktop_session import (NEW_TASK_ON_THE_SIMULATED_PROGRAMMER, PRELUDE, application_env, free_display,  # noqa: E402
                             start_simulated_programmer, start_webdriver, start_xvfb, stop_processes, wait_for_page)

ROW_HEIGHT = 26
STEP = 52

# For the scripts below in either page; the application's own page helpers (PRELUDE) have them too.
HELPERS = """
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const q = (selector) => document.querySelector(selector);
"""

# The full flash view of the chip read from the simulated programmer, in the data dock.
OPEN_FLASH_VIEW = NEW_TASK_ON_THE_SIMULATED_PROGRAMMER + """
  if (!(await store.connectTarget())) throw new Error('the target was not identified');
  await until(() => q('.task-footer [data-action="read-all"]:not([disabled])'));
  q('.task-footer [data-action="read-all"]').click();
  await until(() => q('.progress-card[data-status="success"][data-action="full-read"]'), 120000);
  q('[data-dock-tab="data"]').click();
  await until(() => q('.region-tabs [data-tab="flash"]'));
  q('.region-tabs [data-tab="flash"]').click();
  await until(() => q('.hex-viewer[data-region="flash"] .segmented button:nth-child(2)'));
  q('.hex-viewer[data-region="flash"] .segmented button:nth-child(2)').click();
  await sleep(1500);
  return q('.hex-viewer[data-region="flash"] .hex-viewport').scrollHeight / %d;
""" % ROW_HEIGHT

# Static rows of the flash view's size, look and markup (outside editing: the address, the
# bytes as one text spaced to 27-pixel cells, the text column) in a box of its height.
STATIC_ROWS = """
  const rows = arguments[0];
  const bytes = '<span style="width:432px;box-sizing:border-box;padding-left:calc((27px - 2ch) / 2);white-space:pre;' +
    `word-spacing:calc(27px - 3ch)">${Array(16).fill('5A').join(' ')}</span>`;
  const row = (index) => `<div style="position:absolute;top:${index * 26}px;height:26px;display:flex;gap:10px;padding:0 8px;` +
    `align-items:center;font:12px monospace"><span style="width:76px">${(index * 16).toString(16).toUpperCase().padStart(6, '0')}</span>` +
    `${bytes}<span>ZZZZZZZZZZZZZZZZ</span></div>`;
  document.body.innerHTML = `<div id="v" style="margin:300px 0 0 240px;width:900px;height:286px;overflow:auto;position:relative">` +
    `<div style="position:relative;height:${rows * 26}px">${Array.from({ length: rows }, (_, index) => row(index)).join('')}</div></div>`;
  await sleep(1500);
  return rows;
"""

# Scrolls the element 52 px at the start of each frame; the intervals between the frames.
SCROLL = """
  const element = q(arguments[0]);
  element.scrollTop = 0;
  await sleep(500);
  const frames = [];
  await new Promise((finished) => {
    let last = performance.now();
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (frames.length > arguments[1]) return finished();
      element.scrollTop += %d;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  return frames.slice(2);
""" % STEP


def in_page(driver, body, *args, prelude=HELPERS):
    """Runs `body` (an async function body) in the page and answers its value. The script is
    left to run in the page and its end polled for, so that no request waits on it for long."""
    driver.script(prelude + "window.__benchAnswer = null; (async () => {" + body + "})().then("
                  "value => { window.__benchAnswer = {ok: true, value}; },"
                  "error => { window.__benchAnswer = {ok: false, error: String(error && error.stack || error)}; });"
                  "done(true)", *args)
    while True:
        answer = driver.script("done(window.__benchAnswer)")
        if answer is not None:
            break
        time.sleep(0.25)
    if not answer["ok"]:
        raise RuntimeError(answer["error"])
    return answer["value"]


def summary(frames):
    ordered = sorted(frames)
    return 1000 / statistics.mean(frames), ordered[int(len(ordered) * 0.95)]


class Program:
    """One program on an Xvfb display of its own (so neither window hides the other) under
    WebKitWebDriver, its page made ready for the scroll once."""

    def __init__(self, binary, env, prepare):
        self.display = free_display(40)
        self.xvfb = start_xvfb(self.display)
        env = dict(env, DISPLAY=f":{self.display}")
        self.webdriver, self.driver = start_webdriver(env)
        try:
            self.driver.start(binary)
            self.selector, self.rows = prepare(self.driver)
        except BaseException:
            self.stop()
            raise

    def scroll(self, frames):
        return summary(in_page(self.driver, SCROLL, self.selector, frames))

    def stop(self):
        self.driver.stop()
        stop_processes(self.webdriver, self.xvfb)


def prepare_application(chip):
    def prepare(driver):
        if not wait_for_page(driver, "!!document.querySelector('.app-shell:not(.boot-frame) .sidebar')", tries=600):
            sys.exit("the application's page did not appear")
        return ".hex-viewer[data-region=\"flash\"] .hex-viewport", in_page(driver, OPEN_FLASH_VIEW, chip, prelude=PRELUDE)
    return prepare


def prepare_bare(rows):
    def prepare(driver):
        driver.request("POST", f"/session/{driver.session}/url", {"url": "about:blank"})
        return "#v", in_page(driver, STATIC_ROWS, rows)
    return prepare


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--chip", default="pelk6f346b")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    desktop_session.BUILD = build
    for needed in ["pelk-programmer", "bench/bare_webview", "sim/pelk-device-sim", "sim/pelk-tool-sim"]:
        if not os.path.exists(os.path.join(build, needed)):
            sys.exit(f"missing {needed} in {build}: run scripts/build first")
    if shutil.which("Xvfb") is None or shutil.which("WebKitWebDriver") is None:
        sys.exit("Xvfb or WebKitWebDriver is missing: run scripts/bootstrap")

    home = tempfile.mkdtemp(prefix="pelk-scroll-bench-")
    # Drawn without compositing, as the application draws on a software renderer; the bare
    # window's data folders are the application's.
    env = dict(application_env(home, 0), HOME=home)
    device, ready = start_simulated_programmer(env, home, options.chip)
    programs = {}
    try:
        if not ready:
            sys.exit("the device simulator did not start")
        programs["application"] = Program(os.path.join(build, "pelk-programmer"), env, prepare_application(options.chip))
        rows = programs["application"].rows
        programs["bare window"] = Program(os.path.join(build, "bench", "bare_webview"), env, prepare_bare(rows))
        samples = {name: [] for name in programs}
        for program in programs.values():
            program.scroll(60)  # warm-up
        for run in range(options.runs):
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                fps, p95 = programs[name].scroll(options.frames)
                samples[name].append((fps, p95))
                print(f"run {run + 1} {name:12} {fps:5.1f} fps  p95 {p95:5.1f} ms", flush=True)
    finally:
        for program in programs.values():
            program.stop()
        stop_processes(device)
        shutil.rmtree(home, ignore_errors=True)

    print(f"{rows:.0f} rows, {options.frames} frames of {STEP} px; medians of {options.runs} runs, load average "
          f"{' '.join(f'{x:.1f}' for x in os.getloadavg())} on {os.cpu_count()} cores")
    for name, values in samples.items():
        print(f"{name:12} {statistics.median(v[0] for v in values):5.1f} fps  p95 {statistics.median(v[1] for v in values):5.1f} ms")
    ratios = [app[0] / bare[0] for app, bare in zip(samples["application"], samples["bare window"])]
    print(f"app/bare     frame rate {statistics.median(ratios):.2f}x (goal >= 0.90x), application p95 "
          f"{statistics.median(v[1] for v in samples['application']):.1f} ms (goal <= 20 ms)")


if __name__ == "__main__":
    main()
