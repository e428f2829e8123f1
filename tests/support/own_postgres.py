"""A PostgreSQL server of a Python test's own, made and run in a folder by
querylib/tests/pg_server.sh, and the tables the plug-in's connection
bootstrap reads. The superuser reaches the server over its local socket
(trusted there); the plug-in's account comes over TCP with its password.
"""
import os
import re
import subprocess

PG_BIN = os.environ.get("BRIXA_PG_BIN", "/usr/lib/postgresql/15/bin")
BOUND_S = 120


class OwnPostgres:
    """The server in FOLDER; SOURCE is the repository."""

    def __init__(self, source, folder):
        self.script = os.path.join(source, "querylib", "tests", "pg_server.sh")
        self.folder = folder
        self.port = None

    def run(self, *arguments):
        # The server is stopped once this process has ended, however it ended.
        done = subprocess.run([self.script, arguments[0], self.folder] + list(arguments[1:]), capture_output=True,
                              text=True, timeout=BOUND_S, env=dict(os.environ, BRIXA_SERVER_OWNER=str(os.getpid())))
        if done.returncode != 0:
            raise RuntimeError(f"pg_server.sh {arguments[0]}: {done.stderr}")
        found = re.search(r"BRIXA_PG_CONNINFO='[^']*port=(\d+)", done.stdout)
        if found:
            self.port = int(found.group(1))

    def start(self):
        self.run("start")

    def stop(self, mode="fast"):
        if self.port is not None:
            self.run("stop", mode)

    def sql(self, text):
        """Runs TEXT as the superuser in the database brixa; the rows, as psql -At prints them."""
        done = subprocess.run([os.path.join(PG_BIN, "psql"), "-h", self.folder, "-p", str(self.port), "-U", "postgres",
                               "-d", "brixa", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", text], capture_output=True,
                              text=True, timeout=BOUND_S, env=dict(os.environ, PGCLIENTENCODING="UTF8"))
        if done.returncode != 0:
            raise RuntimeError(f"psql: {done.stderr}")
        return done.stdout.strip()


def make_plugin_tables(server, account, password, cipher):
    """The role ACCOUNT with PASSWORD, which both if-config.xml and
    qzuserpassword name (CIPHER is PASSWORD under the folder's key), and the
    tables of the bootstrap and the templates, readable by it."""
    server.sql(
        f"create role {account} login password '{password}';"
        "create view v$instance as select '15.0.0.0.0'::varchar(17) as version;"
        "create table qzuserpassword(vc_user_name varchar(30), vc_password varchar(32), l_user_type integer);"
        f"insert into qzuserpassword values ('{account}', '{cipher}', 5);"
        "create table tcl_querytemplate(vc_query_name varchar(64) primary key, vc_sql_template varchar(2000));"
        f"grant select on v$instance, qzuserpassword, tcl_querytemplate to {account};")
