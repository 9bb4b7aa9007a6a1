#!/usr/bin/env python3
"""Device sync under faults at scale: ten real servers in network namespaces, every link between
two servers delayed by 50 ms ± 20 ms and losing 5 % of its packets, two partitions healed, about
1,000 drafts edited across them (tests/integration/sync_faults/faultrun.py does the work).

Reports the time from the last heal until every server holds the same drafts (goal <= 120 s),
the bytes the servers sent each other per draft, the entries recorded twice on one server (goal
0), the peak resident memory of each server (goal < 64 MiB) and whether the checks found anything
lost. Prints the load average before and after, since the machine may be shared. Exits 1 when a
goal is missed. Needs root.

Usage: bench/sync/fault_bench.py [build-dir] [extra faultrun.py arguments]
"""
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(sys.argv[1]) if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else \
    ROOT / "build"
EXTRA = [a for a in sys.argv[1:] if a != str(BUILD) and a != sys.argv[1]] \
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else sys.argv[1:]


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    figures_file = Path(tempfile.mkdtemp(prefix="fault-bench-")) / "figures.json"
    before = load()
    args = [sys.executable, str(ROOT / "tests/integration/sync_faults/faultrun.py"),
            "--server-binary", str(BUILD / "bin" / "zephrahold-server"),
            "--servers", "10", "--seed", "11", "--initial", "1000",
            "--ops", "500", "--cut-seconds", "40",
            "--partition", "1,2,3,4,5/6,7,8,9,10", "--partition", "1,2,3/4,5,6,7/8,9,10",
            "--between-seconds", "20",
            "--delay-ms", "50", "--jitter-ms", "20", "--loss", "5",
            "--converge-timeout", "600", "--settle", "10", "--quiet-seconds", "20",
            "--json", str(figures_file)] + EXTRA
    run = subprocess.run(args)
    after = load()
    if not figures_file.exists():
        print(f"the run did not finish (exit {run.returncode})")
        return 1
    f = json.loads(figures_file.read_text())
    converge = f.get("converge_seconds")
    rss = f.get("peak_rss_mib", [])
    print()
    print(f"10 servers, 50 ms ± 20 ms and 5 % loss between servers, 2 partitions healed; "
          f"load average {before} before, {after} after")
    print(f"  operations      {f['operations']} ({f['kinds']}), {f['drafts_created']} drafts made")
    print(f"  converged       {converge} s after the last heal (goal <= 120)")
    print(f"  bytes per draft {f['bytes_per_draft']} ({f['bytes_between_servers']} between servers)")
    print(f"  ledgers quiet   {f.get('quiet_seconds_after_agreeing')} s after the drafts agreed "
          f"({f.get('entries_after_agreeing')} entries recorded meanwhile, all servers)")
    print(f"  applied twice   {f['applied_twice']} (goal 0)")
    print(f"  peak RSS        max {max(rss) if rss else '?'} MiB of {rss} (goal < 64)")
    print(f"  checks failed   {f['checks_failed'] or 'none'}")
    ok = (converge is not None and converge <= 120 and f["applied_twice"] == 0 and rss and
          max(rss) < 64 and not f["checks_failed"])
    print("all goals met" if ok else "a goal was missed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
