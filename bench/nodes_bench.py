"""Several serve nodes behind HAProxy (examples/deploy, tests/support/deployment.py), for bench/run.py.

- nodes: the 2 ms PostgreSQL template of the pool's bench (pool_bench.PG_STATEMENT as a row of
  tcl_querytemplate) under wrk through HAProxy over 1, 2 and 3 nodes (each --threads 8 and poolsize 8),
  with the CPU the primary's server processes, HAProxy and the nodes used meanwhile, in cores
  (CPU seconds per second of the run, from /proc/PID/stat).
- failover: under a steady load through HAProxy over 3 nodes, the primary is stopped (fast) and the
  standby promoted at once: the time from the primary's loss (its stop has returned) to the promotion,
  to the first request answered, and to every node's /ready answering 200. A deployment of its own
  for each run.

Every run is bounded (a duration, a timeout) and talks to loopback addresses only.
"""

import http.client
import os
import shutil
import statistics
import threading
import time

from deployment import WAIT_BOUND_S, Deployment, wait_until
from pool_bench import PG_STATEMENT, PG_TEMPLATE
import wrk

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NODE_THREADS = 8
NODE_POOLSIZE = 8
NODE_COUNTS = (1, 2, 3)
NODE_RUNS = 2
NODE_SECONDS = 8
NODE_CONNECTIONS = 64
FAILOVER_RUNS = 3
FAILOVER_CLIENTS = 4
FAILOVER_BOUND_S = 20
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
REQUEST = f'<q queryName="{PG_TEMPLATE}" queryCondition=""/>'


def fixture(primary):
    primary.sql(f"insert into tcl_querytemplate values ('{PG_TEMPLATE}', '{PG_STATEMENT}')")


def deployment(bin_dir, work, name):
    folder = work / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    nodes = Deployment(REPO, str(bin_dir), str(folder))
    nodes.start_servers(fixture, f"select count(*) from tcl_querytemplate where vc_query_name = '{PG_TEMPLATE}'", "1")
    return nodes


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def server_pids(server):
    """The postmaster of the server and its children (sessions, WAL writer, ...)."""
    with open(os.path.join(server.folder, "data", "postmaster.pid")) as pid_file:
        postmaster = int(pid_file.readline())
    children = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as stat:
                    if int(stat.read().rsplit(")", 1)[1].split()[1]) == postmaster:
                        children.append(int(name))
            except (FileNotFoundError, ProcessLookupError):
                pass
    return [postmaster, *children]


def cpu_of(groups):
    """CPU seconds so far of each group of processes (a process that ended is left out)."""
    used = {}
    for name, pids in groups.items():
        total = 0.0
        for pid in pids:
            try:
                total += cpu_seconds(pid)
            except (FileNotFoundError, ProcessLookupError):
                pass
        used[name] = total
    return used


def measured_run(nodes, count, script):
    groups = {"database": server_pids(nodes.primary), "haproxy": [nodes.haproxy.pid],
              "nodes": [node.process.pid for node in nodes.nodes[:count]]}
    before, start = cpu_of(groups), time.monotonic()
    figure = wrk.run(f"127.0.0.1:{nodes.haproxy_port}", script, NODE_CONNECTIONS, NODE_SECONDS)
    after, seconds = cpu_of(groups), time.monotonic() - start
    figure["cores"] = {name: round((after[name] - before[name]) / seconds, 3) for name in groups}
    return figure


def bench_nodes(bin_dir, work):
    """The 2 ms template through HAProxy over 1, 2 and 3 nodes, best of NODE_RUNS each."""
    script = wrk.post_script(work / "nodes.lua", REQUEST.encode("gbk"), "application/xml; charset=GBK")
    nodes = deployment(bin_dir, work, "nodes")
    try:
        nodes.start_nodes(max(NODE_COUNTS), NODE_THREADS, f"<poolsize>{NODE_POOLSIZE}</poolsize>")
        by_nodes = {}
        for count in NODE_COUNTS:
            nodes.start_haproxy(nodes.nodes[:count])
            wrk.run(f"127.0.0.1:{nodes.haproxy_port}", script, NODE_CONNECTIONS, 2)  # warm-up
            runs = [measured_run(nodes, count, script) for _ in range(NODE_RUNS)]
            by_nodes[str(count)] = max(runs, key=lambda run: run["requests_per_second"])
    finally:
        nodes.tear_down()
    return {"statement": PG_STATEMENT, "threads": NODE_THREADS, "poolsize": NODE_POOLSIZE,
            "connections": NODE_CONNECTIONS, "seconds": NODE_SECONDS, "runs": NODE_RUNS, "cpus": os.cpu_count(),
            "by_nodes": by_nodes}


class Load(threading.Thread):
    """Sends the template through HAProxy until stopped; keeps the times of the answered requests."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port = port
        self.stop = stop
        self.answered = []

    def run(self):
        body = REQUEST.encode("utf-8")
        while not self.stop.is_set():
            try:
                connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                connection.request("POST", "/query", body, {"Content-Type": "application/xml; charset=UTF-8"})
                response = connection.getresponse()
                if response.status == 200 and b'N="1"' in response.read():
                    self.answered.append(time.monotonic())
                connection.close()
            except (OSError, http.client.HTTPException):
                time.sleep(0.01)


def failover_once(bin_dir, work, index):
    nodes = deployment(bin_dir, work, f"failover{index}")
    stop = threading.Event()
    loads = []
    try:
        nodes.start_nodes(3, NODE_THREADS)
        nodes.start_haproxy(nodes.nodes)
        loads = [Load(nodes.haproxy_port, stop) for _ in range(FAILOVER_CLIENTS)]
        for load in loads:
            load.start()
        time.sleep(1)
        nodes.primary.stop("fast")
        lost = time.monotonic()
        nodes.standby.promote()
        promoted = time.monotonic()
        if not wait_until(lambda: all(node.ready() for node in nodes.nodes), FAILOVER_BOUND_S, 0.02):
            raise RuntimeError("the nodes did not get ready after the promotion")
        ready = time.monotonic()
        wait_until(lambda: any(t > lost for load in loads for t in load.answered), WAIT_BOUND_S, 0.02)
    finally:
        stop.set()
        for load in loads:
            load.join(timeout=WAIT_BOUND_S)
        nodes.tear_down()
    answered = [t for load in loads for t in load.answered if t > lost]
    if not answered:
        raise RuntimeError("no request was answered after the primary's loss")
    first = min(answered)
    return {"promoted_s": promoted - lost, "first_answer_s": first - lost, "all_ready_s": ready - lost}


def bench_failover(bin_dir, work):
    runs = [failover_once(bin_dir, work, index) for index in range(FAILOVER_RUNS)]
    return {"runs": runs, "median": {key: statistics.median(run[key] for run in runs) for key in runs[0]},
            "clients": FAILOVER_CLIENTS}
