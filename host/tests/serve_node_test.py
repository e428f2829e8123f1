#!/usr/bin/env python3
"""brixa-host serve as one node of several: it connects before it listens,
/ready follows the database and stays ready while every context is busy,
a failure reply is 503 while the database cannot be reached (and a template
query may be held until it is back), /metrics tells readiness and
reconnects, and SIGHUP re-reads the access rules and reopens the logs. Each case has a demo
folder of its own (SQLite); the reconnect case a PostgreSQL server of its
own (querylib/tests/pg_server.sh).

Usage: serve_node_test.py BIN_DIR SOURCE_DIR
"""
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

BIN, SOURCE = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from own_postgres import OwnPostgres, make_plugin_tables  # noqa: E402
from serve_process import EXIT_BOUND_S, ServeProcess, read_log  # noqa: E402

TEMPLATE_QUERY = '<q queryName="组合持仓" queryCondition=""/>'
INSTANT_QUERY = '<q queryName="即时查询" queryCondition="select 7 as n from dual"/>'
XML = {"Content-Type": "application/xml"}
# The plug-in's record of the probe's statement, once a probe, at loglevel 0.
PROBE = "[CInterfaceCtrl::QueryData]查询SQL=select vc_query_name from tcl_querytemplate where 1 = 0"
# Bounds for what the server does by itself; nothing waits for them when it works.
CHANGE_BOUND_S = 10


def wait_until(condition, bound_s=CHANGE_BOUND_S):
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


