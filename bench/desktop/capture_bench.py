#!/usr/bin/env python3
"""Quick capture from `zephrahold --capture` to the window ready for typing.

Under one shared Xvfb, for each round:
  - warm: an app already running (client mode, --trace-startup) gets `zephrahold --capture`;
    the time runs from that command's launch to the running app's trace line
    "quick capture window ready" (both on the monotonic clock this script reads);
  - cold: `zephrahold --capture --trace-startup` with no app running; the time runs from its
    launch to its own "quick capture window ready".
Goals: warm under 300 ms, cold under 1.2 s.

Usage: bench/desktop/capture_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
desktop_bin = os.path.join(build, "bin", "zephrahold")
TRACE = re.compile(r"^\[trace\] (.*) -?\d+ ms @([0-9.]+) cpu ([0-9.]+)$")
READY = "quick capture window ready"


def reader(proc, lines):
    for raw in proc.stdout:
        m = TRACE.match(raw.decode(errors="replace").strip())
        if m:
            lines.put((m.group(1), float(m.group(2))))


def wait_for(lines, name, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            what, at = lines.get(timeout=max(0.01, end - time.monotonic()))
        except queue.Empty:
            break
        if what == name:
            return at
    raise RuntimeError("no trace line: " + name)


def start(args, env):
    proc = subprocess.Popen([desktop_bin] + args, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    lines = queue.Queue()
    threading.Thread(target=reader, args=(proc, lines), daemon=True).start()
    return proc, lines


def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    if not shutil.which("Xvfb"):
        sys.exit("needs Xvfb")
    work = tempfile.mkdtemp()
    display = ":%d" % (90 + os.getpid() % 50)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x900x24"],
                            stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work,
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=work)
    warm, cold = [], []
    try:
        for _ in range(rounds):
            proc, lines = start(["--capture", "--trace-startup"], env)
            launched = time.monotonic()
            cold.append((wait_for(lines, READY) - launched) * 1000)
            stop(proc)

            app, app_lines = start(["--mode", "client", "--trace-startup"], env)
            wait_for(app_lines, "mode selector drawn")
            time.sleep(0.5)
            launched = time.monotonic()
            subprocess.run([desktop_bin, "--capture"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=10)
            warm.append((wait_for(app_lines, READY) - launched) * 1000)
            stop(app)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("machine load: " + open("/proc/loadavg").read().split(" ", 3)[0])
    print("quick capture, app running:   median %6.0f ms  (min %.0f)  goal < 300 ms"
          % (statistics.median(warm), min(warm)))
    print("quick capture, cold:          median %6.0f ms  (min %.0f)  goal < 1200 ms"
          % (statistics.median(cold), min(cold)))


main()
