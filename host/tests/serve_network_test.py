#!/usr/bin/env python3
"""brixa-host serve before the clients of a network, on loopback: bodies held
to --max-body, slow clients beside a normal one, a stop with requests queued,
tokens, access rules, statuses, TLS and the access log. Each case starts its
own server over one demo folder.

Usage: serve_network_test.py BIN_DIR SOURCE_DIR
"""
import http.client
import json
import os
import re
import signal
import socket
import ssl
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
from serve_process import EXIT_BOUND_S, DemoServe, run_over_demo_folder  # noqa: E402
FOLDER = tempfile.mkdtemp(prefix="brixa-serve-network-")
TEMPLATE_QUERY = '<q queryName="组合持仓" queryCondition=""/>'
INSTANT_QUERY = '<q queryName="即时查询" queryCondition="select 7 as n from dual"/>'
SLOW_QUERY = ('<q queryName="即时查询" queryCondition="with recursive n(i) as (select 1 union all '
              'select i + 1 from n where i &lt; 2000000) select count(*) as c from n"/>')
XML = {"Content-Type": "application/xml"}


def write(name, text):
    path = os.path.join(FOLDER, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def Server(*options, descriptors=None):
    """brixa-host serve over the demo folder."""
    return DemoServe(f"{BIN}/brixa-host", FOLDER, *options, descriptors=descriptors)


def raw_head(port, head):
    connection = socket.create_connection(("127.0.0.1", port), timeout=EXIT_BOUND_S)
    connection.sendall(head.encode())
    return connection


def read_reply(connection):
    """Everything the server sends until it closes; the socket is closed then."""
    data = b""
    with connection:
        while True:
            try:
                part = connection.recv(65536)
            except ConnectionResetError:
                break
            if not part:
                break
            data += part
    return data


def open_sockets(pid):
    count = 0
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:")
        except FileNotFoundError:
            pass
    return count


def status_of(reply):
    found = re.match(rb"HTTP/1\.1 (\d{3}) ", reply)
    return int(found.group(1)) if found else None


class BodyLimitTest(unittest.TestCase):
    def test_chunked_and_plain_bodies_are_held_to_the_limit(self):
        with Server("--max-body", "4096") as server:
            def chunks(kib):
                yield TEMPLATE_QUERY.encode()
                for _ in range(kib):
                    yield b" " * 1024

            cases = [("chunked within", True, 2, 200), ("chunked beyond", True, 64 * 1024, 413),
                     ("plain within", False, 2, 200), ("plain beyond", False, 5, 413)]
            for name, chunked, kib, status in cases:
                with self.subTest(name):
                    connection = server.client()
                    body = chunks(kib) if chunked else b"".join(chunks(kib))
                    try:
                        connection.request("POST", "/query", body=body, headers=XML, encode_chunked=chunked)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the server refused before the whole body was sent
                    response = connection.getresponse()
                    text = response.read()
                    connection.close()
                    self.assertEqual(response.status, status, text)
                    if status == 413:
                        self.assertIn(b"larger than the limit of 4096 bytes", text)
                        self.assertEqual(response.getheader("Connection"), "close")
            self.assertEqual(server.metric('brixa_serve_responses_total{status="413"}'), 2)

    def test_a_declared_length_beyond_the_limit_is_refused_before_the_body(self):
        with Server("--max-body", "4096") as server:
            connection = raw_head(server.port, "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
                                               "Content-Length: 67108864\r\n\r\n")
            self.assertEqual(status_of(read_reply(connection)), 413)


class SlowClientTest(unittest.TestCase):
    def test_normal_request_is_answered_while_64_slow_clients_trickle(self):
        with Server("--read-timeout", "3") as server:
            slow = [raw_head(server.port, "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
                                          "Content-Length: 1000\r\n\r\n") for _ in range(64)]
            response, body = server.request("POST", "/query", TEMPLATE_QUERY.encode(), XML)
            self.assertEqual(response.status, 200)
            self.assertIn("稳健增长-股票组合", body.decode())
            replies = []
            for connection in slow:
                connection.setblocking(False)
                try:
                    replies.append(connection.recv(100))
                except BlockingIOError:
                    replies.append(None)
            self.assertEqual(replies, [None] * 64, "the slow clients were cut before the normal reply")
            stop = threading.Event()

            def trickle():
                while not stop.is_set():
                    for connection in slow:
                        try:
                            connection.send(b"x")
                        except OSError:
                            pass
                    stop.wait(0.5)

            trickler = threading.Thread(target=trickle)
            trickler.start()
            statuses = []
            for connection in slow:
                connection.setblocking(True)
                statuses.append(status_of(read_reply(connection)))
            stop.set()
            trickler.join()
            self.assertEqual(statuses, [408] * 64)
            self.assertEqual(server.metric('brixa_serve_responses_total{status="408"}'), 64)


def descriptor_limits(pid):
    """The soft and hard limits of open descriptors of a process."""
    with open(f"/proc/{pid}/limits") as file:
        found = re.search(r"^Max open files\s+(\d+)\s+(\d+)", file.read(), re.M)
    return int(found.group(1)), int(found.group(2))


class DescriptorTest(unittest.TestCase):
    def test_the_soft_descriptor_limit_is_raised_to_the_hard_one(self):
        with Server(descriptors=(256, 2048)) as server:
            self.assertEqual(descriptor_limits(server.pid), (2048, 2048))

    def test_out_of_descriptors_the_oldest_idle_connection_makes_room(self):
        # 64 descriptors, a few of them serve's own: the silent connections
        # run it out, and the listener must not stall.
        with Server("--first-byte-timeout", "300", "--idle-connections", "1000", descriptors=(64, 64)) as server:
            silent = [socket.create_connection(("127.0.0.1", server.port), timeout=EXIT_BOUND_S) for _ in range(100)]
            response, body = server.request("GET", "/health")
            self.assertEqual(response.status, 200, body)
            silent[0].settimeout(EXIT_BOUND_S)
            self.assertEqual(silent[0].recv(1), b"", "the oldest silent connection stays open")
            self.assertLessEqual(open_sockets(server.pid), 64)
            for connection in silent:
                connection.close()


class StopTest(unittest.TestCase):
    def test_sigterm_answers_accepted_requests_and_503_to_queued_ones(self):
        with Server("--connections", "2", "--keep-alive-timeout", "300",
                    "--read-timeout", "60") as server:
            # An idle kept-alive client holds no place; the two places hold
            # requests whose bodies this test holds back.
            idle = server.client()
            idle.request("GET", "/health")
            self.assertEqual(idle.getresponse().read()[:1], b"{")
            body = TEMPLATE_QUERY.encode()
            held = []
            for _ in range(2):
                # The interim reply says the request has its place.
                held.append(raw_head(server.port, "POST /query HTTP/1.1\r\nHost: x\r\nContent-Type: application/xml\r\n"
                                                  f"Expect: 100-continue\r\nContent-Length: {len(body)}\r\n\r\n"))
                self.assertEqual(held[-1].recv(100), b"HTTP/1.1 100 Continue\r\n\r\n")
                held[-1].sendall(body[:10])
            before = open_sockets(server.process.pid)
            queued = [raw_head(server.port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n") for _ in range(3)]
            while open_sockets(server.process.pid) < before + 3:
                time.sleep(0.01)  # until the listener has accepted them: they wait for a place
            server.process.send_signal(signal.SIGTERM)
            statuses = [status_of(read_reply(connection)) for connection in queued]
            self.assertEqual(statuses, [503] * 3)
            self.assertEqual(idle.sock.recv(1), b"", "the idle connection stays open after the stop")
            idle.close()
            for connection in held:
                connection.sendall(body[10:])
                reply = read_reply(connection)
                self.assertEqual(status_of(reply), 200)
                self.assertIn("稳健增长-股票组合", reply.decode())
            self.assertEqual(server.stop(), 0, server.text())


class AccessTest(unittest.TestCase):
    def test_two_tokens_open_the_door_and_nothing_else_does(self):
        tokens = write("tokens", "first-token-1234\nsecond-token-5678\n")
        with Server("--token-file", tokens) as server:
            for token in ("first-token-1234", "second-token-5678"):
                response, body = server.request("POST", "/query", TEMPLATE_QUERY.encode(),
                                                dict(XML, Authorization="Bearer " + token))
                self.assertEqual(response.status, 200, token)
            for path, headers in [("/query", {}), ("/query", {"Authorization": "Bearer first-token-123"}),
                                  ("/health", {"Authorization": "Basic Zmlyc3QtdG9rZW4tMTIzNA=="}),
                                  ("/metrics", {})]:
                response, body = server.request("GET" if path != "/query" else "POST", path,
                                                TEMPLATE_QUERY.encode(), dict(XML, **headers))
                self.assertEqual(response.status, 401, (path, headers))
                self.assertEqual(response.getheader("WWW-Authenticate"), "Bearer")
                self.assertIn(b"bearer token", body)
            server.auth_headers = {"Authorization": "Bearer second-token-5678"}
            self.assertEqual(server.metric("brixa_query_requests_total"), 2)
            self.assertEqual(server.metric('brixa_serve_responses_total{status="401"}'), 4)
            self.assertEqual(server.stop(), 0)
            self.assertNotIn("token-1234", server.text())
            self.assertNotIn("token-5678", server.text())

    def test_refused_queries_never_reach_the_plugin(self):
        names = write("names", "组合持仓\n即时查询\n")
        # The instant query is off by default; --no-instant-query says so again.
        cases = [(["--allow-queries", names], INSTANT_QUERY, b"instant query is switched off"),
                 (["--allow-queries", names, "--instant-query"], '<q queryName="其他" queryCondition=""/>',
                  "其他 is not allowed".encode()),
                 (["--no-instant-query"], INSTANT_QUERY, b"instant query is switched off")]
        for options, query, reason in cases:
            with self.subTest(options=options), Server(*options) as server:
                response, body = server.request("POST", "/query", query.encode(), XML)
                self.assertEqual(response.status, 403)
                self.assertIn(reason, body)
                self.assertEqual(server.metric("brixa_query_requests_total"), 0)
                response, _ = server.request("POST", "/query", TEMPLATE_QUERY.encode(), XML)
                self.assertEqual(response.status, 200)
        with Server("--allow-queries", names, "--instant-query") as server:
            response, body = server.request("POST", "/query", INSTANT_QUERY.encode(), XML)
            self.assertEqual(response.status, 200)
            self.assertIn(b'<ROW N="7"', body)

    def test_templates_list_only_what_may_run_and_the_page_needs_no_token(self):
        names = write("template-names", "组合持仓\n")
        tokens = write("console-tokens", "console-token-0001\n")
        with Server("--allow-queries", names, "--token-file", tokens) as server:
            response, _ = server.request("GET", "/")
            self.assertEqual(response.status, 200)
            response, _ = server.request("GET", "/templates")
            self.assertEqual(response.status, 401)
            auth = {"Authorization": "Bearer console-token-0001"}
            response, body = server.request("GET", "/templates", headers=auth)
            self.assertEqual(response.status, 200)
            self.assertEqual(json.loads(body), {"templates": ["组合持仓"], "instant_query": False})
            response, _ = server.request("GET", "/templates?name=" + urllib.parse.quote("组合持仓"), headers=auth)
            self.assertEqual(response.status, 200)
            response, body = server.request("GET", "/templates?name=" + urllib.parse.quote("基金列表"), headers=auth)
            self.assertEqual(response.status, 403, body)

    def test_listen_beyond_loopback_without_tokens_is_refused_at_start(self):
        result = subprocess.run([f"{BIN}/brixa-host", "serve", "--dir", FOLDER, "--listen", "0.0.0.0:0"],
                                capture_output=True, text=True, timeout=EXIT_BOUND_S)
        self.assertEqual(result.returncode, 2)
        self.assertIn("0.0.0.0 is not a loopback address", result.stderr)
        self.assertIn("--token-file", result.stderr)
        self.assertNotIn("listening on", result.stderr)


class StatusTest(unittest.TestCase):
    def test_refusals_have_their_status_and_a_text(self):
        with Server() as server:
            for method in ("GET", "HEAD", "PUT", "DELETE"):
                with self.subTest(method):
                    response, body = server.request(method, "/query")
                    self.assertEqual(response.status, 405)
                    self.assertEqual(response.getheader("Allow"), "POST")
                    self.assertEqual(body, b"" if method == "HEAD" else
                                     f"{method} is not a method of /query (POST)\n".encode())
            response, body = server.request("POST", "/health")
            self.assertEqual((response.status, response.getheader("Allow")), (405, "GET, HEAD"))
            response, body = server.request("GET", "/nowhere")
            self.assertEqual((response.status, body), (404, b"no such path: /nowhere\n"))
            response, body = server.request("POST", "/query", TEMPLATE_QUERY.encode(),
                                            {"Content-Type": "application/xml; charset=latin1"})
            self.assertEqual((response.status, body), (415, b"the body's charset must be UTF-8 or GBK\n"))
            # Cut at its NUL the request would be well-formed: it must not reach the plug-in.
            response, body = server.request("POST", "/query", TEMPLATE_QUERY.encode() + b"\0<more/>", XML)
            self.assertEqual((response.status, body), (400, b"the request holds a NUL byte\n"))
            self.assertEqual(server.metric("brixa_query_requests_total"), 0)
            connection = raw_head(server.port, "NONSENSE\r\n\r\n")
            reply = read_reply(connection)
            self.assertEqual(status_of(reply), 400)
            self.assertTrue(reply.endswith(b"\r\n\r\nthe request is malformed\n"), reply)
            for status, count in [(405, 5), (404, 1), (415, 1), (400, 2)]:
                self.assertEqual(server.metric(f'brixa_serve_responses_total{{status="{status}"}}'), count, status)

    def test_a_busy_port_gives_the_reason(self):
        with Server() as server:
            result = subprocess.run([f"{BIN}/brixa-host", "serve", "--dir", FOLDER,
                                     "--listen", f"127.0.0.1:{server.port}"],
                                    capture_output=True, text=True, timeout=EXIT_BOUND_S)
            self.assertEqual(result.returncode, 2)
            self.assertIn(f"cannot listen on 127.0.0.1:{server.port}: Address already in use", result.stderr)


class TlsTest(unittest.TestCase):
    def test_https_round_trip_with_a_throwaway_certificate(self):
        certificate, key = os.path.join(FOLDER, "cert.pem"), os.path.join(FOLDER, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        with Server("--tls-cert", certificate, "--tls-key", key) as server:
            context = ssl.create_default_context(cafile=certificate)
            connection = http.client.HTTPSConnection("127.0.0.1", server.port, context=context,
                                                     timeout=EXIT_BOUND_S)
            for _ in range(2):
                connection.request("POST", "/query", body=TEMPLATE_QUERY.encode(), headers=XML)
                response = connection.getresponse()
                self.assertEqual(response.status, 200)
                self.assertIn("稳健增长-股票组合", response.read().decode())
            connection.close()
            plain = raw_head(server.port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
            self.assertIsNone(status_of(read_reply(plain)))
            self.assertEqual(server.stop(), 0)

    def test_a_key_that_is_not_the_certificates_is_refused(self):
        first, second = os.path.join(FOLDER, "a.pem"), os.path.join(FOLDER, "b.pem")
        for name in (first, second):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", name + ".key", "-out", name, "-days", "1", "-subj", "/CN=x"],
                           check=True, capture_output=True)
        result = subprocess.run([f"{BIN}/brixa-host", "serve", "--dir", FOLDER, "--listen", "127.0.0.1:0",
                                 "--tls-cert", first, "--tls-key", second + ".key"],
                                capture_output=True, text=True, timeout=EXIT_BOUND_S)
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot use the private key", result.stderr)
        self.assertIn("key values mismatch", result.stderr)


class AccessLogTest(unittest.TestCase):
    def test_one_line_per_request_without_condition_or_token(self):
        tokens = write("log-tokens", "secret-token-9999\n")
        log = os.path.join(FOLDER, "access.log")
        with Server("--token-file", tokens, "--access-log", log, "--instant-query") as server:
            auth = dict(XML, Authorization="Bearer secret-token-9999")
            server.request("POST", "/query", INSTANT_QUERY.encode(), auth)
            server.request("POST", "/query", '<q queryName="a b&quot;c" queryCondition="x"/>'.encode(), auth)
            server.request("GET", "/health")
            server.request("GET", "/ready")
            server.request("HEAD", "/ready")
            self.assertEqual(server.stop(), 0)
        with open(log, encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.assertEqual(len(lines), 5, lines)
        pattern = (r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1:\d+ (\S+) (\S+) (\d{3}) (\S+) (\d+) "
                   r"\d+\.\d$")
        fields = [re.match(pattern, line).groups() for line in lines]
        self.assertEqual(fields[0][:4], ("POST", "/query", "200", '"即时查询"'))
        # A query name without a template: the plug-in's failure reply.
        self.assertEqual(fields[1][:4], ("POST", "/query", "422", '"a\\x20b\\"c"'))
        self.assertEqual(fields[2][:4], ("GET", "/health", "401", "-"))
        # The bytes of the body written: HEAD writes none.
        self.assertEqual(fields[3][:3], ("GET", "/ready", "200"))
        self.assertGreater(int(fields[3][4]), 0)
        self.assertEqual(fields[4][:3] + fields[4][4:], ("HEAD", "/ready", "200", "0"))
        self.assertNotIn("select 7", "\n".join(lines))
        self.assertNotIn("secret-token", "\n".join(lines))


if __name__ == "__main__":
    run_over_demo_folder(SOURCE, FOLDER)
