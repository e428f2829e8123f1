"""Several serve nodes behind HAProxy over the Patroni cluster (examples/deploy, tests/support/deployment.py),
for bench/run.py.

- nodes: a template that works on the database (WORK_STATEMENT: an aggregate that reads a table of
  WORK_ROWS rows) under wrk through HAProxy's TLS front over 1, 2 and 3 nodes (each --threads 8 and
  poolsize 8), with the CPU that the primary's server processes, HAProxy and the nodes used meanwhile, in
  cores (CPU seconds per second of the run, from /proc/PID/stat).
- failover: under a steady load through HAProxy over 3 nodes, the primary's whole member is lost (its
  Patroni and its postmaster SIGKILLed) and Patroni promotes the standby by itself once the leader lock
  has expired: the time from the loss to the promotion, to the first request answered, and to every
  node's /ready answering 200, and the template queries that the nodes' --ride-through held and answered
  (their /metrics). A deployment of its own for each run.

Every run is bounded (a duration, a timeout) and talks to loopback addresses only.
"""

import http.client
import os
import re
import shutil
import statistics
import threading
import time

from deployment import ACCOUNT, TEST_DCS, TOKEN, WAIT_BOUND_S, Deployment, wait_until
from process_keeper import children_of
import wrk

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK_TEMPLATE = "nodes_work"
WORK_ROWS = 50000
WORK_STATEMENT = "select count(*) as n, sum(v) as total from bench_rows where k % 97 = 13 or v < 5"
NODE_THREADS = 8
NODE_POOLSIZE = 8
NODE_COUNTS = (1, 2, 3)
NODE_RUNS = 2
NODE_SECONDS = 8
NODE_CONNECTIONS = 64
FAILOVER_RUNS = 5
FAILOVER_CLIENTS = 4
FAILOVER_BOUND_S = 60
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
REQUEST = f'<q queryName="{WORK_TEMPLATE}" queryCondition=""/>'
HEADERS = {"Content-Type": "application/xml; charset=UTF-8", "Authorization": f"Bearer {TOKEN}"}


def fixture(primary):
    primary.sql(f"insert into tcl_querytemplate values ('{WORK_TEMPLATE}', '{WORK_STATEMENT}');"
                "create table bench_rows as select i as k, (i * 7919) % 1000 as v, md5(i::text) as t "
                f"from generate_series(1, {WORK_ROWS}) as i;"
                f"grant select on bench_rows to {ACCOUNT};")
    primary.sql("vacuum analyze bench_rows")


def deployment(bin_dir, work, name):
    folder = work / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    os.chmod(work, 0o755)
    os.chmod(folder, 0o755)
    nodes = Deployment(REPO, str(bin_dir), str(folder))
    try:
        nodes.start_servers(fixture, "select count(*) from bench_rows", str(WORK_ROWS))
    except BaseException:
        nodes.tear_down()
        raise
    return nodes


def expected_answer(nodes):
    """The N and TOTAL of the template's row, as psql prints them."""
    return nodes.primary().sql(WORK_STATEMENT).split("|")


