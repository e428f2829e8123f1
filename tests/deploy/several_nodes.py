#!/usr/bin/env python3
"""Three serve nodes behind HAProxy over two PostgreSQL members under
Patroni (etcd as its store), all on loopback and over TLS, under a steady
load of template queries while:

- one node is stopped (SIGTERM) and started again, another is killed
  (SIGKILL) and started again a second later, as its unit would;
- the primary's postmaster is killed (SIGKILL): Patroni starts it again in
  place and keeps the leader;
- the primary's whole member is lost (its Patroni and its postmaster
  killed, as when a machine goes): Patroni promotes the standby once the
  leader lock expires, with no command of the test, and the lost member,
  started again, rejoins as a standby through pg_rewind.

Usage: several_nodes.py BIN_DIR SOURCE_DIR

BIN_DIR holds brixa-host and brixa-passwd; SOURCE_DIR is the repository,
whose examples/deploy files are the configuration (tests/support/
deployment.py replaces only addresses, folders and Patroni's timings). The
nodes run with serve.env's --ride-through, so a query that failed while the
database could not be reached is held and answered once it is back: the
clients must see no failure and no wrong reply at all, only delay. Every
reply is checked against the data. The checks are printed one a line, then
the counts and the times of the run and a last line "N passed, N failed,
0 skipped". Bounded in time: every wait has a bound, the load stops after
the last event, and the whole run stops by itself.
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
from deployment import ACCOUNT, TEST_DCS, TOKEN, WAIT_BOUND_S, Deployment, wait_until  # noqa: E402

ROWS = 500
TEMPLATE = "节点数据"
CLIENTS = 4
# The load runs this long before the first event and after the last one.
QUIET_S = 1.5
# A killed node is started again after this, as its unit's RestartSec would.
RESTART_DELAY_S = 1.0
# Patroni promotes a standby once the lost leader's lock has expired (ttl)
# and a standby's next loop has seen it (loop_wait); this bound leaves room
# for the promotion itself.
PROMOTION_BOUND_S = 3.0 * TEST_DCS["ttl"]
# A held or retried request may wait for the whole failover.
CLIENT_TIMEOUT_S = 60.0
# Each client's bound, far above what a run sends (some 30 requests a
# second each), and its pause after a failure.
MAX_REQUESTS = 20000
FAILURE_PAUSE_S = 0.05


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
    """Sends template queries through HAProxy's TLS front until told to
    stop, keeping (start, end, outcome, detail) of each: outcome ok, wrong
    or failed."""

    def __init__(self, deployment, stop_event, seed):
        super().__init__(daemon=True)
        self.port = deployment.haproxy_port
        self.context = deployment.front_context
        self.stop_event = stop_event
        self.random = random.Random(seed)
        self.results = []
        self.connection = None

    def run(self):
        while not self.stop_event.is_set() and len(self.results) < MAX_REQUESTS:
            row_id = self.random.randint(1, ROWS)
            start = time.monotonic()
            outcome, detail = self.ask(row_id)
            self.results.append((start, time.monotonic(), outcome, detail))
            if outcome != "ok":
                # A failing deployment is not hammered.
                time.sleep(FAILURE_PAUSE_S)

    def ask(self, row_id):
        body = f'<q queryName="{TEMPLATE}" schemaId="{row_id}" queryCondition=""/>'.encode("utf-8")
        try:
            if self.connection is None:
                self.connection = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=CLIENT_TIMEOUT_S,
                                                              context=self.context)
            self.connection.request("POST", "/query", body, {"Content-Type": "application/xml; charset=UTF-8",
                                                             "Authorization": f"Bearer {TOKEN}"})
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
        self.facts = {}

    def set_up(self):
        self.deployment.start_servers(make_fixture, "select count(*) from node_data", str(ROWS))
        self.deployment.start_nodes(3, threads=4, allowed=[TEMPLATE])
        probe = Client(self.deployment, threading.Event(), 0)
        if not wait_until(lambda: probe.ask(1)[0] == "ok", WAIT_BOUND_S, 0.2):
            raise RuntimeError("HAProxy did not answer: " + probe.ask(1)[1])
        probe.close()

    def mark(self, name):
        self.times[name] = time.monotonic()

    def all_ready(self):
        return all(node.ready() for node in self.nodes)

    def restart(self, node, name):
        node.start()
        if not wait_until(node.ready, WAIT_BOUND_S):
            raise RuntimeError(f"{node.name} did not get ready again:\n{node.log_tail()}")
        self.mark(name)

    def node_events(self):
        self.mark("sigterm")
        self.facts["sigterm_status"] = self.nodes[0].signal(signal.SIGTERM)
        self.restart(self.nodes[0], "sigterm_back")
        time.sleep(QUIET_S)
        self.mark("sigkill")
        self.facts["sigkill_status"] = self.nodes[1].signal(signal.SIGKILL)
        time.sleep(RESTART_DELAY_S)
        self.restart(self.nodes[1], "sigkill_back")

    def postmaster_loss(self):
        """Phase a: the primary's postmaster killed; Patroni starts it again."""
        deployment = self.deployment
        primary = deployment.primary()
        timeline = primary.state().get("timeline")
        self.mark("postmaster_killed")
        old = primary.kill_postmaster()
        self.mark("postmaster_gone")
        restarted = wait_until(lambda: primary.postmaster_pid() not in (None, old) and primary.is_primary(),
                               WAIT_BOUND_S, 0.05)
        self.mark("postmaster_back")
        self.facts["postmaster_restarted"] = restarted
        self.facts["leader_kept"] = deployment.primary() is primary
        if wait_until(self.all_ready, WAIT_BOUND_S, 0.05):
            self.mark("postmaster_ready")
        # Patroni recovers the crashed primary, starts it read-only and
        # promotes it again: a new timeline, which the standby must have
        # followed before it may be promoted in its turn.
        def followed():
            new_timeline = primary.state().get("timeline")
            self.facts["timelines"] = (timeline, new_timeline)
            return all(standby.is_streaming_replica() and standby.state().get("timeline") == new_timeline
                       for standby in deployment.standbys())

        self.facts["standby_followed"] = wait_until(followed, WAIT_BOUND_S, 0.1)
        self.mark("standby_followed")

    def member_loss(self):
        """Phase b: the primary's member lost; Patroni promotes the standby
        and the lost member rejoins through pg_rewind."""
        deployment = self.deployment
        lost = deployment.primary()
        standby = deployment.standbys()[0]
        self.mark("member_lost")
        lost.lose()
        self.mark("member_gone")
        self.facts["promoted"] = wait_until(standby.is_primary, PROMOTION_BOUND_S, 0.05)
        self.mark("promoted")
        if wait_until(self.all_ready, WAIT_BOUND_S, 0.05):
            self.mark("member_ready")
        lost.start()
        timeline = standby.state().get("timeline")
        self.facts["rejoined"] = wait_until(
            lambda: lost.is_streaming_replica() and lost.state().get("timeline") == timeline, 2 * WAIT_BOUND_S, 0.2)
        self.mark("rejoined")
        self.facts["rewound"] = lost.rewound()
        self.facts["lost_member_log"] = lost.process.log_tail()

    def events(self):
        time.sleep(QUIET_S)
        self.node_events()
        time.sleep(QUIET_S)
        self.postmaster_loss()
        time.sleep(QUIET_S)
        self.member_loss()
        time.sleep(QUIET_S)

    def load(self):
        stop = threading.Event()
        clients = [Client(self.deployment, stop, seed) for seed in range(1, CLIENTS + 1)]
        self.mark("start")
        for client in clients:
            client.start()
        try:
            self.events()
        finally:
            stop.set()
            for client in clients:
                client.join(timeout=CLIENT_TIMEOUT_S)
                client.close()
        self.mark("end")
        return sorted(result for client in clients for result in client.results)

    def tear_down(self):
        self.deployment.tear_down()