class Folder:
    """A demo folder of its own, made by demo_folder.sh."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="brixa-serve-node-")
        subprocess.run([f"{SOURCE}/host/tests/demo_folder.sh", SOURCE, self.path], check=True)
        self.env = dict(os.environ, PATH=f"{self.path}/bin:{os.environ['PATH']}")

    def file(self, name, text=None):
        path = os.path.join(self.path, name)
        if text is not None:
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            os.chmod(path, 0o600)
        return path

    def configure(self, element, value):
        """Sets one element of if-config.xml, adding it to db when it has none."""
        path = self.file("if-config.xml")
        with open(path, encoding="gbk") as file:
            text = file.read()
        if f"<{element}>" in text:
            text = re.sub(f"<{element}>[^<]*</{element}>", f"<{element}>{value}</{element}>", text)
        else:
            text = text.replace("</db>", f"<{element}>{value}</{element}></db>")
        with open(path, "w", encoding="gbk") as file:
            file.write(text)

    def sql(self, statement):
        subprocess.run(["sqlite3", self.file("demo.db"), statement], check=True, timeout=EXIT_BOUND_S)

    def serve(self, *options):
        return ServeProcess(f"{BIN}/brixa-host", self.path, *options,
                            log_path=self.file(f"serve-{time.monotonic_ns()}.log"), env=self.env)

    def serve_to_end(self, *options):
        """serve expected to end by itself: its exit status and its standard error."""
        done = subprocess.run([f"{BIN}/brixa-host", "serve", "--dir", self.path, "--listen", "127.0.0.1:0",
                               *options], capture_output=True, timeout=EXIT_BOUND_S, env=self.env)
        return done.returncode, done.stderr.decode("utf-8", "replace")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class FolderCase(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)


def ready(server):
    response, body = server.request("GET", "/ready")
    return response.status, json.loads(body)


class StartTest(FolderCase):
    def test_a_refused_connection_ends_serve_before_it_listens_and_says_why(self):
        self.folder.configure("dbname", "sqlite:missing.db")
        status, stderr = self.folder.serve_to_end()
        self.assertEqual(status, 255, stderr)
        self.assertNotIn("listening", stderr)
        self.assertRegex(stderr, "brixa-host: the plug-in ended the process while connecting to its database, "
                                 "before serve listened: terrible Error unable to open database file: missing.db")

    def test_a_database_the_plugin_cannot_use_ends_serve_with_status_1(self):
        os.remove(self.folder.file("if-config.xml"))
        status, stderr = self.folder.serve_to_end()
        self.assertEqual(status, 1, stderr)
        self.assertNotIn("listening", stderr)
        self.assertIn("brixa-host: the plug-in cannot reach its database: ", stderr)

    def test_a_value_the_plugin_would_replace_by_its_default_stops_the_start(self):
        for key, value, allowed in (("timeout", "abc", "from 0 to 2147483647"), ("timeout", "30s", "from 0 to 2147483647"),
                                    ("timeout", "", "from 0 to 2147483647"), ("poolsize", "65", "from 1 to 64"),
                                    ("maxrows", "-1", "from 0 to 9223372036854775807")):
            with self.subTest(key=key, value=value):
                self.folder.configure(key, value)
                status, stderr = self.folder.serve_to_end()
                self.assertEqual(status, 2, stderr)
                self.assertIn(f'if-config.xml: db {key} "{value}" is not accepted: a decimal integer {allowed} is '
                              "allowed", stderr)
                self.assertNotIn("listening", stderr)
                self.assertNotIn("[CQrySQL::Connect]", stderr)
                self.folder.configure(key, "1")

    def test_the_connection_is_made_before_listening(self):
        with self.folder.serve() as server:
            log = server.text()
            self.assertLess(log.index("[CQrySQL::Connect]"), log.index("listening on"))
            self.assertEqual(server.metric("brixa_query_requests_total"), 0)
            self.assertEqual(server.metric("brixa_serve_ready"), 1)

    def test_unbounded_budgets_are_warned_of_at_start(self):
        forever = "brixa-host: warning: the plug-in's timeout is 0"
        unbounded = "brixa-host: warning: the plug-in's maxbytes is 0"
        cases = [({}, [forever, unbounded]), ({"timeout": "30"}, [unbounded]),
                 ({"timeout": "30", "maxbytes": "67108864"}, []), ({"timeout": "0", "maxbytes": "1024"}, [forever])]
        for budgets, warnings in cases:
            with self.subTest(budgets=budgets):
                for element, value in budgets.items():
                    self.folder.configure(element, value)
                with self.folder.serve() as server:
                    before_listening = server.text().split("listening on")[0]
                found = re.findall(r"^brixa-host: warning: the plug-in's \w+ is 0", before_listening, re.M)
                self.assertEqual(found, warnings, before_listening[-2000:])
                if forever in warnings:
                    self.assertIn("one statement may run for ever", before_listening)
                if unbounded in warnings:
                    self.assertIn("an answer may grow without bound", before_listening)

    def test_every_context_of_a_pool_is_open_before_listening(self):
        self.folder.configure("loglevel", "0")
        self.folder.configure("poolsize", "3")
        with self.folder.serve() as server:
            before_listening = server.text().split("listening on")[0]
            # The bootstrap's two connections (its account, then the privileged one), then two more.
            contexts = re.findall(r"连接数据库成功，上下文索引(\d+)", before_listening)
            self.assertEqual(contexts, ["0", "0", "1", "2"], before_listening[-2000:])


class ReadyTest(FolderCase):
    def test_ready_follows_the_database_and_needs_no_token(self):
        tokens = self.folder.file("tokens", "node-token-00000001\n")
        with self.folder.serve("--token-file", tokens) as server:
            server.auth_headers = {"Authorization": "Bearer node-token-00000001"}
            self.assertEqual(ready(server), (200, {"ready": True}))
            self.folder.sql("alter table tcl_querytemplate rename to kept_templates")
            self.assertTrue(wait_until(lambda: ready(server)[0] == 503), server.text())
            status, answer = ready(server)
            self.assertEqual(answer["ready"], False)
            self.assertIn("no such table: tcl_querytemplate", answer["reason"])
            self.assertEqual(server.metric("brixa_serve_ready"), 0)
            response, _ = server.request("GET", "/health", headers=server.auth_headers)
            self.assertEqual(response.status, 200)
            self.folder.sql("alter table kept_templates rename to tcl_querytemplate")
            self.assertTrue(wait_until(lambda: ready(server)[0] == 200), server.text())
            self.assertEqual(server.metric("brixa_serve_ready"), 1)
            self.assertEqual(server.metric("brixa_query_requests_total"), 0, "probes are not queries")

    def test_probes_within_a_second_share_one_statement(self):
        self.folder.configure("loglevel", "0")
        with self.folder.serve() as server:
            start = time.monotonic()
            for _ in range(40):
                self.assertEqual(ready(server)[0], 200)
            elapsed = time.monotonic() - start
            probes = server.text().count(PROBE)
            # One at the start, then at most one for each second that began.
            self.assertGreaterEqual(probes, 1)
            self.assertLessEqual(probes, 2 + int(elapsed), f"{probes} probes in {elapsed:.2f} s")


class BusyReadyTest(FolderCase):
    def test_ready_stays_200_while_every_context_is_busy(self):
        self.folder.configure("poolsize", "1")
        self.folder.configure("timeout", "60")
        with self.folder.serve() as server:
            held = LockedDatabase(self.folder.file("demo.db"))
            query = Background(server, TEMPLATE_QUERY)
            try:
                self.assertTrue(wait_until(lambda: server.metric("brixa_query_requests_in_flight") == 1))
                answers = []

                def busy():
                    answers.append(ready(server))
                    return answers[-1][1].get("busy", False)
                self.assertTrue(wait_until(busy), answers[-3:])
                self.assertEqual({status for status, _ in answers}, {200}, answers)
                self.assertIsNone(query.result, "the query ran while the database was locked")
            finally:
                held.release()
            status, body = query.join()
            self.assertEqual(status, 200, body)
            self.assertTrue(wait_until(lambda: ready(server) == (200, {"ready": True})))

    def test_the_access_log_leaves_the_probes_out_when_asked(self):
        for setting, logged in (("on", ["/ready", "/health", "/metrics", "/query"]), ("off", ["/metrics", "/query"])):
            with self.subTest(setting=setting):
                log = self.folder.file(f"access-{setting}.log")
                with self.folder.serve("--access-log", log, "--access-log-probes", setting) as server:
                    for path in ("/ready", "/health", "/metrics"):
                        self.assertEqual(server.request("GET", path)[0].status, 200)
                    self.assertEqual(server.request("POST", "/query", TEMPLATE_QUERY.encode(), XML)[0].status, 200)
                    self.assertEqual(server.stop(), 0, server.text())
                self.assertEqual([line.split()[3] for line in read_log(log).splitlines()], logged)


class LockedDatabase:
    """An exclusive lock on an SQLite database, as a writer that takes long
    holds it: the plug-in's statements wait for it."""

    def __init__(self, path):
        self.connection = sqlite3.connect(path, isolation_level=None, timeout=CHANGE_BOUND_S)
        self.connection.execute("begin exclusive")

    def release(self):
        self.connection.execute("rollback")
        self.connection.close()


