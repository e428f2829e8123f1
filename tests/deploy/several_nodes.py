#!/usr/bin/env python3
"""Three serve nodes behind HAProxy over a PostgreSQL primary and its
streaming standby, all on loopback, under a steady load of template queries
while one node is stopped (SIGTERM) and started again, another is killed
(SIGKILL) and started again, and the primary is stopped and the standby
promoted.

Usage: several_nodes.py BIN_DIR SOURCE_DIR

BIN_DIR holds brixa-host and brixa-passwd; SOURCE_DIR is the repository,
whose examples/deploy/haproxy.cfg and if-config.xml are the configuration
(their addresses replaced by loopback ports). Every reply is checked against
the data. The checks are printed one a line, then the counts of the run and
a last line "N passed, N failed, 0 skipped". Bounded in time: the load runs
about 15 s, every wait has a bound, and the whole run stops by itself.
"""
import http.client
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BIN, SOURCE = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from deployment import ACCOUNT, WAIT_BOUND_S, Deployment, wait_until  # noqa: E402

ROWS = 500
TEMPLATE = "节点数据"
CLIENTS = 4
# When each event begins, in seconds from the start of the load; each one
# waits for the one before it to be over.
SIGTERM_AT = 2.0
SIGKILL_AT = 5.5
PRIMARY_LOSS_AT = 9.0
LOAD_S = 15.0
# A killed node is started again after this, as its unit's RestartSec would.
RESTART_DELAY_S = 1.0
READY_BOUND_S = 10.0
# HAProxy marks a node down after 2 failed probes 500 ms apart; a failure of
# a request that began before its node was marked down still counts to the
# event's window.
DETECTION_S = 1.5


def expected_name(row_id):
    return f"节点{row_id}号"


def make_fixture(primary):
    primary.sql(
        f"insert into tcl_querytemplate values ('{TEMPLATE}', "
        "'select l_id, vc_name from node_data where l_id = ${schemaId}');"
        "create table node_data(l_id integer primary key, vc_name varchar(20));"
        f"insert into node_data select i, '节点' || i || '号' from generate_series(1, {ROWS}) as i;"
        f"grant select on node_data to {ACCOUNT};")


ROW = re.compile(r'<ROW L_ID="(\d+)" VC_NAME="([^"]*)"\s*/>')


class Client(threading.Thread):
    """Sends template queries through HAProxy until told to stop, keeping
    (start, end, outcome, detail) of each: outcome ok, wrong or failed."""

    def __init__(self, port, stop_event, seed):
        super().__init__(daemon=True)
        self.port = port
        self.stop_event = stop_event
        self.random = random.Random(seed)
        self.results = []
        self.connection = None

    def run(self):
        while not self.stop_event.is_set():
            row_id = self.random.randint(1, ROWS)
            start = time.monotonic()
            outcome, detail = self.ask(row_id)
            self.results.append((start, time.monotonic(), outcome, detail))

    def ask(self, row_id):
        body = f'<q queryName="{TEMPLATE}" schemaId="{row_id}" queryCondition=""/>'.encode("utf-8")
        try:
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            self.connection.request("POST", "/query", body, {"Content-Type": "application/xml; charset=UTF-8"})
            response = self.connection.getresponse()
            text = response.read().decode("utf-8", "replace")
            if response.getheader("Connection", "").lower() == "close":
                self.close()
        except (OSError, http.client.HTTPException) as error:
            self.close()
            return "failed", f"{type(error).__name__}: {error}"
        if response.status != 200:
            return "failed", f"HTTP {response.status}: {text.strip()[:120]}"
        if "<DATAPACKET" not in text or '<ErrorMsg code="-1"' in text:
            return "failed", "failure reply: " + text.strip()[:200]
        rows = ROW.findall(text)
        if rows != [(str(row_id), expected_name(row_id))]:
            return "wrong", f"asked {row_id}, got {rows[:3]}"
        return "ok", ""

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


class Run:
    def __init__(self, work):
        self.deployment = Deployment(SOURCE, BIN, work)
        self.nodes = self.deployment.nodes
        self.times = {}
        self.exit_statuses = {}

    def set_up(self):
        self.deployment.start_servers(make_fixture, "select count(*) from node_data", str(ROWS))
        self.deployment.start_nodes(3, threads=4)
        self.deployment.start_haproxy(self.nodes)
        probe = Client(self.deployment.haproxy_port, threading.Event(), 0)
        if not wait_until(lambda: probe.ask(1)[0] == "ok", WAIT_BOUND_S, 0.2):
            raise RuntimeError("HAProxy did not answer: " + probe.ask(1)[1])
        probe.close()

    def mark(self, name):
        self.times[name] = time.monotonic()

    def restart(self, node, name):
        node.start()
        if not wait_until(node.ready, WAIT_BOUND_S):
            raise RuntimeError(f"{node.name} did not get ready again:\n{node.log_tail()}")
        self.mark(name)

    def events(self, start):
        def at(offset):
            time.sleep(max(0.0, start + offset - time.monotonic()))

        at(SIGTERM_AT)
        self.mark("sigterm")
        self.exit_statuses["sigterm"] = self.nodes[0].signal(signal.SIGTERM)
        self.restart(self.nodes[0], "sigterm_back")
        at(SIGKILL_AT)
        self.mark("sigkill")
        self.exit_statuses["sigkill"] = self.nodes[1].signal(signal.SIGKILL)
        time.sleep(RESTART_DELAY_S)
        self.restart(self.nodes[1], "sigkill_back")
        at(PRIMARY_LOSS_AT)
        self.mark("primary_stop")
        self.deployment.primary.stop("fast")
        self.mark("primary_gone")
        self.deployment.standby.promote()
        self.mark("promoted")
        if wait_until(lambda: all(node.ready() for node in self.nodes), READY_BOUND_S, 0.1):
            self.mark("all_ready")

    def load(self):
        stop = threading.Event()
        clients = [Client(self.deployment.haproxy_port, stop, seed) for seed in range(1, CLIENTS + 1)]
        start = time.monotonic()
        self.times["start"] = start
        for client in clients:
            client.start()
        try:
            self.events(start)
            time.sleep(max(0.0, start + LOAD_S - time.monotonic()))
        finally:
            stop.set()
            for client in clients:
                client.join(timeout=WAIT_BOUND_S)
                client.close()
        self.mark("end")
        return sorted(result for client in clients for result in client.results)

    def tear_down(self):
        self.deployment.tear_down()


