#!/usr/bin/env python3
"""Device sync under network faults: N real servers on a private network, cut apart and healed.

Every server runs in a network namespace of its own (netlab.py), all of them on one bridge. They
pair with each other in a full mesh through the pairing routes (a PIN from GET /api/sync/pin, the
token from POST /api/sync/pair, the sync peer from the "pair" message), run in "hybrid" mode with
`sync_interval` 1 and `sync.record_local_edits` on. The run:

 1. spreads --initial drafts made on random servers to every server;
 2. for each --partition: cuts the network into the groups given (nftables), runs --ops seeded
    random operations on random servers for --cut-seconds (creates, edits and deletions through the
    draft routes and the offline route, and concurrent edits of one draft on two servers of
    different sides), then heals;
 3. waits for the servers to agree, then checks:
    - every server holds the same drafts (names and texts);
    - every edit that no later operation had seen is the live text of its draft or a conflict
      copy of it (nothing lost);
    - a deletion made after seeing every edit of its draft is not undone;
    - no edit's text is held twice (exactly one conflict copy per conflicting pair);
    - no ledger and no change log keeps growing once nobody edits (they stand still for
      --quiet-seconds within --quiet-limit after the drafts agree);
    - no server recorded one entry twice (entries applied twice);
    and reports the time to converge after the last heal, the bytes the servers sent each other
    per draft, and the peak resident memory of each server.

Every operation's text names the operation and the text it replaced ("op-12 after op-7"), read
from the server's drafts folder just before it, which is what the oracle builds on. Operations on
one server run one after the other; different servers work at the same time.

Needs root (network namespaces). Exits 0 when every check passes, 1 when one fails, 77 when it
cannot run here (not root, tools missing). --keep leaves the servers' folders for inspection.
"""
import argparse
import ctypes
import http.client
import json
import os
import queue
import random
import re
import secrets
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from netlab import NetLab  # noqa: E402

PORT = 8004
TOKEN_RE = re.compile(r"\bop-(\d+)\b")
PARENT_RE = re.compile(r"\bop-\d+ after (op-(\d+)|none)\b")


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


def _die_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6").prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def token_of(text):
    m = TOKEN_RE.search(text or "")
    return int(m.group(1)) if m else None


