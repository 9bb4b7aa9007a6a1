#!/usr/bin/env python3
"""Desktop app start-up against the headless server, measured in the same run.

For each round, in alternation:
  - headless: launch zephrahold-server, poll GET /api/ping until it answers;
  - selector: launch zephrahold under one shared Xvfb, wait for its trace line
    "mode selector drawn";
  - server mode: launch zephrahold --mode server, poll /api/ping until the in-process server
    answers.
Then the idle resident memory of the desktop app in server mode, 5 s after its server answered.

The server-mode runs also collect the app's --trace-startup milestones (each carries the monotonic
clock's reading, the clock this script reads too) and print the median time of each from the
launch and from the milestone before it, ending with the first /api/ping answer.

Usage: bench/desktop/startup_bench.py [BUILD_DIR] [ROUNDS]
"""
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
server_bin = os.path.join(build, "bin", "zephrahold-server")
desktop_bin = os.path.join(build, "bin", "zephrahold")
CLOSED_HOSTS = '{"tools": {"github_url": "http://127.0.0.1:9/gh", "github_api_url": "http://127.0.0.1:9/api"}}'


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


TRACE = re.compile(r"^\[trace\] (.*) -?\d+ ms @([0-9.]+) cpu ([0-9.]+)$")
PING = "first /api/ping answered"


def wait_ping(port, proc, limit=30.0):
    """Polls until /api/ping answers; returns the monotonic time of the answer."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if proc.poll() is not None:
            raise RuntimeError("process ended before answering")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/ping", timeout=0.5) as r:
                if r.status == 200:
                    return time.monotonic()
        except OSError:
            time.sleep(0.005)
    raise RuntimeError("no answer to /api/ping")


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def app_dir(root, name):
    path = os.path.join(root, name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "zephrahold_config.json"), "w") as f:
        f.write(CLOSED_HOSTS)
    return path


def headless(app, cpu=None):
    port = free_port()
    start = time.monotonic()
    proc = subprocess.Popen([server_bin, "--app-dir", app, "--port", str(port), "--bind", "127.0.0.1"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        elapsed = wait_ping(port, proc) - start
        if cpu is not None:
            cpu.append(cpu_ms(proc.pid))
        return elapsed
    finally:
        stop(proc)


def milestones(text, launched, answered):
    """[(name, seconds since launch, process CPU ms)] of the trace lines, in order, then the first
    answer (its CPU time unknown)."""
    out = []
    for line in text.splitlines():
        m = TRACE.match(line.strip())
        if m:
            # Ports, addresses and ids differ from run to run; the first of a repeated name counts.
            name = re.sub(r"[0-9a-f]*[0-9][0-9a-f.:]*", "N", m.group(1))
            if all(name != row[0] for row in out):
                out.append((name, float(m.group(2)) - launched, float(m.group(3))))
    out.sort(key=lambda row: row[1])
    out.append((PING, answered - launched, None))
    return out


def cpu_ms(pid):
    """CPU time of the process's live threads so far (their scheduler run time), in ms."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e6


