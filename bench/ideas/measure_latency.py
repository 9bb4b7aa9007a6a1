#!/usr/bin/env python3
"""Median latencies of several HTTP targets measured in alternation: one request to each target in
turn, round after round, each on its own kept-alive connection, so that the load of a shared
machine weighs on every target alike. The body is read whole as sent (gzip is not undone).

usage: measure_latency.py ROUNDS NAME=URL[|HEADER:VALUE...] ...
prints one line per target: NAME median_ms p90_ms bytes p99_ms
"""
import http.client
import statistics
import sys
import time
import urllib.parse


def main():
    rounds = int(sys.argv[1])
    targets = []
    for arg in sys.argv[2:]:
        name, rest = arg.split("=", 1)
        url, *headers = rest.split("|")
        u = urllib.parse.urlsplit(url)
        hdrs = {"Accept-Encoding": "gzip"}
        for h in headers:
            k, v = h.split(":", 1)
            hdrs[k.strip()] = v.strip()
        conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
        path = u.path + (("?" + u.query) if u.query else "")
        targets.append((name, conn, path, hdrs, []))
    sizes = {}
    for _ in range(rounds):
        for name, conn, path, hdrs, samples in targets:
            start = time.perf_counter()
            conn.request("GET", path, headers=hdrs)
            resp = conn.getresponse()
            body = resp.read()
            samples.append((time.perf_counter() - start) * 1000.0)
            if resp.status != 200:
                sys.exit(f"{name}: HTTP {resp.status}")
            sizes[name] = len(body)
    for name, _, _, _, samples in targets:
        samples.sort()
        p90 = samples[min(len(samples) - 1, int(len(samples) * 0.9))]
        p99 = samples[min(len(samples) - 1, int(len(samples) * 0.99))]
        print(f"{name} {statistics.median(samples):.3f} {p90:.3f} {sizes[name]} {p99:.3f}")


if __name__ == "__main__":
    main()