class Server:
    def __init__(self, lab, index, binary, root, config):
        self.lab, self.index = lab, index
        self.addr = lab.addr(index)
        self.app_dir = Path(root) / f"s{index}"
        self.app_dir.mkdir(parents=True)
        self.token = secrets.token_urlsafe(32)
        cfg = dict(config)
        cfg["server"] = {"auth_token": self.token}
        (self.app_dir / "zephrahold_config.json").write_text(json.dumps(cfg, indent=2))
        self.log_path = self.app_dir / "console.log"
        self.log_file = open(self.log_path, "w")
        env = dict(os.environ, HOME=str(self.app_dir))
        # `ip netns exec` becomes the server; it ends with the driver even when the driver is
        # killed (a test runner's time-out).
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", lab.host_ns(index), binary, "--app-dir", str(self.app_dir),
             "--port", str(PORT), "--bind", self.addr],
            stdout=self.log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
            preexec_fn=_die_with_parent)
        self.peak_rss = 0
        deadline = time.time() + 60
        while "running on port" not in self.log_path.read_text():
            if self.proc.poll() is not None or time.time() > deadline:
                raise RuntimeError(f"server {index} did not start:\n{self.log_path.read_text()}")
            time.sleep(0.1)
        self.device_id = self.call("GET", "/api/sync/status")["device_id"]

    def call(self, method, path, body=None, timeout=60, expect=200):
        conn = http.client.HTTPConnection(self.addr, PORT, timeout=timeout)
        try:
            data = json.dumps(body) if body is not None else None
            conn.request(method, path, data, {"Authorization": "Bearer " + self.token,
                                              "Content-Type": "application/json"})
            reply = conn.getresponse()
            raw = reply.read()
        finally:
            conn.close()
        if expect is not None and reply.status != expect:
            raise RuntimeError(f"s{self.index} {method} {path}: {reply.status} {raw[:300]!r}")
        return json.loads(raw) if raw else {}

    @property
    def drafts_dir(self):
        return self.app_dir / "DRAFTS"

    def drafts(self):
        """Draft file name → text (staged writes, hidden files left out)."""
        out = {}
        try:
            names = os.listdir(self.drafts_dir)
        except FileNotFoundError:
            return out
        for name in names:
            if name.startswith("."):
                continue
            try:
                out[name] = (self.drafts_dir / name).read_text()
            except (FileNotFoundError, IsADirectoryError, UnicodeDecodeError):
                pass
        return out

    def ledger_db(self):
        return sqlite3.connect(f"file:{self.app_dir / 'sync_ledger.db'}?mode=ro", uri=True,
                               timeout=10)

    def counts(self):
        """(max seq of the ledger, rows of the change log)."""
        db = self.ledger_db()
        try:
            seq = db.execute("SELECT COALESCE(MAX(seq), 0) FROM sync_ledger").fetchone()[0]
            changes = db.execute("SELECT COUNT(*) FROM changes").fetchone()[0]
        finally:
            db.close()
        return seq, changes

    def applied_twice(self):
        db = self.ledger_db()
        try:
            return db.execute(
                "SELECT COALESCE(SUM(n - 1), 0) FROM (SELECT COUNT(*) AS n FROM sync_ledger "
                "GROUP BY device_id, entity_type, entity_id, action, timestamp, "
                "COALESCE(checksum, '') HAVING n > 1)").fetchone()[0]
        finally:
            db.close()

    def sample_rss(self):
        try:
            for line in open(f"/proc/{self.proc.pid}/status"):
                if line.startswith("VmHWM:"):
                    self.peak_rss = max(self.peak_rss, int(line.split()[1]) * 1024)
        except FileNotFoundError:
            pass

    def stop(self):
        if self.proc.poll() is None:
            self.sample_rss()
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log_file.close()


def pair_mesh(servers):
    """Every server gets a token to every other through the PIN pairing, then a sync peer."""
    for a in servers:
        for b in servers:
            if a is b:
                continue
            pin = b.call("GET", "/api/sync/pin")["pin"]
            paired = b.call("POST", "/api/sync/pair",
                            {"pin": pin, "device_id": a.device_id, "device_name": f"s{a.index}",
                             "platform": "linux"})
            if not paired.get("success"):
                raise RuntimeError(f"pairing s{a.index} with s{b.index} failed: {paired}")
            reply = a.call("POST", "/api/sync/changes",
                           {"action": "pair", "device_id": b.device_id,
                            "device_name": f"s{b.index}", "platform": "linux",
                            "token": paired["auth_token"], "remote_host": b.addr,
                            "remote_port": PORT})
            if reply.get("status") != "paired":
                raise RuntimeError(f"registering s{b.index} on s{a.index} failed: {reply}")


def words(rng, n=12):
    pool = ("idea note draft plan sketch garden river lamp paper quiet signal north window "
            "market bridge copper orbit meadow").split()
    return " ".join(rng.choice(pool) for _ in range(n))


