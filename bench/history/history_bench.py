#!/usr/bin/env python3
"""What the version history costs.

1. Save latency: two servers, one with history.enabled false; 1,000 saves of a 2 KB draft on each
   (POST /api/drafts/save on a keep-alive connection, alternating between the servers so both see
   the same load): p50 and p99, and the p99 ratio (goal: history on at most 1.3 times off).
2. Size: N drafts (default 10,000) edited 20 times each through the route (each edit changes a
   line); history.db's size against the bytes of all the texts it holds (goal: under 0.5).

Usage: bench/history/history_bench.py [--saves 1000] [--drafts 10000] [--edits 20]
"""
import argparse, http.client, json, os, random, shutil, statistics, subprocess, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.environ.get("SERVER_BIN", os.path.join(ROOT, "build", "bin", "zephrahold-server"))
WORDS = "sun dryer panel kyoto ridge wind tide ink stone garden river north light paper".split()


class Server:
    def __init__(self, work, name, config):
        self.app = os.path.join(work, name)
        os.makedirs(self.app)
        with open(os.path.join(self.app, "zephrahold_config.json"), "w") as f:
            json.dump(config, f)
        self.proc = subprocess.Popen([SERVER, "--app-dir", self.app, "--port", "0", "--bind", "127.0.0.1"],
                                     stdout=subprocess.PIPE, text=True)
        for line in self.proc.stdout:
            if "running on port" in line:
                self.port = int(line.rsplit(" ", 1)[1])
                break
        self.token = json.load(open(os.path.join(self.app, "zephrahold_config.json")))["server"]["auth_token"]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)

    def call(self, method, path, body=None):
        self.conn.request(method, path, body=json.dumps(body) if body is not None else None,
                          headers={"Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
        r = self.conn.getresponse()
        return r.status, r.read()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def text(rnd, n, edit):
    body = " ".join(rnd.choice(WORDS) for _ in range(330))
    return f"# Note {n}\n**Date:** 2026-01-01\n**Status:** Draft\n**Tags:** bench\n\n{body}\n\nedit {edit}\n"


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--saves", type=int, default=1000)
    ap.add_argument("--drafts", type=int, default=10000)
    ap.add_argument("--edits", type=int, default=20)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zh-history-bench-")
    print("load before:", " ".join(open("/proc/loadavg").read().split()[:3]))
    try:
        on = Server(work, "on", {})
        off = Server(work, "off", {"history": {"enabled": False}})
        rnd = random.Random(3)
        base = text(rnd, 0, 0)
        times = {"on": [], "off": []}
        for i in range(args.saves):
            for name, s in (("on", on), ("off", off)) if i % 2 == 0 else (("off", off), ("on", on)):
                content = base.replace("edit 0", f"edit {i}")
                t = time.perf_counter()
                status, _ = s.call("POST", "/api/drafts/save", {"filename": "NOTE.md", "content": content})
                times[name].append((time.perf_counter() - t) * 1000)
                assert status == 200, status
        for name in ("on", "off"):
            print(f"save, history {name}: p50 {statistics.median(times[name]):.3f} ms, p99 {pct(times[name], 0.99):.3f} ms")
        print(f"p99 ratio on/off: {pct(times['on'], 0.99) / pct(times['off'], 0.99):.2f} (goal <= 1.3)")
        off.stop()

        held = 0
        rnd = random.Random(5)
        texts = [text(rnd, n, 0) for n in range(args.drafts)]
        started = time.perf_counter()
        for edit in range(args.edits):
            for n in range(args.drafts):
                content = texts[n].replace("edit 0", f"edit {edit}").replace(" sun ", f" sun{edit} ", 1)
                status, _ = on.call("POST", "/api/drafts/save", {"filename": f"N{n:05d}.md", "content": content})
                assert status == 200, status
                held += len(content.encode())
        took = time.perf_counter() - started
        time.sleep(2)
        db = os.path.join(on.app, "history.db")
        size = os.path.getsize(db) + (os.path.getsize(db + "-wal") if os.path.exists(db + "-wal") else 0)
        print(f"{args.drafts} drafts x {args.edits} edits ({took:.0f} s): texts held {held / 2**20:.1f} MiB, "
              f"history.db {size / 2**20:.1f} MiB, ratio {size / held:.3f} (goal < 0.5)")
        on.stop()
        print("load after:", " ".join(open("/proc/loadavg").read().split()[:3]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
