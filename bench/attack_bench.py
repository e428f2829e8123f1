#!/usr/bin/env python3
"""Connections that cost a server without asking anything of it, against `brixa-host serve`, for bench/run.py
(step "attacks") or alone:

    bench/attack_bench.py --bin build/linux-release/bin --work build/bench-attacks

Each attack runs in a process of its own on loopback for ATTACK_S seconds (then it stops by itself) while
this process probes serve on new connections: GET /health and a one-row query (the instant query
`select 1 as n from dual`, with a free context), each within PROBE_BOUND_S or counted as failed.
- idle: 3,000 connections that send nothing, each opened again when serve closes it;
- idle_fd1024: the same with serve's descriptor limits at 1,024 (soft and hard), so that accepts run out;
- silent: 300 connections that send nothing, each closed and opened again every 0.2 s;
- bodies: 128 requests whose 1 MiB body stops one byte short, each sent again when serve ends it.
Each runs without and with a token file. Figures: the probes' latencies (median, worst, the share
within 100 ms), serve's resident memory and open descriptors before, at the peak during and after
the attack (once its connections are gone, within SETTLE_S).
"""

import argparse
import http.client
import json
import os
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(REPO / "tests" / "support"))
from serve_process import DemoServe  # noqa: E402

ATTACK_S = 6
PROBE_EVERY_S = 0.25
PROBE_BOUND_S = 5
SETTLE_S = 15
TARGET_MS = 100
TOKEN = "attack-bench-token-0001"
ONE_ROW = '<q queryName="即时查询" queryCondition="select 1 as n from dual"/>'.encode()
BODY = 1 << 20
ATTACKS = {"idle": (3000, None), "idle_fd1024": (3000, (1024, 1024)), "silent": (300, None), "bodies": (128, None)}


# The attacker, in a process of its own.

def connect(port):
    connection = socket.socket()
    connection.setblocking(False)
    connection.connect_ex(("127.0.0.1", port))
    return connection


def attack(kind, count, port, seconds):
    """Keeps `count` connections of the kind open until `seconds` pass; prints how many were opened."""
    selector = selectors.DefaultSelector()
    opened = 0
    sends = {}  # connection -> bytes still to send (bodies)
    deadline = time.monotonic() + seconds
    body_request = (b"POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
                    b"Content-Length: %d\r\n\r\n" % BODY) + b" " * (BODY - 1)

    def open_one():
        nonlocal opened
        connection = connect(port)
        opened += 1
        events = selectors.EVENT_READ
        if kind == "bodies":
            sends[connection] = memoryview(body_request)
            events |= selectors.EVENT_WRITE
        selector.register(connection, events, time.monotonic())

    def drop(connection):
        selector.unregister(connection)
        sends.pop(connection, None)
        connection.close()

    for _ in range(count):
        open_one()
    while time.monotonic() < deadline:
        for key, events in selector.select(timeout=0.05):
            connection = key.fileobj
            if events & selectors.EVENT_READ:
                try:
                    if connection.recv(65536):
                        continue  # a reply (408): the close follows
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    pass
                drop(connection)
                open_one()
            elif connection in sends:
                try:
                    sent = connection.send(sends[connection])
                    sends[connection] = sends[connection][sent:]
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    drop(connection)
                    open_one()
                    continue
                if not sends[connection]:
                    del sends[connection]
                    selector.modify(connection, selectors.EVENT_READ, key.data)
        if kind == "silent":
            now = time.monotonic()
            for key in list(selector.get_map().values()):
                if now - key.data > 0.2:
                    drop(key.fileobj)
                    open_one()
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    print(opened)


# The probes and the figures, in this process.

def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def probe(port, method, path, body, headers):
    """Milliseconds from connect to the whole reply; None when it failed or passed the bound."""
    start = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=PROBE_BOUND_S)
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        response.read()
        connection.close()
        if response.status != 200:
            return None
    except OSError:
        return None
    return (time.monotonic() - start) * 1000


def summary(latencies):
    answered = [ms for ms in latencies if ms is not None]
    return {"probes": len(latencies), "failed": len(latencies) - len(answered),
            "median_ms": round(statistics.median(answered), 2) if answered else None,
            "worst_ms": round(max(answered), 2) if answered else None,
            "within_target": sum(ms <= TARGET_MS for ms in answered) / len(latencies) if latencies else 0}


def run_attack(bin_dir, folder, kind, tokens):
    count, limits = ATTACKS[kind]
    options = ["--instant-query", "--log", folder / "records.log", "--access-log", folder / "access.log"]
    headers = {}
    if tokens:
        token_file = folder / "tokens"
        token_file.write_text(TOKEN + "\n")
        token_file.chmod(0o600)
        options += ["--token-file", token_file]
        headers = {"Authorization": "Bearer " + TOKEN}
    query_headers = dict(headers, **{"Content-Type": "application/xml; charset=UTF-8"})
    with DemoServe(bin_dir / "brixa-host", folder, *options, descriptors=limits) as server:
        probe(server.port, "POST", "/query", ONE_ROW, query_headers)  # the first query connects
        before = {"rss_kib": resident_kib(server.pid), "fds": descriptors(server.pid)}
        attacker = subprocess.Popen([sys.executable, __file__, "attack", kind, str(count), str(server.port),
                                     str(ATTACK_S)], stdout=subprocess.PIPE, text=True)
        time.sleep(1)  # the attack under way
        health, query, peak = [], [], dict(before)
        while attacker.poll() is None:
            health.append(probe(server.port, "GET", "/health", None, headers))
            query.append(probe(server.port, "POST", "/query", ONE_ROW, query_headers))
            peak = {"rss_kib": max(peak["rss_kib"], resident_kib(server.pid)),
                    "fds": max(peak["fds"], descriptors(server.pid))}
            time.sleep(PROBE_EVERY_S)
        opened = int(attacker.communicate(timeout=60)[0].strip() or 0)
        deadline = time.monotonic() + SETTLE_S
        while descriptors(server.pid) > before["fds"] + 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        after = {"rss_kib": resident_kib(server.pid), "fds": descriptors(server.pid),
                 "settle_s": round(SETTLE_S - max(0.0, deadline - time.monotonic()), 1)}
        server.stop()
    return {"connections": count, "opened": opened, "descriptor_limit": limits[0] if limits else None,
            "health": summary(health), "query": summary(query), "before": before, "peak": peak, "after": after}


def bench_attacks(bin_dir, work):
    folder = work / "attacks"
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([REPO / "host/tests/demo_folder.sh", REPO, folder], check=True, capture_output=True)
    figures = {"attack_s": ATTACK_S, "target_ms": TARGET_MS}
    for kind in ATTACKS:
        for tokens in (False, True):
            figures[f"{kind}{'_tokens' if tokens else ''}"] = run_attack(bin_dir, folder, kind, tokens)
    return figures


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "attack":
        attack(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]))
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=Path, required=True, help="the build's bin folder")
    parser.add_argument("--work", type=Path, required=True, help="a scratch folder")
    args = parser.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    print(json.dumps(bench_attacks(args.bin.resolve(), args.work.resolve()), indent=1))


if __name__ == "__main__":
    main()
