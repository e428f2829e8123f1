#!/usr/bin/env python3
"""brixa-host serve's reply formats over the demo database: one table of
replies through XML, JSON (read back by a JSON parser) and CSV (read back by
Python's csv reader), the choice by the format field and by Accept, the
status of a failure reply in every format, large JSON and CSV replies sent
in chunks (to a client that reads slowly, and one that goes away in the
middle), and /openapi.json validated against the schema of what clients
rely on.

Usage: serve_formats_test.py BIN_DIR SOURCE_DIR
"""
import csv
import io
import json
import os
import socket
import sys
import time
import tempfile
import unittest

import jsonschema

BIN, SOURCE = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from serve_process import DemoServe, run_over_demo_folder, write_private  # noqa: E402
FOLDER = tempfile.mkdtemp(prefix="brixa-serve-formats-")
FAILURE_STATUS = 422


def instant(statement):
    escaped = statement.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")
    return f'<q queryName="即时查询" queryCondition="{escaped}"/>'.encode()


def Server(*options):
    """brixa-host serve over the demo folder."""
    return DemoServe(f"{BIN}/brixa-host", FOLDER, *options)


# (what, statement, fields, rows): the rows as JSON gives them; CSV gives
# their text.
CASES = [
    ("numbers and texts", "select 1 as n, 2.5 as p, 'a' as t from dual",
     [["N", 2], ["P", 3], ["T", 1]], [[1, 2.5, "a"]]),
    ("no rows", "select 1 as n from dual where 1 = 0", [["N", 1]], []),
    ("quotes, backslashes and commas", "select 'say \"a\", b' as q, 'C:\\dir\\' as b from dual",
     [["Q", 1], ["B", 1]], [['say "a", b', "C:\\dir\\"]]),
    ("line ends and control bytes", "select 'a' || char(10) || 'b' || char(13) || char(9) || char(1) as c from dual",
     [["C", 1]], [["a\nb\r\t\x01"]]),
    ("Chinese", "select '上海证券交易所' as name from dual", [["NAME", 1]], [["上海证券交易所"]]),
    ("NULL reads as empty", "select null as v, 'x' as w from dual", [["V", 1], ["W", 1]], [["", "x"]]),
    ("formula", "select '=1+2' as f from dual", [["F", 1]], [["=1+2"]]),
]


def csv_text(value):
    text = value if isinstance(value, str) else json.dumps(value)
    return "'" + text if text[:1] in "=+-@\t\r" and text[:1] else text


