#!/usr/bin/env python3
"""Device sync at scale: 10,000 drafts recorded in server A's ledger reach server B.

Two real zephrahold-server processes on loopback ("hybrid" mode, sync_interval 1, the ledger
exchange with its pages of 500). A's data folder is prepared before the run: the draft files and
one "create" entry per draft in its ledger, as a server that records local edits holds them. The
two servers are then paired with each other (the "pair" message, both ways) and the clock runs
until B's drafts folder holds every draft with A's text. Each server reaches the other through a
small counting relay, so the bytes both sides sent are known.

Reference, same run: copying the same files with `cp` and inserting the same rows into a plain
SQLite table with the sqlite3 shell (one transaction), on the same disk.

Prints the time, the ratio (goal <= 10), entries per second and the most in one second (a cycle runs pages until caught up), bytes sent per draft
and the peak resident memory of both servers (goal < 64 MiB). Exits 1 when a goal is missed.

Usage: bench/sync/sync_bench.py [build-dir]   (env DRAFTS=10000)
"""
import json
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
SERVER = BUILD / "bin" / "zephrahold-server"
DRAFTS = int(os.environ.get("DRAFTS", "10000"))
CONFIG = {"mode": "hybrid", "sync_interval": 1, "auto_transcribe": False,
          "sync": {"record_local_edits": True}}


def draft_text(i):
    return (f"# Idea {i}\n\n**Status:** Draft\n**Tags:** bench\n\n## The Pitch\n"
            f"A short note of about three hundred bytes, the size of a quick capture. {i}\n\n"
            "## Action Items\n- [ ] Refine this document\n" + "x" * 120 + "\n")


class Server:
    def __init__(self, app_dir):
        self.app_dir = Path(app_dir)
        self.app_dir.mkdir(parents=True, exist_ok=True)
        (self.app_dir / "zephrahold_config.json").write_text(json.dumps(CONFIG))
        self.log = open(self.app_dir / "console.log", "w+")
        self.proc = subprocess.Popen(
            [str(SERVER), "--app-dir", str(self.app_dir), "--port", "0", "--bind", "127.0.0.1"],
            stdout=self.log, stderr=subprocess.STDOUT)
        self.port = None
        for _ in range(200):
            text = (self.app_dir / "console.log").read_text()
            if "running on port " in text:
                self.port = int(text.split("running on port ")[1].split()[0])
                break
            time.sleep(0.05)
        if not self.port:
            raise SystemExit("server did not start:\n" + text)
        self.token = json.loads((self.app_dir / "zephrahold_config.json").read_text())["server"]["auth_token"]

    def call(self, method, path, body=None):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        data = json.dumps(body) if body is not None else None
        conn.request(method, path, data, {"Authorization": "Bearer " + self.token,
                                          "Content-Type": "application/json"})
        reply = conn.getresponse().read()
        conn.close()
        return json.loads(reply)

    def peak_rss_mib(self):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return 0.0

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


class CountingRelay:
    """Listens on a loopback port and passes every connection on to target, counting bytes."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.bytes = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:  # the server has stopped
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    def _pipe(self, src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                with self.lock:
                    self.bytes += len(data)
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def prepare_a(app_dir):
    """Draft files and their ledger entries in A's data folder (A started once for its schema)."""
    first = Server(app_dir)
    first.stop()
    drafts = Path(app_dir) / "DRAFTS"
    drafts.mkdir(exist_ok=True)
    db = sqlite3.connect(Path(app_dir) / "sync_ledger.db")
    device = db.execute("SELECT device_id FROM device").fetchone()[0]
    rows = []
    for i in range(DRAFTS):
        name = f"BENCH_{i:05d}.md"
        text = draft_text(i)
        path = drafts / name
        path.write_text(text)
        st = path.stat()
        stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()) + f".{i % 1000:03d}Z"
        rows.append((device, "draft", name, "create", stamp,
                     f"{st.st_size}_{st.st_mtime_ns // 1_000_000}", st.st_size,
                     json.dumps({"content": text})))
    with db:
        db.executemany("INSERT INTO sync_ledger (device_id, entity_type, entity_id, action, "
                       "timestamp, checksum, size_bytes, metadata) VALUES (?,?,?,?,?,?,?,?)", rows)
    db.close()
    return rows