class Workload:
    """Seeded operations on the servers, and the record of what each one saw and did."""

    def __init__(self, servers, seed):
        self.servers = servers
        self.rng = random.Random(seed)
        self.seed = seed
        self.next_op = 1
        self.ops = {}  # op number → record
        self.lock = threading.Lock()
        self.queues = {s.index: queue.Queue() for s in servers}
        self.workers = [threading.Thread(target=self._work, args=(s,), daemon=True)
                        for s in servers]
        for w in self.workers:
            w.start()
        self.errors = []

    def _number(self):
        with self.lock:
            n = self.next_op
            self.next_op += 1
            return n

    def _work(self, server):
        q = self.queues[server.index]
        while True:
            job = q.get()
            if job is None:
                return
            try:
                job()
            except Exception as e:  # a refused or failed call: recorded, not fatal
                with self.lock:
                    self.errors.append(f"s{server.index}: {e}")
            finally:
                q.task_done()

    def drain(self):
        for q in self.queues.values():
            q.join()

    def close(self):
        for q in self.queues.values():
            q.put(None)

    @staticmethod
    def _text(name, n, parent):
        return f"# {name}\n\nop-{n} after {('op-' + str(parent)) if parent else 'none'}\n\n"

    def _record(self, n, **fields):
        fields.update(n=n, t=time.time())
        with self.lock:
            self.ops[n] = fields

    @staticmethod
    def _live_drafts(server):
        return sorted(k for k in server.drafts() if ".conflict." not in k)

    # -- operations; each runs on its server's worker ------------------------------------------
    def create(self, server, how):
        n = self._number()
        rng = random.Random(self.seed * 1000003 + n)
        name = f"n{n:05d}.md"
        text = self._text(name, n, None) + words(rng) + "\n"
        if how == "route":
            server.call("POST", "/api/drafts/save", {"filename": name, "content": text})
        elif how == "offline":
            server.call("POST", "/api/sync/drafts/offline",
                        {"entity_id": name, "content": text, "action": "create"})
        else:  # from the template; the title carries the operation's number
            name = server.call("POST", "/api/drafts/new", {"title": f"Idea op-{n}",
                                                           "tags": "faults"})["filename"]
        self._record(n, kind="create", how=how, server=server.index, draft=name, parent=None)

    def edit(self, server, how, name=None):
        n = self._number()
        rng = random.Random(self.seed * 1000003 + n)
        if name is None:
            live = self._live_drafts(server)
            if not live:
                return
            name = rng.choice(live)
        try:
            current = (server.drafts_dir / name).read_text()
        except FileNotFoundError:
            return
        parent = token_of(current)
        text = self._text(name, n, parent) + words(rng) + "\n"
        if how == "route":
            server.call("POST", "/api/drafts/save", {"filename": name, "content": text})
        else:
            server.call("POST", "/api/sync/drafts/offline",
                        {"entity_id": name, "content": text, "action": "update"})
        self._record(n, kind="edit", how=how, server=server.index, draft=name, parent=parent)

    def delete(self, server, how):
        n = self._number()
        rng = random.Random(self.seed * 1000003 + n)
        live = self._live_drafts(server)
        if not live:
            return
        name = rng.choice(live)
        try:
            parent = token_of((server.drafts_dir / name).read_text())
        except FileNotFoundError:
            return
        if how == "route":
            server.call("POST", "/api/drafts/delete", {"filename": name})
        else:
            server.call("POST", "/api/sync/drafts/offline", {"entity_id": name,
                                                             "action": "delete"})
        self._record(n, kind="delete", how=how, server=server.index, draft=name, parent=parent)

    # -- scheduling ------------------------------------------------------------------------------
    def submit(self, server, fn, *args):
        self.queues[server.index].put(lambda: fn(server, *args))

    def random_op(self, groups):
        rng = self.rng
        server = rng.choice(self.servers)
        r = rng.random()
        if r < 0.10:
            self.submit(server, self.create, "route")
        elif r < 0.15:
            self.submit(server, self.create, "offline")
        elif r < 0.17:
            self.submit(server, self.create, "template")
        elif r < 0.47:
            self.submit(server, self.edit, "route")
        elif r < 0.62:
            self.submit(server, self.edit, "offline")
        elif r < 0.69:
            self.submit(server, self.delete, "route")
        elif r < 0.73:
            self.submit(server, self.delete, "offline")
        else:
            self.concurrent_edit(groups)

    def concurrent_edit(self, groups):
        """One draft edited on two servers at once, from different sides when cut."""
        rng = self.rng
        if groups and len(groups) > 1:
            g1, g2 = rng.sample(groups, 2)
            a = self.servers[rng.choice(g1) - 1]
            b = self.servers[rng.choice(g2) - 1]
        else:
            a, b = rng.sample(self.servers, 2)
        common = sorted(set(self._live_drafts(a)) & set(self._live_drafts(b)))
        if not common:
            return
        name = rng.choice(common)
        self.submit(a, self.edit, rng.choice(["route", "offline"]), name)
        self.submit(b, self.edit, rng.choice(["route", "offline"]), name)


