"""A private test network of hosts in network namespaces, with links that can be cut, delayed and
made lossy.

Layout (every namespace is made here and removed again by close()):

    {prefix}-hub    the switch: bridge "br0"; one veth end per host is plugged into it
    {prefix}-ctl    the test's own host (10.231.0.254): the driver's HTTP calls come from here
    {prefix}-hN     host N (10.231.0.N), its end of the veth is "eth0"

Cutting a link: every host has an nftables table "zf" whose set "blocked" holds the addresses it
must not talk to; input and output drop those, so a partition is a few set elements and a heal
is a flush. A counter in the output chain counts the bytes a host sends to the other hosts (the
test's own host left out), which is the sync traffic.

Delay and loss: the kernel has no netem, so a host's link is led through a VDE hub and a
wirefilter (delay, jitter, loss in both directions): the host's veth end moves from br0 to a bridge
of its own with tap A; wirefilter joins the VDE hub on tap A with tap B on br0.

Needs root. Nothing here touches the machine's own network namespace.
"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

SUBNET = "10.231.0"
CTL_ADDR = SUBNET + ".254"
CLONE_NEWNET = 0x40000000


def sh(*args, check=True, input=None):
    result = subprocess.run(list(args), input=input, capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed: {result.stderr.strip()}")
    return result.stdout


class NetLab:
    def __init__(self, hosts, prefix=None, workdir=None):
        self.count = hosts
        self.prefix = prefix or f"zf{os.getpid()}"
        self.work = workdir or tempfile.mkdtemp(prefix="netlab-")
        self.hub = f"{self.prefix}-hub"
        self.ctl = f"{self.prefix}-ctl"
        self.namespaces = []
        self.helpers = []  # Popen objects (own process groups) of wirefilter
        self.switch_pids = []
        self.macs = {}
        self.shaped = False
        try:
            self._build()
        except Exception:
            self.close()
            raise

    # -- names -------------------------------------------------------------------------------
    def host_ns(self, i):
        return f"{self.prefix}-h{i}"

    @staticmethod
    def addr(i):
        return f"{SUBNET}.{i}"

    def run_in(self, ns, *args, check=True, input=None):
        return sh("ip", "netns", "exec", ns, *args, check=check, input=input)

    # -- building ----------------------------------------------------------------------------
    def _add_ns(self, name):
        sh("ip", "netns", "add", name)
        self.namespaces.append(name)
        sh("ip", "-n", name, "link", "set", "lo", "up")

    def _plug(self, ns, index, address):
        """A veth pair: eth0 in ns, v{index} in the hub on br0."""
        outer = f"v{index}"
        # Made inside the hub, its peer end born in the host: nothing passes through the
        # machine's own namespace.
        sh("ip", "-n", self.hub, "link", "add", outer, "type", "veth", "peer", "name", "eth0",
           "netns", ns)
        sh("ip", "-n", self.hub, "link", "set", outer, "master", "br0", "up")
        sh("ip", "-n", ns, "addr", "add", address + "/24", "dev", "eth0")
        sh("ip", "-n", ns, "link", "set", "eth0", "up")
        mac = sh("ip", "-n", ns, "-o", "link", "show", "eth0").split("link/ether ")[1].split()[0]
        self.macs[address] = mac

    def _build(self):
        self._add_ns(self.hub)
        sh("ip", "-n", self.hub, "link", "add", "br0", "type", "bridge")
        sh("ip", "-n", self.hub, "link", "set", "br0", "up")
        self._add_ns(self.ctl)
        self._plug(self.ctl, 254, CTL_ADDR)
        for i in range(1, self.count + 1):
            ns = self.host_ns(i)
            self._add_ns(ns)
            self._plug(ns, i, self.addr(i))
            self.run_in(ns, "nft", "-f", "-", input=self._ruleset())
        # Static neighbours: no ARP traffic to lose or delay.
        everyone = [(self.ctl, CTL_ADDR)] + [(self.host_ns(i), self.addr(i))
                                             for i in range(1, self.count + 1)]
        for ns, own in everyone:
            for _, other in everyone:
                if other != own:
                    sh("ip", "-n", ns, "neigh", "replace", other, "lladdr", self.macs[other],
                       "dev", "eth0", "nud", "permanent")

    @staticmethod
    def _ruleset():
        return f"""