def desktop(app, env, server_mode, keep=False, traces=None):
    port = free_port()
    args = [desktop_bin, "--app-dir", app, "--port", str(port), "--bind", "127.0.0.1",
            "--trace-startup"]
    if server_mode:
        args += ["--mode", "server"]
    start = time.monotonic()
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        if server_mode:
            answered = wait_ping(port, proc)
            elapsed = answered - start
            if keep:
                return elapsed, proc
            if traces is not None:
                stop(proc)
                traces.append(milestones(proc.stdout.read(), start, answered))
            return elapsed
        for line in proc.stdout:
            if "mode selector drawn" in line:
                return time.monotonic() - start
        raise RuntimeError("no trace line from zephrahold")
    finally:
        if not keep:
            stop(proc)


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def main():
    for binary in (server_bin, desktop_bin):
        if not os.path.exists(binary):
            sys.exit(f"missing {binary}: build first")
    root = tempfile.mkdtemp(prefix="zephra-desktop-bench-")
    display = ":%d" % (90 + os.getpid() % 100)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    env = dict(os.environ, DISPLAY=display, XDG_CONFIG_HOME=os.path.join(root, "config"))
    env.pop("QT_QPA_PLATFORM", None)
    try:
        a_headless = app_dir(root, "headless")
        a_desktop = app_dir(root, "desktop")
        # Warm-up: first starts create the configuration, token and databases.
        headless(a_headless)
        desktop(a_desktop, env, True)
        h, s, d, traces, hcpu = [], [], [], [], []
        for _ in range(rounds):
            h.append(headless(a_headless, hcpu))
            s.append(desktop(a_desktop, env, False))
            d.append(desktop(a_desktop, env, True, traces=traces))
        elapsed, proc = desktop(a_desktop, env, True, keep=True)
        time.sleep(5)
        rss = rss_mib(proc.pid)
        stop(proc)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)

    mh, ms, md = statistics.median(h), statistics.median(s), statistics.median(d)
    print(f"rounds: {rounds}, load average: {os.getloadavg()[0]:.2f}")
    print(f"headless server to /api/ping:            median {mh*1000:7.0f} ms  (min {min(h)*1000:.0f})")
    print(f"desktop launch to mode selector drawn:   median {ms*1000:7.0f} ms  (min {min(s)*1000:.0f})  goal < 1500 ms")
    print(f"desktop launch to in-process /api/ping:  median {md*1000:7.0f} ms  (min {min(d)*1000:.0f})")
    print(f"in-process server after the selector:    median {(md-ms)*1000:7.0f} ms")
    print(f"ratio launch-to-ping desktop/headless:   {md/mh:.2f}")
    print(f"ratio server start after selector/headless: {(md-ms)/mh:.2f} (goal <= 1.20)")
    print(f"idle resident memory, server mode:       {rss:.1f} MiB")
    print_same_run(traces, mh, hcpu)
    print_milestones(traces)


def between(traces, first, last, cpu=False):
    """Per run, the time (or process CPU ms) from milestone `first` to `last`."""
    out = []
    for run in traces:
        rows = {row[0]: row for row in run}
        if first in rows and last in rows:
            if cpu:
                out.append(rows[last][2] - rows[first][2])
            else:
                out.append((rows[last][1] - rows[first][1]) * 1000)
    return out


def print_same_run(traces, mh, hcpu):
    """The in-process start measured inside each run (not as a difference of two medians)."""
    after = between(traces, "mode selector drawn", PING)
    ui = between(traces, "mode selector drawn", "server start requested")
    server = between(traces, "server start requested", PING)
    if not after:
        return
    ma = statistics.median(after)
    print(f"same run, selector drawn -> /api/ping:   median {ma:7.1f} ms  ratio to headless {ma/(mh*1000):.2f} (goal <= 1.20)")
    print(f"  of which selector drawn -> start requested (interface): median {statistics.median(ui):.1f} ms")
    print(f"  of which start requested -> /api/ping (server thread):  median {statistics.median(server):.1f} ms")
    cpu = between(traces, "mode selector drawn", "server start-up sequence done", cpu=True)
    if cpu and hcpu:
        mc, mhc = statistics.median(cpu), statistics.median(hcpu)
        print(f"CPU time, headless launch -> /api/ping (live threads):        median {mhc:6.1f} ms")
        print(f"CPU time, desktop selector drawn -> server listening (process): median {mc:6.1f} ms  ratio {mc/mhc:.2f}")


def print_milestones(traces):
    """Medians per milestone over the rounds (the names of the first round, in its order): time
    from launch, time and process CPU time from the milestone before."""
    if not traces:
        return
    print("server-mode milestones (median ms: from launch, from the one before, CPU from the one before):")
    names = [row[0] for row in traces[0]]
    for i, name in enumerate(names):
        at, step, cpu = [], [], []
        for run in traces:
            rows = {row[0]: row for row in run}
            if name not in rows:
                continue
            at.append(rows[name][1])
            before = rows.get(names[i - 1]) if i > 0 else None
            if before:
                step.append(rows[name][1] - before[1])
                if rows[name][2] is not None and before[2] is not None:
                    cpu.append(rows[name][2] - before[2])
        step_text = f"{statistics.median(step)*1000:+7.1f}" if step else "       "
        cpu_text = f"{statistics.median(cpu):+7.1f}" if cpu else "       "
        print(f"  {statistics.median(at)*1000:7.1f} {step_text} {cpu_text}  {name}")


if __name__ == "__main__":
    main()