def reference(work, drafts_dir, rows):
    """cp of the draft files and the same rows into a plain SQLite table, timed together."""
    sql = work / "rows.sql"
    with open(sql, "w") as out:
        out.write("CREATE TABLE entries (seq INTEGER PRIMARY KEY AUTOINCREMENT, device_id TEXT, "
                  "entity_type TEXT, entity_id TEXT, action TEXT, timestamp TEXT, checksum TEXT, "
                  "size_bytes INTEGER, metadata TEXT);\nBEGIN;\n")
        for r in rows:
            values = ",".join("'" + str(v).replace("'", "''") + "'" if isinstance(v, str)
                              else str(v) for v in r)
            out.write(f"INSERT INTO entries (device_id, entity_type, entity_id, action, timestamp,"
                      f" checksum, size_bytes, metadata) VALUES ({values});\n")
        out.write("COMMIT;\n")
    target = work / "ref"
    start = time.monotonic()
    subprocess.run(["cp", "-r", str(drafts_dir), str(target)], check=True)
    with open(sql) as script:
        subprocess.run(["sqlite3", str(work / "ref.db")], stdin=script, check=True)
    subprocess.run(["sync"], check=True)
    return time.monotonic() - start


def holds_all(drafts_dir):
    try:
        return sum(1 for e in os.scandir(drafts_dir) if e.name.startswith("BENCH_"))
    except FileNotFoundError:
        return 0


def main():
    work = Path(tempfile.mkdtemp(prefix="sync-bench-"))
    try:
        rows = prepare_a(work / "a")
        ref_s = reference(work, work / "a" / "DRAFTS", rows)
        a = Server(work / "a")
        b = Server(work / "b")
        relay_a, relay_b = CountingRelay(a.port), CountingRelay(b.port)
        a_id = a.call("GET", "/api/sync/status")["device_id"]
        b_id = b.call("GET", "/api/sync/status")["device_id"]
        start = time.monotonic()
        for server, peer_id, peer, relay in ((a, b_id, b, relay_b), (b, a_id, a, relay_a)):
            server.call("POST", "/api/sync/changes", {
                "action": "pair", "device_id": peer_id, "device_name": "bench-peer",
                "platform": "linux", "token": peer.token, "remote_host": "127.0.0.1",
                "remote_port": relay.port})
        landed = []  # (seconds, drafts B holds)
        while True:
            n = holds_all(work / "b" / "DRAFTS")
            landed.append((time.monotonic() - start, n))
            if n >= DRAFTS or landed[-1][0] > 600:
                break
            time.sleep(0.05)
        elapsed = landed[-1][0]
        wrong = [r[2] for r in rows
                 if (work / "b" / "DRAFTS" / r[2]).read_text() != json.loads(r[7])["content"]]
        peaks = (a.peak_rss_mib(), b.peak_rss_mib())
        sent = relay_a.bytes + relay_b.bytes
        a.stop()
        b.stop()
        # The most drafts that landed within one second (the period of sync_interval 1).
        per_cycle = 0
        for i, (t0, n0) in enumerate(landed):
            later = [n for t, n in landed[i:] if t - t0 <= 1.0]
            per_cycle = max(per_cycle, later[-1] - n0)
        ratio = elapsed / ref_s
        load = os.getloadavg()
        print(f"{DRAFTS} drafts, sync_interval 1, pages of 500; load average "
              f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"  sync A -> B            {elapsed:8.2f} s  ({landed[-1][1]} drafts, "
              f"{len(wrong)} with a wrong text)")
        print(f"  cp + sqlite3 (local)   {ref_s:8.2f} s")
        print(f"  ratio {ratio:.1f} (goal <= 10)")
        print(f"  entries/s {DRAFTS / elapsed:.0f}; most within one second {per_cycle}")
        print(f"  bytes sent (both ways) {sent} = {sent / DRAFTS:.0f} per draft "
              f"(draft text {len(draft_text(0))} bytes)")
        print(f"  peak resident memory A {peaks[0]:.1f} MiB, B {peaks[1]:.1f} MiB (goal < 64)")
        ok = landed[-1][1] >= DRAFTS and not wrong and ratio <= 10 and max(peaks) < 64
        print("PASS" if ok else "MISS")
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
