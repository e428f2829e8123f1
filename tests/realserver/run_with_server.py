#!/usr/bin/env python3
"""Runs a test program beside a PostgreSQL server of its own and serves its requests to that server.

    run_with_server.py PG_SERVER_SCRIPT FIXTURE_SQL -- COMMAND...

The Windows suite runs under Wine, where a test program can neither start
nor stop a server, nor run psql. This script does it for the program: it
starts a throwaway server (pg_server.sh), runs FIXTURE_SQL as the superuser,
puts the server's port into BRIXA_OWN_PG_PORT and runs COMMAND. A line of
the program's standard output that starts with "@server " is a request, and
the answer goes back as one line on its standard input:

    @server stop MODE    stops the server (pg_ctl's mode); answers "ok" or "failed"
    @server start        starts it again on the same port
    @server sql TEXT     runs TEXT as the superuser; answers the first column
                         of the last statement's rows, joined by ",", or "failed"

Every other line is printed as it comes. Without BRIXA_PG_CONNINFO (no
PostgreSQL here, as for the other server cases) COMMAND runs alone and its
cases skip. Exits with COMMAND's status.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

PG_BIN = Path(os.environ.get("BRIXA_PG_BIN", "/usr/lib/postgresql/15/bin"))


class Server:
    def __init__(self, script, folder):
        self.script = script
        self.folder = folder
        self.port = None

    def start(self):
        # The server is stopped once this process has ended, however it ended.
        done = subprocess.run([self.script, "start", str(self.folder)], capture_output=True, text=True,
                              env=dict(os.environ, BRIXA_SERVER_OWNER=str(os.getpid())))
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            return False
        for line in done.stdout.splitlines():
            if "BRIXA_PG_CONNINFO" in line:
                self.port = line.split("port=")[1].split()[0]
        return self.port is not None

    def stop(self, mode):
        return subprocess.run([self.script, "stop", str(self.folder), mode], capture_output=True).returncode == 0

    def sql(self, text):
        command = [str(PG_BIN / "psql"), "-h", str(self.folder), "-p", self.port, "-U", "postgres", "-d", "brixa",
                   "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", text]
        done = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, PGCLIENTENCODING="UTF8"))
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            return "failed"
        return ",".join(line.split("|")[0] for line in done.stdout.splitlines())


def answer(server, request):
    verb, _, rest = request.partition(" ")
    if verb == "stop":
        return "ok" if server.stop(rest or "fast") else "failed"
    if verb == "start":
        return "ok" if server.start() else "failed"
    if verb == "sql":
        return server.sql(rest)
    return "failed"


def main():
    separator = sys.argv.index("--")
    script, fixture = sys.argv[1:separator]
    command = sys.argv[separator + 1:]
    if "BRIXA_PG_CONNINFO" not in os.environ:
        return subprocess.run(command).returncode
    # The server's owner must be able to enter the folder.
    with tempfile.TemporaryDirectory(prefix="brixa-own-pg.") as work:
        os.chmod(work, 0o755)
        server = Server(script, Path(work) / "pg")
        if not server.start():
            print("run_with_server.py: the server did not start", file=sys.stderr)
            return 1
        try:
            if server.sql(Path(fixture).read_text("utf-8")) == "failed":
                return 1
            env = dict(os.environ, BRIXA_OWN_PG_PORT=server.port)
            child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
            for raw in child.stdout:
                line = raw.decode("utf-8", "replace")
                if line.startswith("@server "):
                    child.stdin.write((answer(server, line[len("@server "):].strip()) + "\n").encode())
                    child.stdin.flush()
                else:
                    sys.stdout.write(line)
                    sys.stdout.flush()
            return child.wait()
        finally:
            server.stop("fast")


if __name__ == "__main__":
    sys.exit(main())
