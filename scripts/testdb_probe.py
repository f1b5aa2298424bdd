#!/usr/bin/env python3
"""Socket probes for the throwaway test server (scripts/testdb.sh) and the
scripts around it. ADDRS is one address or several joined by commas, bound
the way the server binds them (IPv6 alone on its socket); it defaults to
127.0.0.1.

  testdb_probe.py port-free PORT [ADDRS]   exit 0 when PORT can be bound
  testdb_probe.py pick-port [ADDRS]        prints a free port
  testdb_probe.py greeting tcp PORT [HOST] prints "10 VERSION" of the server
  testdb_probe.py greeting unix PATH       the same over a unix socket

Failures: exit 1 when a port is taken or no server answers, 3 when what
answers is not a protocol-10 greeting, 2 for a bad command line.
"""
import random
import socket
import sys

LOOPBACK = "127.0.0.1"
WAIT = 5  # seconds for a greeting to arrive
LOWEST_PORT = 20000
PICK_TRIES = 200


def bound(addrs, port):
    """Binds every address of ADDRS on one port (0: the first one picks it)
    and returns the port with the sockets still open."""
    kept = []
    for host in addrs.split(","):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        s = socket.socket(family)
        kept.append(s)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.bind((host, port))
        port = s.getsockname()[1]
    return port, kept


def port_free(port, addrs=LOOPBACK):
    try:
        _, kept = bound(addrs, int(port))
    except OSError:
        return 1
    for s in kept:
        s.close()
    return 0


def ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def pick_port(addrs=LOOPBACK):
    """A free port below the kernel's ephemeral range. A port from that range
    can be taken, while a server is down for a restart, as the local end of
    any outgoing connection on the machine; ports below it are only ever
    taken by a bind that asks for them."""
    low = ephemeral_low()
    ports = list(range(LOWEST_PORT, low)) if low > LOWEST_PORT + 100 else []
    random.shuffle(ports)
    for port in ports[:PICK_TRIES]:
        if port_free(port, addrs) == 0:
            print(port)
            return 0
    port, kept = bound(addrs, 0)
    for s in kept:
        s.close()
    print(port)
    return 0


def read_exactly(s, n):
    buf = b""
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise OSError("closed")
        buf += chunk
    return buf


def greeting(kind, where, host=LOOPBACK):
    """Reads the server's first packet; prints its protocol and server
    version when it is a protocol-10 greeting."""
    try:
        if kind == "tcp":
            s = socket.create_connection((host, int(where)), timeout=WAIT)
        elif kind == "unix":
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(WAIT)
            s.connect(where)
        else:
            return usage()
        with s:
            header = read_exactly(s, 4)
            body = read_exactly(s, int.from_bytes(header[:3], "little"))
    except OSError:
        return 1
    if not body or body[0] != 10:
        return 3
    print(10, body[1:].split(b"\0", 1)[0].decode("latin1"))
    return 0


COMMANDS = {"port-free": (port_free, 1, 2), "pick-port": (pick_port, 0, 1),
            "greeting": (greeting, 2, 3)}


def usage():
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


def main(argv):
    if not argv or argv[0] not in COMMANDS:
        return usage()
    run, least, most = COMMANDS[argv[0]]
    args = argv[1:]
    if not least <= len(args) <= most:
        return usage()
    return run(*args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