class Background:
    """One query on a thread of its own; `result` is (status, headers, body) once answered."""

    def __init__(self, server, query, path="/query"):
        self.result = None

        def send():
            response, body = server.request("POST", path, query.encode(), XML)
            self.result = (response.status, dict(response.getheaders()), body)
        self.thread = threading.Thread(target=send, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join(EXIT_BOUND_S)
        self.assert_answered()
        return self.result[0], self.result[2]

    def assert_answered(self):
        if self.result is None:
            raise AssertionError("no reply within the bound")


UNKNOWN_QUERY = '<q queryName="没有这个查询" queryCondition=""/>'
FORMATS = {"xml": ("application/xml", "<DATAPACKET"), "json": ("application/json", '"code":-1'),
           "csv": ("text/plain", "")}


class DatabaseCase(FolderCase):
    """The database can be made unreachable for the plug-in by taking its
    template table away: the probe's statement and every template query
    then fail."""

    def lose_database(self):
        self.folder.sql("alter table tcl_querytemplate rename to kept_templates")

    def restore_database(self):
        self.folder.sql("alter table kept_templates rename to tcl_querytemplate")

    def query(self, server, query, form="xml"):
        response, body = server.request("POST", f"/query?format={form}", query.encode(), XML)
        return response.status, response.getheader("Retry-After"), response.getheader("Content-Type"), body


class FailoverTest(DatabaseCase):

    def test_a_failure_reply_is_422_while_the_database_answers_and_503_while_it_does_not(self):
        with self.folder.serve() as server:
            answering = {form: self.query(server, UNKNOWN_QUERY, form) for form in FORMATS}
            self.lose_database()
            lost = {form: self.query(server, TEMPLATE_QUERY, form) for form in FORMATS}
            for form, (media_type, mark) in FORMATS.items():
                with self.subTest(form=form):
                    status, retry_after, content_type, body = answering[form]
                    self.assertEqual((status, retry_after), (422, None), body)
                    status, retry_after, content_type, body = lost[form]
                    self.assertEqual((status, retry_after), (503, "1"), body)
                    self.assertTrue(content_type.startswith(media_type), content_type)
                    self.assertIn(mark.encode(), body)
                    # The plug-in's own text, as it stays in the reply.
                    self.assertIn("不支持查询名".encode(), body)
            self.assertIn("brixa-host: the database does not answer: ", server.text())

    def test_ride_through_holds_a_template_query_until_the_database_is_back(self):
        with self.folder.serve("--ride-through", "60") as server:
            self.lose_database()
            query = Background(server, TEMPLATE_QUERY)
            self.assertTrue(wait_until(lambda: server.metric("brixa_serve_held_queries_total") == 1), server.text())
            self.assertIsNone(query.result)
            self.assertEqual(ready(server)[0], 503)
            self.restore_database()
            status, body = query.join()
            self.assertEqual(status, 200, body)
            self.assertIn(b"<ROW ", body)
            self.assertEqual(server.metric("brixa_serve_held_queries_answered_total"), 1)
            # At the example's loglevel 2, which lets no record of the plug-in's reconnect through.
            self.assertEqual(server.metric("brixa_serve_reconnects_total"), 1)
            self.assertRegex(server.text(), r"brixa-host: the database answers again after \d+\.\d s")

    def test_ride_through_never_holds_the_instant_query_and_ends_in_time(self):
        instant = '<q queryName="即时查询" queryCondition="select vc_query_name from tcl_querytemplate"/>'
        with self.folder.serve("--ride-through", "0.5", "--instant-query") as server:
            self.lose_database()
            status, retry_after, _, body = self.query(server, instant)
            self.assertEqual((status, retry_after), (503, "1"), body)
            self.assertEqual(server.metric("brixa_serve_held_queries_total"), 0)
            status, retry_after, _, body = self.query(server, TEMPLATE_QUERY)
            self.assertEqual((status, retry_after), (503, "1"), body)
            self.assertEqual(server.metric("brixa_serve_held_queries_total"), 1)
            self.assertEqual(server.metric("brixa_serve_held_queries_answered_total"), 0)


def counted(limit, column):
    """An instant query of the numbers 1 to LIMIT through a recursive CTE."""
    return ('<q queryName="即时查询" queryCondition="with recursive c(x) as (select 1 union all select x + 1 from c '
            f'where x &lt; {limit}) select {column} from c"/>')


class MetricsTest(DatabaseCase):
    def test_failure_replies_are_counted_by_reason_and_queries_timed_by_name(self):
        for element, value in (("timeout", "1"), ("maxrows", "5"), ("maxbytes", "100000")):
            self.folder.configure(element, value)
        # Each failure a row: its reason's label, the query, the HTTP status.
        failures = (("time_limit", counted(1000000000, "count(*) as n"), 422),
                    ("rows", counted(6, "x"), 422),
                    ("bytes", '<q queryName="即时查询" queryCondition="select hex(zeroblob(60000)) as t"/>', 422),
                    ("no_template", UNKNOWN_QUERY, 422),
                    ("other", '<q queryName="即时查询" queryCondition="select * from no_such_table"/>', 422),
                    ("database_unreachable", TEMPLATE_QUERY, 503))
        with self.folder.serve("--instant-query") as server:
            self.assertEqual(self.query(server, TEMPLATE_QUERY)[0], 200)
            for reason, query, status in failures:
                if reason == "database_unreachable":
                    self.lose_database()
                with self.subTest(reason=reason):
                    self.assertEqual(self.query(server, query)[0], status)
            for reason, _, _ in failures:
                self.assertEqual(server.metric(f'brixa_query_failure_reasons_total{{reason="{reason}"}}'), 1, reason)
            self.assertEqual(server.metric('brixa_query_failure_reasons_total{reason="memory"}'), 0)
            self.assertEqual(server.metric("brixa_query_failure_replies_total"), len(failures))
            by_name = "brixa_query_name_duration_seconds_count"
            self.assertEqual(server.metric(f'{by_name}{{query="组合持仓"}}'), 2)
            self.assertEqual(server.metric(f'{by_name}{{query="即时查询"}}'), 4)
            self.assertEqual(server.metric(f'{by_name}{{query="(other)"}}'), 1)
            self.assertEqual(server.metric(f'{by_name}{{query="方案成交"}}'), 0)
            _, text = server.request("GET", "/metrics")
            self.assertIn('brixa_query_name_duration_seconds_bucket{query="方案成交",le="+Inf"} 0', text.decode())


class ReloadTest(FolderCase):
    def options(self):
        return ["--token-file", self.folder.file("tokens"), "--allow-queries", self.folder.file("names"),
                "--access-log", self.folder.file("access.log"), "--log", self.folder.file("records.log"),
                "--instant-query"]

    def query(self, server, token, query=TEMPLATE_QUERY):
        response, _ = server.request("POST", "/query", query.encode(), dict(XML, Authorization="Bearer " + token))
        return response.status

    def reload(self, server, line):
        before = server.text().count(line)
        os.kill(server.pid, signal.SIGHUP)
        self.assertTrue(wait_until(lambda: server.text().count(line) > before), server.text())

    def test_sighup_rereads_the_rules_and_reopens_the_logs(self):
        self.folder.file("tokens", "old-token-0000001\n")
        self.folder.file("names", "组合持仓\n")
        with self.folder.serve(*self.options()) as server:
            self.assertEqual(self.query(server, "old-token-0000001"), 200)
            self.assertEqual(self.query(server, "old-token-0000001", INSTANT_QUERY), 403)
            self.folder.file("tokens", "new-token-0000002\n")
            self.folder.file("names", "组合持仓\n即时查询\n")
            for name in ("access.log", "records.log"):
                os.rename(self.folder.file(name), self.folder.file(name + ".1"))
            self.reload(server, "brixa-host: SIGHUP: re-read the access rules, reopened the logs")
            self.assertEqual(self.query(server, "old-token-0000001"), 401)
            self.assertEqual(self.query(server, "new-token-0000002", INSTANT_QUERY), 200)
            bad = '<q queryName="即时查询" queryCondition="select * from no_such_table"/>'
            self.assertEqual(self.query(server, "new-token-0000002", bad), 422)
            self.assertEqual(server.stop(), 0, server.text())
        rotated, fresh = read_log(self.folder.file("access.log.1")), read_log(self.folder.file("access.log"))
        self.assertEqual([line.split()[4] for line in rotated.splitlines()], ["200", "403"])
        self.assertEqual([line.split()[4] for line in fresh.splitlines()], ["401", "200", "422"])
        self.assertIn("[CQrySQL::Connect]", read_log(self.folder.file("records.log.1")))
        self.assertIn("no such table: no_such_table", read_log(self.folder.file("records.log")))

    def test_rules_that_do_not_read_leave_the_old_ones_in_force(self):
        self.folder.file("tokens", "old-token-0000001\n")
        self.folder.file("names", "组合持仓\n")
        with self.folder.serve(*self.options()) as server:
            self.folder.file("tokens", "short\n")
            self.reload(server, "brixa-host: SIGHUP: kept the access rules, reopened the logs")
            self.assertIn("brixa-host: SIGHUP: the access rules stay as they were: ", server.text())
            self.assertEqual(self.query(server, "old-token-0000001"), 200)
            self.assertEqual(server.stop(), 0, server.text())


class PostgresCase(unittest.TestCase):
    """A demo folder whose plug-in reaches a PostgreSQL server of the case's
    own as ACCOUNT, over the database name dbname() gives."""

    ACCOUNT, PASSWORD, KEY = "node_test", "node-test-pw", "node-test-key"

    def dbname(self):
        return f"postgresql://127.0.0.1:{self.server.port}/brixa"

    def setUp(self):
        self.folder = Folder()
        self.addCleanup(self.folder.remove)
        self.server = OwnPostgres(SOURCE, self.folder.file("pg"))
        os.chmod(self.folder.path, 0o755)
        self.server.start()
        self.addCleanup(self.server.stop, "immediate")
        cipher = subprocess.run([f"{BIN}/brixa-passwd", "encrypt", "--key", self.KEY, "-"], input=self.PASSWORD + "\n",
                                capture_output=True, text=True, timeout=EXIT_BOUND_S, check=True).stdout.strip()
        make_plugin_tables(self.server, self.ACCOUNT, self.PASSWORD, cipher)
        for element, value in (("dbname", self.dbname()), ("username", self.ACCOUNT), ("password", self.PASSWORD),
                               ("encryptkey", self.KEY), ("loglevel", "0")):
            self.folder.configure(element, value)


class ReconnectTest(PostgresCase):
    """The plug-in over a PostgreSQL server whose sessions are ended and
    which is stopped and started again."""

    def query(self, server):
        query = '<q queryName="即时查询" queryCondition="select 7 as n"/>'
        response, body = server.request("POST", "/query", query.encode(), XML)
        return response.status == 200 and b'<ROW N="7"' in body

    def test_a_template_query_rides_through_a_restart_of_the_server(self):
        self.folder.configure("loglevel", "2")
        self.server.sql("insert into tcl_querytemplate values ('七', 'select 7 as n');"
                        f"grant select on tcl_querytemplate to {self.ACCOUNT};")
        template = '<q queryName="七" queryCondition=""/>'
        with self.folder.serve("--ride-through", "60") as server:
            self.assertEqual(server.request("POST", "/query", template.encode(), XML)[0].status, 200)
            self.server.stop("fast")
            query = Background(server, template)
            self.assertTrue(wait_until(lambda: server.metric("brixa_serve_held_queries_total") == 1), server.text())
            self.assertIsNone(query.result)
            self.server.start()
            status, body = query.join()
            self.assertEqual(status, 200, body)
            self.assertIn(b'<ROW N="7"', body)
            self.assertEqual(server.metric("brixa_serve_held_queries_answered_total"), 1)
            self.assertEqual(server.metric("brixa_serve_reconnects_total"), 1)
            self.assertIn("brixa-host: the database answers again after ", server.text())
            self.assertEqual(server.stop(), 0, server.text())

    def test_reconnects_are_counted_and_readiness_follows_the_server(self):
        with self.folder.serve("--instant-query") as server:
            self.assertTrue(self.query(server))
            self.assertEqual(server.metric("brixa_serve_reconnects_total"), 0)
            self.server.sql(f"select pg_terminate_backend(pid) from pg_stat_activity where usename = '{self.ACCOUNT}'")
            self.assertTrue(self.query(server), server.text())
            self.assertEqual(server.metric("brixa_serve_reconnects_total"), 1)
            self.server.stop("fast")
            self.assertTrue(wait_until(lambda: ready(server)[0] == 503), server.text())
            self.assertIn("查询失败", ready(server)[1]["reason"])
            self.server.start()
            self.assertTrue(wait_until(lambda: ready(server)[0] == 200), server.text())
            self.assertGreaterEqual(server.metric("brixa_serve_reconnects_total"), 2)
            self.assertEqual(server.stop(), 0, server.text())


class CutConnectionTest(PostgresCase):
    """A session that the server ends under a query while the server itself
    keeps answering: cut_twice(SEQUENCE) ends its own session the first two
    times it runs after SEQUENCE restarts (the sleep is where the session
    sees its end, at once), so the plug-in's reconnect and its one retry are
    both cut, and by the time serve's probe runs the database answers again.
    The query failed for want of a connection, not because the database
    refused it."""

    # The query name, and the sequence whose restart arms its cut.
    CUTS = {
        # The template's own statement is cut.
        "statement": ("断句", "statement_cuts"),
        # The look-up of the template is cut: the reply then names no
        # template, and the plug-in's record tells why.
        "look-up": ("断查", "lookup_cuts"),
    }

    def setUp(self):
        super().setUp()
        self.folder.configure("loglevel", "2")
        self.server.sql(
            "create sequence statement_cuts start 3; create sequence lookup_cuts start 3;"
            "create function cut_twice(cuts regclass) returns boolean language plpgsql as $$ begin "
            "if nextval(cuts) <= 2 then perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(60); end if; "
            "return true; end $$;"
            f"grant usage on sequence statement_cuts, lookup_cuts to {self.ACCOUNT};"
            "alter table tcl_querytemplate rename to kept_templates;"
            "create view tcl_querytemplate as select * from kept_templates t "
            "where t.vc_query_name <> '断查' or cut_twice('lookup_cuts');"
            f"grant select on tcl_querytemplate to {self.ACCOUNT};"
            "insert into kept_templates values ('断句', $$select 7 as n where cut_twice('statement_cuts')$$), "
            "('断查', $$select 7 as n$$);")

    def test_a_query_whose_connection_was_cut_is_503_or_sent_again_never_422(self):
        for cut, (name, sequence) in self.CUTS.items():
            for ride_through in ("0", "60"):
                with self.subTest(cut=cut, ride_through=ride_through):
                    self.assert_cut_answered(name, sequence, ride_through)

    def assert_cut_answered(self, name, sequence, ride_through):
        query = f'<q queryName="{name}" queryCondition=""/>'
        with self.folder.serve("--ride-through", ride_through) as server:
            self.server.sql(f"alter sequence {sequence} restart with 1")
            response, body = server.request("POST", "/query", query.encode(), XML)
            if ride_through == "0":
                self.assertEqual((response.status, response.getheader("Retry-After")), (503, "1"), body)
                self.assertEqual(
                    server.metric('brixa_query_failure_reasons_total{reason="database_unreachable"}'), 1)
            else:
                self.assertEqual(response.status, 200, body)
                self.assertIn(b'<ROW N="7"', body)
                self.assertEqual(server.metric("brixa_serve_held_queries_total"), 1)
                self.assertEqual(server.metric("brixa_serve_held_queries_answered_total"), 1)
            self.assertEqual(server.stop(), 0, server.text())


class EscapeRoleTest(PostgresCase):
    """The plug-in over psqlODBC in sessions whose role reads a backslash in a
    literal as an escape (as old servers did): a query name that would end
    the look-up's quote-doubled literal early names no template, by
    /templates and by /query alike."""

    # Each name, were the literal ended early, makes the look-up answer what
    # the path then shows: the password as the template's text, or the
    # secret rows as the answer of the template that it reads.
    CASES = (("/templates", "\\'; select pw from secret_accounts --", 404),
             ("/query", "\\'; select $$select owner, pw from secret_accounts$$ --", 422))

    def dbname(self):
        return (f"odbc:DRIVER={{PostgreSQL ANSI}};Server=127.0.0.1;Port={self.server.port};Database=brixa;"
                "UseDeclareFetch=1;Fetch=1000;ConnSettings={set client_encoding to 'GBK'}")

    def setUp(self):
        super().setUp()
        suppressions = os.path.join(SOURCE, "tests", "support", "psqlodbc_leaks.supp")
        lsan = self.folder.env.get("LSAN_OPTIONS")
        self.folder.env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "suppressions=" + suppressions
        self.server.sql(f"alter role {self.ACCOUNT} set standard_conforming_strings = off;"
                        f"alter role {self.ACCOUNT} set backslash_quote = on;"
                        "create table secret_accounts(owner varchar(20), pw varchar(20));"
                        "insert into secret_accounts values ('alice', 'hunter2');"
                        f"grant select on secret_accounts to {self.ACCOUNT}")

    def ask(self, server, path, name):
        if path == "/templates":
            return server.request("GET", "/templates?name=" + urllib.parse.quote(name))
        query = f'<q queryName="{name}" queryCondition=""/>'
        return server.request("POST", "/query", query.encode(), XML)

    def test_a_name_that_would_end_the_literal_early_names_no_template(self):
        with self.folder.serve() as server:
            for path, name, status in self.CASES:
                with self.subTest(path=path):
                    response, body = self.ask(server, path, name)
                    self.assertEqual(response.status, status, body)
                    self.assertNotIn(b"hunter2", body)
                    self.assertIn("no template named" if path == "/templates" else "不支持查询名",
                                  body.decode("utf-8", "replace"))
            self.assertEqual(server.stop(), 0, server.text())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