class OverOneServer(unittest.TestCase):
    """Cases over one serve with the instant query on, started for their class."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--instant-query")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class FormatsTest(OverOneServer):

    def post(self, body, path="/query", headers=None):
        return self.server.request("POST", path, body, dict({"Content-Type": "application/xml"}, **(headers or {})))

    def test_every_reply_reads_the_same_in_every_format(self):
        for what, statement, fields, rows in CASES:
            with self.subTest(what):
                response, body = self.post(instant(statement), "/query?format=json")
                self.assertEqual(response.status, 200, body)
                self.assertEqual(response.getheader("Content-Type"), "application/json")
                document = json.loads(body.decode("utf-8"))
                self.assertEqual(document["status"], {"code": 0, "message": "正常"})
                self.assertEqual([[field["name"], field["type"]] for field in document["fields"]], fields)
                self.assertEqual(document["rows"], rows)

                response, body = self.post(instant(statement), headers={"Accept": "text/csv"})
                self.assertEqual(response.status, 200, body)
                self.assertTrue(response.getheader("Content-Type").startswith("text/csv"))
                records = list(csv.reader(io.StringIO(body.decode("utf-8"), newline="")))
                self.assertEqual(records, [[name for name, _ in fields]] + [[csv_text(v) for v in row] for row in rows])

                response, body = self.post(instant(statement), headers={"Accept": "application/xml"})
                self.assertEqual(response.status, 200)
                self.assertTrue(body.startswith(b"<DATAPACKET>"), body[:80])

    def test_a_failure_reply_has_the_same_status_in_every_format(self):
        request = '<q queryName="无此查询" queryCondition=""/>'.encode()
        for format in ("xml", "json", "csv"):
            with self.subTest(format):
                response, body = self.post(request, "/query?format=" + format)
                self.assertEqual(response.status, FAILURE_STATUS, body)
                self.assertEqual(response.getheader("Content-Length"), str(len(body)))
                text = body.decode("utf-8")
                self.assertIn("不支持查询名：无此查询", text)
                if format == "json":
                    self.assertEqual(json.loads(text), {"status": {"code": -1, "message": "不支持查询名：无此查询"},
                                                        "fields": [], "rows": []})

    def test_the_format_field_wins_over_accept(self):
        response, body = self.post(instant("select 1 as n from dual"), "/query?format=csv",
                                   {"Accept": "application/json"})
        self.assertEqual((response.status, body), (200, b"N\r\n1\r\n"))
        response, body = self.post(instant("select 1 as n from dual"),
                                   headers={"Accept": "text/html, application/json;q=0.9, text/csv;q=0.5"})
        self.assertEqual(json.loads(body)["rows"], [[1]])
        response, body = self.post(instant("select 1 as n from dual"), "/query?format=yaml")
        self.assertEqual(response.status, 400)
        self.assertIn(b"format must be xml, json or csv", body)


# A reply of this many rows spans many pieces of the formats (64 KiB each).
STREAMED_ROWS = 6000
STREAMED = (f"with recursive r(i) as (select 1 union all select i + 1 from r where i < {STREAMED_ROWS}) "
            "select i, '第' || i || '行, \"quoted\"' as t from r")
PIECE_BOUND = 64 * 1024 + 4096  # a piece, and at most one row more
SOCKET_BOUND_S = 30


def streamed_row(i):
    return [i, f'第{i}行, "quoted"']


def read_head(sock):
    """The status line and fields of a reply read from a raw socket, and the bytes after them."""
    data = b""
    while b"\r\n\r\n" not in data:
        more = sock.recv(4096)
        if not more:
            raise AssertionError("the connection ended within the head: %r" % data)
        data += more
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = {name.lower(): value.strip() for name, value in (line.split(":", 1) for line in lines[1:])}
    return lines[0], fields, rest


def read_chunks(sock, data, pause_s=0.0):
    """The chunks of a chunked body up to its last chunk, reading `data` first and then the socket, with a
    pause before each read."""
    chunks = []
    while True:
        while b"\r\n" not in data:
            time.sleep(pause_s)
            more = sock.recv(16 * 1024)
            if not more:
                raise AssertionError("the body ended before its last chunk")
            data += more
        line, data = data.split(b"\r\n", 1)
        size = int(line, 16)
        while len(data) < size + 2:
            time.sleep(pause_s)
            more = sock.recv(16 * 1024)
            if not more:
                raise AssertionError("the body ended within a chunk")
            data += more
        if size == 0:
            return chunks
        chunks.append(data[:size])
        data = data[size + 2:]


class StreamedBodyTest(OverOneServer):
    def raw_request(self, fmt):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=SOCKET_BOUND_S)
        body = instant(STREAMED)
        sock.sendall(b"POST /query?format=" + fmt.encode() + b" HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Type: application/xml\r\nContent-Length: " + str(len(body)).encode() +
                     b"\r\n\r\n" + body)
        return sock

    def test_json_and_csv_come_in_bounded_chunks_that_the_parsers_read(self):
        for fmt in ("json", "csv"):
            with self.subTest(fmt), self.raw_request(fmt) as sock:
                status, fields, rest = read_head(sock)
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual(fields.get("transfer-encoding"), "chunked")
                self.assertNotIn("content-length", fields)
                chunks = read_chunks(sock, rest)
                self.assertGreater(len(chunks), 2)
                self.assertTrue(all(len(chunk) <= PIECE_BOUND for chunk in chunks), [len(c) for c in chunks])
                text = b"".join(chunks).decode("utf-8")
                if fmt == "json":
                    rows = json.loads(text)["rows"]
                    self.assertEqual(rows, [streamed_row(i) for i in range(1, STREAMED_ROWS + 1)])
                else:
                    records = list(csv.reader(io.StringIO(text, newline="")))
                    self.assertEqual(records[0], ["I", "T"])
                    self.assertEqual(records[1:], [[str(i), row[1]] for i, row in
                                                   ((i, streamed_row(i)) for i in range(1, STREAMED_ROWS + 1))])

    def test_a_client_that_reads_slowly_gets_the_whole_body(self):
        with self.raw_request("json") as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024)
            _, _, rest = read_head(sock)
            chunks = read_chunks(sock, rest, pause_s=0.005)
        self.assertEqual(len(json.loads(b"".join(chunks))["rows"]), STREAMED_ROWS)

    def test_a_client_that_goes_away_in_the_body_leaves_serve_serving(self):
        with self.raw_request("csv") as sock:
            _, fields, rest = read_head(sock)
            self.assertEqual(fields.get("transfer-encoding"), "chunked")
            self.assertGreater(len(rest + sock.recv(1024)), 0)
        response, body = self.server.request("POST", "/query?format=json", instant(STREAMED),
                                             {"Content-Type": "application/xml"})
        self.assertEqual(response.status, 200)
        self.assertEqual(len(json.loads(body)["rows"]), STREAMED_ROWS)
        self.assertIsNone(self.server.process.poll())

    def test_http_1_0_gets_the_body_to_the_connections_end(self):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=SOCKET_BOUND_S) as sock:
            body = instant(STREAMED)
            sock.sendall(b"POST /query?format=json HTTP/1.0\r\nContent-Type: application/xml\r\n"
                         b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
            _, fields, data = read_head(sock)
            self.assertNotIn("transfer-encoding", fields)
            while True:
                more = sock.recv(64 * 1024)
                if not more:
                    break
                data += more
        self.assertEqual(len(json.loads(data)["rows"]), STREAMED_ROWS)


class OpenApiTest(unittest.TestCase):
    schema = None

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(SOURCE, "host", "tests", "openapi_schema.json"), encoding="utf-8") as file:
            cls.schema = json.load(file)

    def document(self, server, headers=None):
        response, body = server.request("GET", "/openapi.json", headers=headers)
        self.assertEqual(response.status, 200, body)
        document = json.loads(body)
        jsonschema.Draft202012Validator(self.schema).validate(document)
        return document

    def names(self, document):
        return document["components"]["schemas"]["Request"]["properties"]["queryName"]["enum"]

    def test_names_every_query_without_an_allow_list_and_the_instant_query_when_on(self):
        for options, instant in [((), False), (("--instant-query",), True), (("--no-instant-query",), False)]:
            with self.subTest(options=options), Server(*options) as server:
                document = self.document(server)
                self.assertEqual("即时查询" in self.names(document), instant)
                self.assertIn("组合持仓", self.names(document))
                self.assertNotIn("securitySchemes", document["components"])

    def test_names_only_the_allowed_queries_and_the_bearer_scheme_with_tokens(self):
        names = write_private(FOLDER, "allowed.txt", "组合持仓\n")
        tokens = write_private(FOLDER, "tokens.txt", "formats-token-123456\n")
        with Server("--allow-queries", names, "--instant-query", "--token-file", tokens) as server:
            response, _ = server.request("GET", "/openapi.json")
            self.assertEqual(response.status, 401)
            document = self.document(server, {"Authorization": "Bearer formats-token-123456"})
            self.assertEqual(self.names(document), ["组合持仓"])
            self.assertEqual(document["components"]["securitySchemes"]["bearer"], {"type": "http", "scheme": "bearer"})
            # What the document says of tokens is what the server does.
            for path, operations in document["paths"].items():
                if "get" in operations and "{" not in path:
                    with self.subTest(path=path):
                        response, _ = server.request("GET", path)
                        self.assertEqual(response.status == 401, "401" in operations["get"]["responses"])

    def test_the_schema_catches_a_document_without_the_failure_status(self):
        with Server() as server:
            document = self.document(server)
        del document["paths"]["/query"]["post"]["responses"]["422"]
        with self.assertRaises(jsonschema.ValidationError):
            jsonschema.Draft202012Validator(self.schema).validate(document)


if __name__ == "__main__":
    run_over_demo_folder(SOURCE, FOLDER)
