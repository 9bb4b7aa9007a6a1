#!/usr/bin/env python3
"""Backups under load: 10,000 drafts of about 2 KB and 1 GB of media (already compressed, like
video: random bytes) in one installation.

1. `zephrahold-server --backup` against `tar --zstd -cf` over the same folder, alternating rounds
   (same compressor, zstd's default level 3; the page cache warm for both): the archive must be
   written at least at 0.7 times tar's speed.
2. A running server makes a backup (POST /api/backup) while a client sends GET /api/ping on one
   keep-alive connection every 5 ms: p99 and max of the ping answers during the backup.

Usage: bench/backup/backup_bench.py [--drafts N] [--media-mb M] [--rounds R]
Prints the load average before and after (figures are only comparable on a quiet machine).
"""
import argparse, http.client, json, os, random, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.environ.get("SERVER_BIN", os.path.join(ROOT, "build", "bin", "zephrahold-server"))
WORDS = "sun dryer panel kyoto ridge wind tide ink stone garden river north light paper".split()


def load():
    return open("/proc/loadavg").read().split()[:3]


def make_installation(app, drafts, media_mb):
    os.makedirs(os.path.join(app, "DRAFTS"))
    rnd = random.Random(7)
    for i in range(drafts):
        body = " ".join(rnd.choice(WORDS) for _ in range(330))
        with open(os.path.join(app, "DRAFTS", f"IDEA_{i:05d}.md"), "w") as f:
            f.write(f"# Idea {i}\n**Date:** 2026-01-01\n**Status:** Draft\n**Tags:** bench\n\n{body}\n")
    per_file = 10 << 20
    for i in range(max(1, (media_mb << 20) // per_file)):
        folder = os.path.join(app, "MEDIA", f"IDEA_{i:05d}", "original")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "clip.mp4"), "wb") as f:
            f.write(os.urandom(per_file))
    with open(os.path.join(app, "zephrahold_config.json"), "w") as f:
        json.dump({"server": {"bind": "127.0.0.1", "port": 0}}, f)


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


def start_server(app):
    proc = subprocess.Popen([SERVER, "--app-dir", app, "--port", "0", "--bind", "127.0.0.1"],
                            stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        if "running on port" in line:
            return proc, int(line.rsplit(" ", 1)[1])
    raise SystemExit("the server did not start")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--drafts", type=int, default=10000)
    ap.add_argument("--media-mb", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="zh-backup-bench-")
    try:
        app = os.path.join(work, "app")
        make_installation(app, args.drafts, args.media_mb)
        print(f"load before: {' '.join(load())}")
        size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(app) for f in fs)
        print(f"installation: {args.drafts} drafts, {size / 2**20:.0f} MiB")
        ours, tars = [], []
        for r in range(args.rounds):
            out = os.path.join(work, "ours.tar.zst")
            ours.append(timed([SERVER, "--app-dir", app, "--backup", out]))
            os.remove(out)
            out = os.path.join(work, "tar.tar.zst")
            tars.append(timed(["tar", "--zstd", "-cf", out, "-C", app, "."]))
            os.remove(out)
        o, t = statistics.median(ours), statistics.median(tars)
        print(f"zephrahold-server --backup: median {o:.2f} s ({size / o / 2**20:.0f} MiB/s); rounds {[round(x, 2) for x in ours]}")
        print(f"tar --zstd -cf:             median {t:.2f} s ({size / t / 2**20:.0f} MiB/s); rounds {[round(x, 2) for x in tars]}")
        print(f"speed ratio (ours / tar): {t / o:.2f} (goal >= 0.7)")

        proc, port = start_server(app)
        try:
            token = json.load(open(os.path.join(app, "zephrahold_config.json")))["server"]["auth_token"]
            conn = http.client.HTTPConnection("127.0.0.1", port)
            def call(method, path):
                conn.request(method, path, headers={"Authorization": f"Bearer {token}"})
                r = conn.getresponse()
                return r.status, r.read()
            status, _ = call("POST", "/api/backup")
            assert status == 202, status
            pings = []
            started = time.perf_counter()
            while True:
                t0 = time.perf_counter()
                call("GET", "/api/ping")
                pings.append((time.perf_counter() - t0) * 1000)
                if len(pings) % 20 == 0:
                    _, body = call("GET", "/api/backup")
                    if not json.loads(body)["running"]:
                        break
                time.sleep(0.005)
            took = time.perf_counter() - started
            _, body = call("GET", "/api/backup")
            last = json.loads(body)["last"]
            pings.sort()
            p99 = pings[int(len(pings) * 0.99) - 1]
            print(f"in-server backup: {took:.1f} s, ok={last['ok']}, {last['size']}; "
                  f"{len(pings)} pings: p50 {statistics.median(pings):.2f} ms, p99 {p99:.2f} ms, "
                  f"max {pings[-1]:.2f} ms (goal p99 < 20 ms)")
        finally:
            proc.terminate()
            proc.wait()
        print(f"load after: {' '.join(load())}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