table inet zf {{
  set blocked {{ type ipv4_addr; }}
  counter peer_bytes {{ }}
  chain input {{
    type filter hook input priority 0; policy accept;
    ip saddr @blocked drop
  }}
  chain output {{
    type filter hook output priority 0; policy accept;
    ip daddr @blocked drop
    ip daddr {SUBNET}.0/24 ip daddr != {CTL_ADDR} counter name peer_bytes
  }}
}}
"""

    # -- the driver's own namespace ------------------------------------------------------------
    def enter_ctl(self):
        """Moves the calling thread (and the threads it starts later) into the test's host."""
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        fd = os.open(f"/run/netns/{self.ctl}", os.O_RDONLY)
        try:
            if libc.setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns failed")
        finally:
            os.close(fd)

    # -- faults --------------------------------------------------------------------------------
    def partition(self, groups):
        """Cuts every link between hosts of different groups (lists of host numbers)."""
        side = {}
        for g, members in enumerate(groups):
            for m in members:
                side[m] = g
        for i in range(1, self.count + 1):
            blocked = [self.addr(j) for j in range(1, self.count + 1)
                       if j != i and side.get(j, -1) != side.get(i, -2)]
            self.run_in(self.host_ns(i), "nft", "flush", "set", "inet", "zf", "blocked")
            if blocked:
                self.run_in(self.host_ns(i), "nft", "add", "element", "inet", "zf", "blocked",
                            "{ " + ", ".join(blocked) + " }")

    def heal(self):
        for i in range(1, self.count + 1):
            self.run_in(self.host_ns(i), "nft", "flush", "set", "inet", "zf", "blocked")

    def shape(self, delay_ms=0, jitter_ms=0, loss_percent=0):
        """Leads every host's link through a wirefilter with this delay, jitter and loss."""
        if self.shaped:
            raise RuntimeError("links are already shaped")
        self.shaped = True
        for i in range(1, self.count + 1):
            outer, own, tap_a, tap_b = f"v{i}", f"b{i}", f"ta{i}", f"tb{i}"
            sock = os.path.join(self.work, f"vde{i}")
            pidfile = os.path.join(self.work, f"vde{i}.pid")
            sh("ip", "-n", self.hub, "link", "add", own, "type", "bridge")
            sh("ip", "-n", self.hub, "link", "set", own, "up")
            for tap, bridge in ((tap_a, own), (tap_b, "br0")):
                self.run_in(self.hub, "ip", "tuntap", "add", "dev", tap, "mode", "tap")
                sh("ip", "-n", self.hub, "link", "set", tap, "master", bridge, "up")
            sh("ip", "-n", self.hub, "link", "set", outer, "nomaster")
            sh("ip", "-n", self.hub, "link", "set", outer, "master", own, "up")
            with open(os.path.join(self.work, f"vde{i}.log"), "w") as log:
                subprocess.run(["ip", "netns", "exec", self.hub, "vde_switch", "--daemon",
                                "--hub", "--tap", tap_a, "--sock", sock, "--pidfile", pidfile],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True)
            for _ in range(100):
                if os.path.exists(pidfile) and open(pidfile).read().strip():
                    break
                time.sleep(0.05)
            self.switch_pids.append(int(open(pidfile).read().strip()))
            args = ["wirefilter", "-v", f"{sock}:tap://{tap_b}"]
            if delay_ms:
                args += ["-d", f"{delay_ms}+{jitter_ms}" if jitter_ms else str(delay_ms)]
            if loss_percent:
                args += ["-l", str(loss_percent)]
            log = open(os.path.join(self.work, f"wirefilter{i}.log"), "w")
            self.helpers.append(subprocess.Popen(
                ["ip", "netns", "exec", self.hub, "sh", "-c",
                 "sleep infinity | " + " ".join(args)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True))
        time.sleep(1.0)

    def peer_bytes(self, i):
        """Bytes host i has sent to the other hosts so far (IP packets, retransmissions too)."""
        out = self.run_in(self.host_ns(i), "nft", "list", "counter", "inet", "zf", "peer_bytes")
        return int(re.search(r"packets \d+ bytes (\d+)", out).group(1))

    # -- tearing down --------------------------------------------------------------------------
    def close(self):
        for p in self.helpers:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
        self.helpers = []
        for pid in self.switch_pids:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.switch_pids = []
        for ns in reversed(self.namespaces):
            sh("ip", "netns", "del", ns, check=False)
        self.namespaces = []
        shutil.rmtree(self.work, ignore_errors=True)
