"""GET /ready while every context is busy, for bench/run.py.

- ready_busy: `brixa-host serve` over the bench's demo with poolsize 2 and timeout 60, two statements
  of about 10 s (SQLite's recursive count) holding both contexts; once both are with the plug-in, GET
  /ready 500 times, one after another, on connections of their own: each answer's status, whether it
  said busy, and its latency (p50, p99, longest). The probes span more than the second that an answer
  is kept plus the two seconds a probe is given, so most of them find the probe waiting for a context.

Bounded (500 probes, the two statements stopped by serve's drain within their time limit) and on
loopback only.
"""

import http.client
import json
import threading
import time

import pool_bench
from serve_process import ServeProcess

PROBES = 500
# Probes come no faster than this, so that they span the kept second and the probe's patience.
PROBE_GAP_S = 0.01
TIMEOUT_S = 60
# About 10 s of SQLite's recursive count: longer than the probes take.
BUSY_COUNT = pool_bench.LONG_COUNT // 3


def get_ready(port):
    """One GET /ready: (milliseconds, status, the JSON answer)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=pool_bench.HTTP_TIMEOUT_S)
    start = time.monotonic()
    connection.request("GET", "/ready")
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return (time.monotonic() - start) * 1000, response.status, json.loads(body)


def in_flight(serve):
    _, text = serve.request("GET", "/metrics")
    for line in text.decode().splitlines():
        if line.startswith("brixa_query_requests_in_flight "):
            return float(line.split()[1])
    return 0.0


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def bench_ready_busy(bin_dir, work):
    folder = pool_bench.host_folder(work, "ready_busy", 2)
    config = (folder / "if-config.xml").read_text("gbk").replace("</db>", f"<timeout>{TIMEOUT_S}</timeout></db>")
    (folder / "if-config.xml").write_bytes(config.encode("gbk"))
    with ServeProcess(bin_dir / "brixa-host", folder, "--instant-query", log_path=folder / "serve.log",
                      env=pool_bench.folder_env(folder)) as serve:
        long_runs = [threading.Thread(target=pool_bench.post,
                                      args=(serve.address, pool_bench.count_request(BUSY_COUNT)))
                     for _ in range(2)]
        for run in long_runs:
            run.start()
        deadline = time.monotonic() + 10
        while in_flight(serve) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        probes = []
        for _ in range(PROBES):
            probes.append(get_ready(serve.port))
            time.sleep(PROBE_GAP_S)
        still_busy = in_flight(serve) == 2
        serve.stop()
        for run in long_runs:
            run.join(pool_bench.HTTP_TIMEOUT_S)
    latencies = [ms for ms, _, _ in probes]
    return {"probes": len(probes), "ready": sum(1 for _, status, _ in probes if status == 200),
            "busy": sum(1 for _, _, answer in probes if answer.get("busy")), "both_busy_to_the_end": still_busy,
            "p50_ms": percentile(latencies, 0.5), "p99_ms": percentile(latencies, 0.99), "max_ms": max(latencies)}
