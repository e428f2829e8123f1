"""The deployment of examples/deploy on loopback, for the several-node test
and the bench: a PostgreSQL primary and its streaming standby
(own_postgres.py), serve nodes that name both in their if-config.xml, and
HAProxy in front with the example's haproxy.cfg, its addresses replaced by
free loopback ports. Every wait has a bound.
"""
import http.client
import os
import re
import socket
import subprocess
import time

from own_postgres import OwnPostgres, make_plugin_tables

KEY = "nodes-key"
# The nodes' account, both in if-config.xml and in qzuserpassword; the
# cipher takes at most 16 bytes.
ACCOUNT = "nodes"
PASSWORD = "nodes-pw-2026"
WAIT_BOUND_S = 30.0


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, bound_s, step_s=0.05):
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step_s)
    return False


def http_status(port, path):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
        connection.request("GET", path)
        status = connection.getresponse().status
        connection.close()
        return status
    except OSError:
        return None


def node_config(deploy, dbname, db_extra=""):
    """The example's if-config.xml for the deployment's account, with DB_EXTRA
    (more children of db, such as poolsize) added."""
    with open(os.path.join(deploy, "if-config.xml"), encoding="gbk") as example:
        text = example.read()
    for element, value in (("dbname", dbname), ("username", ACCOUNT), ("password", PASSWORD), ("encryptkey", KEY)):
        text, count = re.subn(f"<{element}>[^<]*</{element}>", f"<{element}>{value}</{element}>", text)
        assert count == 1, element
    return text.replace("</db>", db_extra + "</db>")


def haproxy_config(deploy, port, node_ports):
    """The example's haproxy.cfg, listening on PORT, over the first len(NODE_PORTS) of its servers."""
    with open(os.path.join(deploy, "haproxy.cfg")) as example:
        text = example.read()
    text, binds = re.subn(r"(?m)^(\s*bind )\S+$", rf"\g<1>127.0.0.1:{port}", text)
    ports = list(node_ports)
    lines, servers = [], 0
    for line in text.splitlines(keepends=True):
        found = re.match(r"(\s*server \S+ )\S+(.*)$", line, re.S)
        if found:
            servers += 1
            if servers > len(ports):
                continue
            line = f"{found.group(1)}127.0.0.1:{ports[servers - 1]}{found.group(2)}"
        lines.append(line)
    assert binds == 1 and servers >= len(ports), (binds, servers)
    return "".join(lines)


class Node:
    """One brixa-host serve in a folder of its own, on a free loopback port."""

    def __init__(self, bin_dir, name, folder, config, threads):
        self.bin_dir = bin_dir
        self.name = name
        self.folder = folder
        self.threads = threads
        self.port = free_port()
        self.process = None
        os.makedirs(folder)
        with open(os.path.join(folder, "if-config.xml"), "w", encoding="gbk") as file:
            file.write(config)

    def start(self):
        log = open(os.path.join(self.folder, "serve.log"), "ab")
        self.process = subprocess.Popen(
            [os.path.join(self.bin_dir, "brixa-host"), "serve", "--dir", self.folder, "--listen",
             f"127.0.0.1:{self.port}", "--threads", str(self.threads)],
            stdout=subprocess.DEVNULL, stderr=log, stdin=subprocess.DEVNULL)
        log.close()

    def ready(self):
        return http_status(self.port, "/ready") == 200

    def signal(self, number):
        self.process.send_signal(number)
        return self.process.wait(timeout=WAIT_BOUND_S)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT_BOUND_S)

    def log_tail(self):
        with open(os.path.join(self.folder, "serve.log"), "rb") as log:
            return log.read()[-2000:].decode("utf-8", "replace")


class Deployment:
    """The servers, the nodes and HAProxy in the folder WORK. FIXTURE(primary)
    adds the tables the queries read; READ_BACK is a statement whose answer
    on the standby says that they arrived there."""

    def __init__(self, source, bin_dir, work):
        self.source = source
        self.bin_dir = bin_dir
        self.work = work
        self.deploy = os.path.join(source, "examples", "deploy")
        self.primary = OwnPostgres(source, os.path.join(work, "primary"))
        self.standby = OwnPostgres(source, os.path.join(work, "standby"))
        self.nodes = []
        self.haproxy = None
        self.haproxy_port = free_port()

    def start_servers(self, fixture, read_back, expected):
        self.primary.start()
        cipher = subprocess.run([os.path.join(self.bin_dir, "brixa-passwd"), "encrypt", "--key", KEY, "-"],
                                input=PASSWORD + "\n", capture_output=True, text=True, timeout=60,
                                check=True).stdout.strip()
        make_plugin_tables(self.primary, ACCOUNT, PASSWORD, cipher)
        fixture(self.primary)
        self.standby.start_standby_of(self.primary)
        if not wait_until(lambda: self.standby.sql(read_back) == expected, WAIT_BOUND_S, 0.2):
            raise RuntimeError("the standby did not receive the data")

    def dbname(self):
        return (f"postgresql://127.0.0.1:{self.primary.port},127.0.0.1:{self.standby.port}/brixa"
                "?target_session_attrs=read-write")

    def start_nodes(self, count, threads, db_extra=""):
        for index in range(len(self.nodes) + 1, len(self.nodes) + count + 1):
            node = Node(self.bin_dir, f"node{index}", os.path.join(self.work, f"node{index}"),
                        node_config(self.deploy, self.dbname(), db_extra), threads)
            node.start()
            self.nodes.append(node)
        for node in self.nodes:
            if not wait_until(node.ready, WAIT_BOUND_S):
                raise RuntimeError(f"{node.name} did not get ready:\n{node.log_tail()}")

    def start_haproxy(self, nodes):
        """HAProxy over NODES (some of the deployment's), on haproxy_port."""
        self.stop_haproxy()
        config = os.path.join(self.work, "haproxy.cfg")
        with open(config, "w") as file:
            file.write(haproxy_config(self.deploy, self.haproxy_port, [node.port for node in nodes]))
        log = open(os.path.join(self.work, "haproxy.log"), "ab")
        self.haproxy = subprocess.Popen(["haproxy", "-db", "-f", config], stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        log.close()
        if not wait_until(lambda: http_status(self.haproxy_port, "/ready") == 200, WAIT_BOUND_S):
            raise RuntimeError("HAProxy did not pass a request to a node")

    def stop_haproxy(self):
        if self.haproxy is not None and self.haproxy.poll() is None:
            self.haproxy.terminate()
            self.haproxy.wait(timeout=WAIT_BOUND_S)

    def tear_down(self):
        self.stop_haproxy()
        for node in self.nodes:
            node.stop()
        for server in (self.standby, self.primary):
            try:
                server.stop("immediate")
            except (RuntimeError, subprocess.SubprocessError) as error:
                print(f"could not stop the server in {server.folder}: {error}")