def wait_converged(servers, timeout, settle):
    """Seconds until every server holds the same drafts and stays so for `settle` seconds."""
    start = time.time()
    agreed_at = None
    last = None
    while time.time() - start < timeout:
        states = [s.drafts() for s in servers]
        same = all(st == states[0] for st in states)
        if same:
            if agreed_at is None or states[0] != last:
                agreed_at = time.time()
            last = states[0]
            if time.time() - agreed_at >= settle:
                return agreed_at - start
        else:
            agreed_at = None
        time.sleep(0.5)
    return None


def describe_divergence(servers):
    states = [s.drafts() for s in servers]
    names = sorted(set().union(*states))
    lines = []
    for name in names:
        seen = [token_of(st.get(name)) if name in st else "-" for st in states]
        if len(set(map(str, seen))) > 1:
            lines.append(f"  {name}: " + " ".join(f"s{s.index}={v}" for s, v in
                                                  zip(servers, seen)))
    return lines


def check(ops, servers):
    """The oracle's checks on the final state; a list of (name, failures)."""
    results = []
    states = [s.drafts() for s in servers]
    final = states[0]
    diff = describe_divergence(servers)
    results.append(("same drafts on every server", diff))

    by_draft = {}
    for op in ops.values():
        by_draft.setdefault(op["draft"], []).append(op)
    parents = {op["parent"] for op in ops.values() if op["parent"]}

    def ancestors(token):
        seen = set()
        while token and token not in seen:
            seen.add(token)
            token = ops[token]["parent"] if token in ops else None
        return seen

    lost, undone, doubled, strays = [], [], [], []
    for draft, draft_ops in sorted(by_draft.items()):
        writes = [op for op in draft_ops if op["kind"] in ("create", "edit")]
        holders = {}  # token → files holding it, in server 1's final state
        for name, text in final.items():
            if name == draft or name.startswith(draft + ".conflict."):
                holders.setdefault(token_of(text), []).append(name)
        for op in writes:
            if op["n"] in parents:
                continue  # a later operation saw it
            if op["n"] not in holders:
                lost.append(f"  op-{op['n']} ({op['kind']} {op['how']} on s{op['server']} of "
                            f"{draft}, after op-{op['parent']}) is neither live nor a copy")
        for token, names in holders.items():
            if len(names) > 1:
                doubled.append(f"  op-{token} of {draft} is held by {names}")
            own = token in ops and ops[token]["draft"] == draft
            if not own:
                strays.append(f"  {names} hold op-{token}, not an edit of {draft}")
        for op in draft_ops:
            if op["kind"] != "delete":
                continue
            seen = ancestors(op["parent"])
            if all(w["n"] in seen for w in writes) and draft in final:
                undone.append(f"  op-{op['n']} (delete {op['how']} on s{op['server']} of {draft}"
                              f" after op-{op['parent']}) is undone: live op-"
                              f"{token_of(final[draft])}")
    results.append(("every unseen edit is live or a conflict copy", lost))
    results.append(("no deletion that saw every edit is undone", undone))
    results.append(("each text in one file only (one copy per conflict)", doubled))
    results.append(("every conflict copy holds an edit of its draft", strays))
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--server-binary", required=True)
    ap.add_argument("--servers", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--initial", type=int, default=20, help="drafts spread before the first cut")
    ap.add_argument("--partition", action="append", default=[],
                    help="groups of server numbers, e.g. 1,2/3,4,5 (repeat for more cuts)")
    ap.add_argument("--ops", type=int, default=150, help="operations during each cut")
    ap.add_argument("--cut-seconds", type=float, default=20)
    ap.add_argument("--between-seconds", type=float, default=10,
                    help="healed time between two cuts (no operations)")
    ap.add_argument("--delay-ms", type=int, default=0, help="server-to-server delay")
    ap.add_argument("--jitter-ms", type=int, default=0)
    ap.add_argument("--loss", type=float, default=0, help="server-to-server loss, percent")
    ap.add_argument("--converge-timeout", type=float, default=120)
    ap.add_argument("--settle", type=float, default=5, help="agreement must hold this long")
    ap.add_argument("--quiet-seconds", type=float, default=15,
                    help="after agreeing, ledgers must stand still this long ...")
    ap.add_argument("--quiet-limit", type=float, default=90,
                    help="... within this many seconds")
    ap.add_argument("--conflict-mode", default="lww")
    ap.add_argument("--workdir")
    ap.add_argument("--keep", action="store_true", help="keep the servers' folders")
    ap.add_argument("--json", help="write the figures to this file")
    args = ap.parse_args()

    # A runner's SIGTERM still tears the network and the servers down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if os.geteuid() != 0:
        print("SKIPPED: network namespaces need root")
        return 77
    for tool in ("ip", "nft") + (("vde_switch", "wirefilter")
                                 if args.delay_ms or args.loss else ()):
        if not shutil.which(tool):
            print(f"SKIPPED: {tool} is not installed (scripts/install-deps)")
            return 77
    partitions = [[[int(x) for x in g.split(",")] for g in p.split("/")]
                  for p in args.partition] or [[list(range(1, args.servers // 2 + 1)),
                                                list(range(args.servers // 2 + 1,
                                                           args.servers + 1))]]

    root = Path(args.workdir or tempfile.mkdtemp(prefix="sync-faults-"))
    root.mkdir(parents=True, exist_ok=True)
    config = {"mode": "hybrid", "sync_interval": 1, "auto_transcribe": False,
              "sync": {"record_local_edits": True, "conflict_mode": args.conflict_mode}}
    lab = NetLab(args.servers)
    servers = []
    figures = {"servers": args.servers, "seed": args.seed, "partitions": args.partition,
               "delay_ms": args.delay_ms, "jitter_ms": args.jitter_ms, "loss": args.loss}
    failed = 0
    finished = False
    sampler_stop = threading.Event()
    try:
        lab.enter_ctl()
        if args.delay_ms or args.loss:
            # Two access links lie between two servers: each gets half the delay and jitter and
            # the loss that makes the path's loss the one asked for.
            per_link_loss = 100 * (1 - (1 - args.loss / 100) ** 0.5)
            lab.shape(args.delay_ms // 2, args.jitter_ms // 2, round(per_link_loss, 2))
        for i in range(1, args.servers + 1):
            servers.append(Server(lab, i, args.server_binary, root, config))
        log(f"{len(servers)} servers up in {root}")

        def sampler():
            while not sampler_stop.wait(1.0):
                for s in servers:
                    s.sample_rss()
        threading.Thread(target=sampler, daemon=True).start()

        pair_mesh(servers)
        log("paired in a full mesh")
        bytes_before = sum(lab.peer_bytes(s.index) for s in servers)
        work = Workload(servers, args.seed)
        for _ in range(args.initial):
            work.submit(work.rng.choice(servers), work.create, "route")
        work.drain()
        spread = wait_converged(servers, max(60, args.converge_timeout), 2)
        if spread is None:
            raise RuntimeError("the initial drafts did not reach every server:\n" +
                               "\n".join(describe_divergence(servers)))
        log(f"{args.initial} drafts on every server after {spread:.1f} s")

        last_heal = None
        for k, groups in enumerate(partitions):
            if k:
                time.sleep(args.between_seconds)
            lab.partition(groups)
            log(f"cut into {groups}")
            started = time.time()
            for j in range(args.ops):
                due = started + args.cut_seconds * 0.9 * j / max(1, args.ops)
                time.sleep(max(0, due - time.time()))
                work.random_op(groups)
            work.drain()
            time.sleep(max(0, started + args.cut_seconds - time.time()))
            lab.heal()
            last_heal = time.time()
            log(f"healed after {time.time() - started:.1f} s")
        work.close()
        converge = wait_converged(servers, args.converge_timeout, args.settle)
        figures["converge_seconds"] = round(converge, 1) if converge is not None else None
        log(f"converged {converge:.1f} s after the last heal" if converge is not None
            else f"NOT converged {args.converge_timeout:.0f} s after the last heal")

        # Entries still on their way (a late conflict met and decided here) may add a few rows
        # after the drafts agree; what must not happen is growth that goes on. The ledgers and
        # change logs must stand still for --quiet-seconds, within --quiet-limit.
        quiet_started = time.time()
        first = [s.counts() for s in servers]
        quiet_before, still_since = first, time.time()
        growing = []
        while True:
            time.sleep(1.0)
            now_counts = [s.counts() for s in servers]
            if now_counts != quiet_before:
                quiet_before, still_since = now_counts, time.time()
            if time.time() - still_since >= args.quiet_seconds:
                break
            if time.time() - quiet_started > args.quiet_limit:
                growing = [f"  s{s.index}: ledger {a[0]} -> {b[0]}, change log {a[1]} -> {b[1]}"
                           f" in {args.quiet_limit:.0f} s" for s, a, b in
                           zip(servers, first, now_counts) if a != b]
                break
        quiet_after = [s.counts() for s in servers]
        figures["quiet_seconds_after_agreeing"] = round(still_since - quiet_started, 1)
        figures["entries_after_agreeing"] = sum(b[0] - a[0] for a, b in zip(first, quiet_after))

        drafts_made = sum(1 for op in work.ops.values() if op["kind"] == "create")
        sent = sum(lab.peer_bytes(s.index) for s in servers) - bytes_before
        for s in servers:
            s.sample_rss()
        figures.update({
            "operations": len(work.ops),
            "kinds": {k: sum(1 for op in work.ops.values() if op["kind"] == k)
                      for k in ("create", "edit", "delete")},
            "refused_operations": len(work.errors),
            "drafts_created": drafts_made,
            "drafts_final": len(servers[0].drafts()),
            "bytes_between_servers": sent,
            "bytes_per_draft": round(sent / max(1, drafts_made)),
            "applied_twice": sum(s.applied_twice() for s in servers),
            "peak_rss_mib": [round(s.peak_rss / 2**20, 1) for s in servers],
            "ledger_max_seq": [c[0] for c in quiet_after],
        })
        results = check(work.ops, servers)
        results.append(("no ledger or change log grows once nobody edits", growing))
        results.append(("no entry applied twice",
                        [f"  {figures['applied_twice']} entries recorded twice"]
                        if figures["applied_twice"] else []))
        for name, failures in results:
            print(("PASS " if not failures else "FAIL ") + name)
            for line in failures[:40]:
                print(line)
            if len(failures) > 40:
                print(f"  ... {len(failures) - 40} more")
        failed = sum(1 for _, f in results if f)
        figures["checks_failed"] = [name for name, f in results if f]
        if work.errors:
            print(f"{len(work.errors)} operations refused (e.g. {work.errors[0]})")
        print(json.dumps(figures, indent=2))
        if args.json:
            Path(args.json).write_text(json.dumps(figures, indent=2) + "\n")
        with open(root / "ops.json", "w") as f:
            json.dump(work.ops, f, indent=1)
        print(f"{len(results) - failed} passed, {failed} failed")
        finished = True
    finally:
        sampler_stop.set()
        for s in servers:
            s.stop()
        lab.close()
        if args.keep or failed or not finished:
            print(f"folders kept in {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