def check_answer(nodes):
    """One request through HAProxy, its reply checked against the database."""
    connection = http.client.HTTPSConnection("127.0.0.1", nodes.haproxy_port, timeout=30, context=nodes.front_context)
    try:
        connection.request("POST", "/query", REQUEST.encode("utf-8"), HEADERS)
        text = connection.getresponse().read().decode("gbk", "replace")
    finally:
        connection.close()
    count, total = expected_answer(nodes)
    if not re.search(rf'N="{count}" TOTAL="{total}"', text):
        raise RuntimeError(f"the template's reply differs from the database's answer ({count}, {total}): {text[:300]}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def server_pids(member):
    """The postmaster of the member and its children (sessions, WAL writer, ...)."""
    postmaster = member.postmaster_pid()
    return [postmaster, *children_of(postmaster)]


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
    groups = {"database": server_pids(nodes.primary()), "haproxy": [nodes.haproxy.pid],
              "nodes": [node.process.pid for node in nodes.nodes[:count]]}
    before, start = cpu_of(groups), time.monotonic()
    figure = wrk.run(f"127.0.0.1:{nodes.haproxy_port}", script, NODE_CONNECTIONS, NODE_SECONDS, "https")
    after, seconds = cpu_of(groups), time.monotonic() - start
    figure["cores"] = {name: round((after[name] - before[name]) / seconds, 3) for name in groups}
    return figure


def bench_nodes(bin_dir, work):
    """The working template through HAProxy over 1, 2 and 3 nodes, best of NODE_RUNS each."""
    script = wrk.post_script(work / "nodes.lua", REQUEST.encode("utf-8"), HEADERS["Content-Type"],
                             {"Authorization": HEADERS["Authorization"]})
    nodes = deployment(bin_dir, work, "nodes")
    try:
        nodes.start_nodes(max(NODE_COUNTS), NODE_THREADS, f"<poolsize>{NODE_POOLSIZE}</poolsize>",
                          allowed=[WORK_TEMPLATE])
        check_answer(nodes)
        by_nodes = {}
        for count in NODE_COUNTS:
            nodes.use_nodes(count)
            wrk.run(f"127.0.0.1:{nodes.haproxy_port}", script, NODE_CONNECTIONS, 2, "https")  # warm-up
            runs = [measured_run(nodes, count, script) for _ in range(NODE_RUNS)]
            by_nodes[str(count)] = max(runs, key=lambda run: run["requests_per_second"])
    finally:
        nodes.tear_down()
    return {"statement": WORK_STATEMENT, "rows": WORK_ROWS, "threads": NODE_THREADS,
            "poolsize": NODE_POOLSIZE, "connections": NODE_CONNECTIONS, "seconds": NODE_SECONDS, "runs": NODE_RUNS,
            "cpus": os.cpu_count(), "by_nodes": by_nodes}


class Load(threading.Thread):
    """Sends the template through HAProxy until stopped; keeps the times of the answered requests and
    counts the others."""

    def __init__(self, nodes, stop, expected):
        super().__init__(daemon=True)
        self.port = nodes.haproxy_port
        self.context = nodes.front_context
        self.stop = stop
        self.expected = expected
        self.answered = []
        self.failed = 0

    def run(self):
        body = REQUEST.encode("utf-8")
        while not self.stop.is_set():
            try:
                connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=FAILOVER_BOUND_S,
                                                         context=self.context)
                connection.request("POST", "/query", body, HEADERS)
                response = connection.getresponse()
                if response.status == 200 and self.expected in response.read():
                    self.answered.append(time.monotonic())
                else:
                    self.failed += 1
                connection.close()
            except (OSError, http.client.HTTPException):
                self.failed += 1
                time.sleep(0.05)


def held_counts(nodes):
    """The template queries that --ride-through held, and of them those answered, over all nodes."""
    held = answered = 0
    for node in nodes.nodes:
        connection = http.client.HTTPSConnection("127.0.0.1", node.port, timeout=5, context=node.context)
        try:
            connection.request("GET", "/metrics", headers={"Authorization": HEADERS["Authorization"]})
            text = connection.getresponse().read().decode()
        finally:
            connection.close()
        held += sum(float(value) for value in re.findall(r"(?m)^brixa_serve_held_queries_total(?:\{[^}]*\})? (\S+)$",
                                                          text))
        answered += sum(float(value) for value in re.findall(
            r"(?m)^brixa_serve_held_queries_answered_total(?:\{[^}]*\})? (\S+)$", text))
    return int(held), int(answered)


def failover_once(bin_dir, work, index):
    nodes = deployment(bin_dir, work, f"failover{index}")
    stop = threading.Event()
    loads = []
    try:
        nodes.start_nodes(3, NODE_THREADS, allowed=[WORK_TEMPLATE])
        count, total = expected_answer(nodes)
        expected = f'N="{count}" TOTAL="{total}"'.encode()
        loads = [Load(nodes, stop, expected) for _ in range(FAILOVER_CLIENTS)]
        for load in loads:
            load.start()
        time.sleep(1)
        lost_member = nodes.primary()
        standby = nodes.standbys()[0]
        lost_member.lose()
        lost = time.monotonic()
        if not wait_until(standby.is_primary, FAILOVER_BOUND_S, 0.02):
            raise RuntimeError("Patroni did not promote the standby")
        promoted = time.monotonic()
        if not wait_until(lambda: all(node.ready() for node in nodes.nodes), FAILOVER_BOUND_S, 0.02):
            raise RuntimeError("the nodes did not get ready after the promotion")
        ready = time.monotonic()
        wait_until(lambda: any(t > lost for load in loads for t in load.answered), WAIT_BOUND_S, 0.02)
        stop.set()
        for load in loads:
            load.join(timeout=FAILOVER_BOUND_S)
        held, held_answered = held_counts(nodes)
    finally:
        stop.set()
        for load in loads:
            load.join(timeout=FAILOVER_BOUND_S)
        nodes.tear_down()
    answered = [t for load in loads for t in load.answered if t > lost]
    if not answered:
        raise RuntimeError("no request was answered after the primary's loss")
    return {"promoted_s": promoted - lost, "first_answer_s": min(answered) - lost, "all_ready_s": ready - lost,
            "held": held, "held_answered": held_answered, "failed": sum(load.failed for load in loads)}


def bench_failover(bin_dir, work):
    runs = [failover_once(bin_dir, work, index) for index in range(FAILOVER_RUNS)]
    return {"runs": runs, "median": {key: statistics.median(run[key] for run in runs) for key in runs[0]},
            "clients": FAILOVER_CLIENTS, "dcs": dict(TEST_DCS)}