def window_of(times, result):
    """The event whose window holds a request, or None."""
    start, end = result[0], result[1]
    windows = {
        "sigterm": (times["sigterm"], times.get("sigterm_back", times["end"])),
        "sigkill": (times["sigkill"], times.get("sigkill_back", times["end"]) + DETECTION_S),
        "primary": (times["primary_stop"], times.get("all_ready", times["end"]) + DETECTION_S),
    }
    for name, (begin, finish) in windows.items():
        if end >= begin and start <= finish:
            return name
    return None


def report(run, results):
    times = run.times
    counts = {"ok": 0, "wrong": 0, "failed": 0}
    failed_in = {"sigterm": 0, "sigkill": 0, "primary": 0, None: 0}
    examples = {}
    for result in results:
        counts[result[2]] += 1
        if result[2] == "failed":
            window = window_of(times, result)
            failed_in[window] += 1
            examples.setdefault(window, result[3])
    wrong = [result[3] for result in results if result[2] == "wrong"]
    first_answer = next((end for start, end, outcome, _ in results
                         if outcome == "ok" and start >= times["primary_gone"]), None)
    ready_s = times["all_ready"] - times["promoted"] if "all_ready" in times else None

    def since_loss(moment):
        return f"{moment - times['primary_gone']:.2f} s" if moment is not None else "never"

    print(f"requests: {len(results)} in {times['end'] - times['start']:.1f} s from {CLIENTS} clients; "
          f"{counts['ok']} right, {counts['wrong']} wrong, {counts['failed']} failed")
    print(f"failed while node1 was stopped by SIGTERM and started again: {failed_in['sigterm']}")
    print(f"failed while node2 was killed by SIGKILL and started again: {failed_in['sigkill']}")
    print(f"failed while the primary was lost and the standby promoted: {failed_in['primary']}")
    print(f"failed outside those windows: {failed_in[None]}")
    for window, detail in examples.items():
        print(f"  first failure {'outside the windows' if window is None else 'in window ' + window}: {detail}")
    print(f"from the primary's loss (its fast stop took {times['primary_gone'] - times['primary_stop']:.2f} s): "
          f"standby promoted after {since_loss(times['promoted'])}, first answered request after "
          f"{since_loss(first_answer)}, all nodes ready after {since_loss(times.get('all_ready'))}")
    checks = [
        ("every reply holds the row asked for", not wrong, "; ".join(wrong[:3])),
        ("SIGTERM ends the node with status 0", run.exit_statuses.get("sigterm") == 0,
         f"status {run.exit_statuses.get('sigterm')}"),
        ("SIGTERM loses no request", failed_in["sigterm"] == 0, examples.get("sigterm", "")),
        ("failures only while a node or the primary is gone", failed_in[None] == 0, examples.get(None, "")),
        (f"all nodes ready within {READY_BOUND_S:.0f} s of the promotion", ready_s is not None,
         "" if ready_s is None else f"{ready_s:.2f} s"),
        ("requests are answered after the promotion", first_answer is not None, ""),
        ("requests are answered in every phase", all(
            any(outcome == "ok" and begin <= start < finish for start, _, outcome, _ in results)
            for begin, finish in ((times["start"], times["sigterm"]), (times["sigterm"], times["sigkill"]),
                                  (times["sigkill"], times["primary_stop"]),
                                  (times.get("all_ready", times["end"]), times["end"]))), ""),
    ]
    for name, passed, detail in checks:
        print(f"{'ok' if passed else 'FAILED'}: {name}" + (f" ({detail})" if detail else ""))
    failed = sum(1 for _, passed, _ in checks if not passed)
    return len(checks) - failed, failed


def main():
    work = tempfile.mkdtemp(prefix="brixa-nodes.", dir="/tmp")
    # The servers' owner must be able to enter the folder.
    os.chmod(work, 0o755)
    run = Run(work)
    try:
        run.set_up()
        results = run.load()
        passed, failed = report(run, results)
    except (RuntimeError, subprocess.SubprocessError, OSError, AssertionError) as error:
        print(f"FAILED: the deployment did not come up or run: {error}")
        passed, failed = 0, 1
    finally:
        run.tear_down()
    if failed:
        print(f"the run's folder is kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
