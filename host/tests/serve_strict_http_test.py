#!/usr/bin/env python3
"""brixa-host serve before the raw bytes of strict_http_cases.json, one
connection per case, on loopback: each case gets the status, fields and
number of replies its row gives, and the connection closes after them.

Usage: serve_strict_http_test.py BIN_DIR SOURCE_DIR
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

BIN, SOURCE = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from serve_process import ServeProcess  # noqa: E402

FOLDER = tempfile.mkdtemp(prefix="brixa-serve-strict-")
TOKEN = "strict-table-token-01"
# A server that waited for its read timeout (30 s) would pass this first.
CLIENT_TIMEOUT_S = 10
CASES = os.path.join(SOURCE, "host", "tests", "strict_http_cases.json")


def expand(parts):
    """The bytes of a case's `send`."""
    text = ""
    for part in parts:
        text += part if isinstance(part, str) else expand(part["repeat"]) * part["times"]
    return text


def case_bytes(case):
    return expand(case["send"]).replace("TOKEN", TOKEN).encode("latin-1")


def exchange(port, data):
    """Everything serve sends back until it closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=CLIENT_TIMEOUT_S) as connection:
        try:
            connection.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # refused before the whole request was sent
        received = b""
        while True:
            try:
                part = connection.recv(65536)
            except ConnectionResetError:
                break
            if not part:
                return received
            received += part
    return received


def replies(data):
    """(status, [(field, value)], body) of each reply in a byte stream."""
    found = []
    while data:
        head, separator, rest = data.partition(b"\r\n\r\n")
        if not separator:
            raise AssertionError("an unfinished reply: %r" % data[:200])
        lines = head.decode("latin-1").split("\r\n")
        status = int(re.match(r"HTTP/1\.1 (\d{3}) ", lines[0]).group(1))
        fields = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        length = int(next(value for name, value in fields if name.lower() == "content-length"))
        found.append((status, fields, rest[:length]))
        data = rest[length:]
    return found


class StrictHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([f"{SOURCE}/host/tests/demo_folder.sh", SOURCE, FOLDER], check=True)
        tokens = os.path.join(FOLDER, "tokens")
        with open(tokens, "w") as file:
            file.write(TOKEN + "\n")
        os.chmod(tokens, 0o600)
        env = dict(os.environ, PATH=f"{FOLDER}/bin:{os.environ['PATH']}")
        program = f"{BIN}/brixa-host"
        cls.access_log = os.path.join(FOLDER, "access.log")
        cls.servers = {
            "long": ServeProcess(program, FOLDER, "--token-file", tokens, "--instant-query", "--read-timeout", "30",
                                 log_path=os.path.join(FOLDER, "long.log"), env=env),
            "short": ServeProcess(program, FOLDER, "--token-file", tokens, "--instant-query", "--read-timeout", "1",
                                  "--access-log", cls.access_log, log_path=os.path.join(FOLDER, "short.log"), env=env),
        }

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        subprocess.run(["rm", "-rf", FOLDER])

    def logged_statuses(self):
        with open(self.access_log, encoding="utf-8") as file:
            return [line.split()[4] for line in file]

    def check_case(self, case):
        server = self.servers[case.get("server", "long")]
        logged_before = self.logged_statuses() if case.get("logged") else None
        answered = replies(exchange(server.port, case_bytes(case)))
        self.assertEqual(len(answered), case.get("replies", 1), answered)
        status, fields, body = answered[0]
        self.assertEqual(status, case["status"], body)
        for name, values in case.get("fields", {}).items():
            self.assertEqual([value for field, value in fields if field.lower() == name.lower()], values, name)
        self.assertIn(case.get("says", "").encode(), body)
        for name in case.get("absent", []):
            self.assertNotIn(name.lower(), [field.lower() for field, _ in fields])
        if logged_before is not None:
            self.assertEqual(self.logged_statuses(), logged_before + [str(case["status"])])

    def test_every_case_of_the_table(self):
        with open(CASES, encoding="utf-8") as file:
            cases = json.load(file)["cases"]
        for case in cases:
            with self.subTest(case["name"]):
                self.check_case(case)
        for server in self.servers.values():
            self.assertIsNone(server.process.poll(), server.text())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