def first_answer_after(results, moment):
    """When the first request that began after MOMENT was answered right."""
    return min((end for start, end, outcome, _ in results if outcome == "ok" and start >= moment), default=None)


def report(run, results):
    times, facts = run.times, run.facts
    counts = {"ok": 0, "wrong": 0, "failed": 0}
    for result in results:
        counts[result[2]] += 1
    failures = [result for result in results if result[2] == "failed"]
    wrong = [result[3] for result in results if result[2] == "wrong"]

    def since(moment, origin):
        return f"{times[moment] - times[origin]:.2f} s" if moment in times else "never"

    def answer_since(origin):
        answer = first_answer_after(results, times[origin])
        return f"{answer - times[origin]:.2f} s" if answer is not None else "never"

    held = [end - start for start, end, outcome, _ in results if outcome == "ok" and end - start > 1.0]
    print(f"requests: {len(results)} in {times['end'] - times['start']:.1f} s from {CLIENTS} clients; "
          f"{counts['ok']} right, {counts['wrong']} wrong, {counts['failed']} failed; "
          f"{len(held)} answered after more than 1 s (held), the longest {max(held, default=0):.2f} s")
    for event in ("sigterm", "sigkill", "postmaster_gone", "member_gone"):
        in_flight = [outcome for start, end, outcome, _ in results if start < times[event] < end]
        print(f"requests in flight at {event}: {len(in_flight)}, {in_flight.count('ok')} of them answered right")
    for start, _, _, detail in failures[:3]:
        print(f"  failure at {start - times['start']:.2f} s: {detail}")
    print(f"postmaster killed: Patroni had it running again after {since('postmaster_back', 'postmaster_gone')}, "
          f"first answered request after {answer_since('postmaster_gone')}, "
          f"all nodes ready after {since('postmaster_ready', 'postmaster_gone')}; "
          f"timeline {facts.get('timelines', ('?', '?'))[0]} -> {facts.get('timelines', ('?', '?'))[1]}, "
          f"the standby streaming on it after {since('standby_followed', 'postmaster_gone')}")
    print(f"primary's member lost: standby promoted after {since('promoted', 'member_gone')}, "
          f"first answered request after {answer_since('member_gone')}, "
          f"all nodes ready after {since('member_ready', 'member_gone')}; "
          f"the lost member, started again, streamed as a standby after {since('rejoined', 'promoted')}")
    checks = [
        ("every reply holds the row asked for", not wrong, "; ".join(wrong[:3])),
        ("no request failed: SIGTERM, SIGKILL and both database losses only delay replies", not failures,
         f"{len(failures)} failed"),
        ("SIGTERM ends the node with status 0", facts.get("sigterm_status") == 0,
         f"status {facts.get('sigterm_status')}"),
        ("Patroni starts a killed postmaster again, keeping the leader",
         facts.get("postmaster_restarted") and facts.get("leader_kept"), ""),
        ("the standby follows the restarted primary's new timeline", facts.get("standby_followed"),
         f"timelines {facts.get('timelines')}"),
        (f"Patroni promotes the standby within {PROMOTION_BOUND_S:.0f} s of the primary's loss",
         facts.get("promoted"), ""),
        ("the lost member rejoins as a streaming standby on the new timeline", facts.get("rejoined"),
         "" if facts.get("rejoined") else facts.get("lost_member_log", "")[-600:]),
        ("it rejoined through pg_rewind", facts.get("rewound"), ""),
        ("all nodes are ready again after each database loss",
         "postmaster_ready" in times and "member_ready" in times, ""),
        ("requests are answered between the events", all(
            first_answer_after(results, times[moment]) is not None
            for moment in ("start", "sigterm_back", "sigkill_back", "postmaster_ready", "member_ready")
            if moment in times), ""),
    ]
    for name, passed, detail in checks:
        print(f"{'ok' if passed else 'FAILED'}: {name}" + (f" ({detail})" if detail and not passed else ""))
    failed = sum(1 for _, passed, _ in checks if not passed)
    return len(checks) - failed, failed


def main():
    work = tempfile.mkdtemp(prefix="brixa-nodes.", dir="/tmp")
    # The members' owner must be able to enter the folder.
    os.chmod(work, 0o755)
    # A stop by the runner ends the run through the tear-down.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    run = None
    try:
        run = Run(work)
        run.set_up()
        results = run.load()
        passed, failed = report(run, results)
    except (RuntimeError, subprocess.SubprocessError, OSError, AssertionError) as error:
        print(f"FAILED: the deployment did not come up or run: {error}")
        passed, failed = 0, 1
    finally:
        if run is not None:
            run.tear_down()
    if failed:
        print(f"the run's folder is kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
