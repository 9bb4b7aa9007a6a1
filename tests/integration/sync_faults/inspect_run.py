#!/usr/bin/env python3
"""Follows one draft through a kept fault run: the operations made on it and every server's
ledger entries, conflicts and console lines for it, with device ids shown as server numbers.

Usage: inspect_run.py RUN_FOLDER DRAFT_NAME [--log]
"""
import json
import re
import sqlite3
import sys
from pathlib import Path

TOKEN_RE = re.compile(r"\bop-(\d+)\b")


def token(text):
    m = TOKEN_RE.search(text or "")
    return m.group(1) if m else "?"


def main():
    root, draft = Path(sys.argv[1]), sys.argv[2]
    show_log = "--log" in sys.argv
    servers = sorted((p for p in root.iterdir() if p.name.startswith("s") and p.is_dir()),
                     key=lambda p: int(p.name[1:]))
    names = {}
    for s in servers:
        db = sqlite3.connect(f"file:{s / 'sync_ledger.db'}?mode=ro", uri=True)
        names[db.execute("SELECT device_id FROM device").fetchone()[0]] = s.name
        db.close()

    def short(text):
        text = text or ""
        for dev, name in names.items():
            text = text.replace(dev, name)
        return text

    ops = json.loads((root / "ops.json").read_text()) if (root / "ops.json").exists() else {}
    print(f"== operations on {draft}")
    for op in sorted(ops.values(), key=lambda o: o["n"]):
        if op["draft"] == draft:
            print(f"  op-{op['n']} {op['kind']:6} {op['how']:8} s{op['server']} "
                  f"after op-{op['parent']}  t={op['t']:.3f}")
    for s in servers:
        db = sqlite3.connect(f"file:{s / 'sync_ledger.db'}?mode=ro", uri=True)
        print(f"== {s.name} ledger")
        for seq, dev, action, ts, checksum, metadata, synced in db.execute(
                "SELECT seq, device_id, action, timestamp, checksum, metadata, synced_to "
                "FROM sync_ledger WHERE entity_id = ? ORDER BY seq", (draft,)):
            meta = json.loads(metadata or "{}")
            extra = {k: v for k, v in meta.items() if k != "content"}
            synced_names = sorted(short(k) for k in json.loads(synced or "{}"))
            print(f"  {seq:5} {short(dev):3} {action:7} {ts} op-{token(meta.get('content'))} "
                  f"{short(json.dumps(extra)) if extra else ''} ck={checksum} "
                  f"to={','.join(synced_names)}")
        for row in db.execute("SELECT id, local_seq, remote_seq, remote_device, local_timestamp,"
                              " remote_timestamp, resolution, conflict_file FROM sync_conflicts "
                              "WHERE entity_id = ?", (draft,)):
            print("  conflict", short(json.dumps(row)))
        try:
            for row in db.execute("SELECT id, action, error, retry_count, status FROM "
                                  "dead_letter_queue WHERE entity_id = ?", (draft,)):
                print("  dlq", row)
        except sqlite3.Error:
            pass
        db.close()
        live = s / "DRAFTS" / draft
        print(f"  file: op-{token(live.read_text())}" if live.exists() else "  file: absent")
        if show_log:
            for line in (s / "console.log").read_text().splitlines():
                if draft in line:
                    print("  log:", short(line))


if __name__ == "__main__":
    main()
