"""The deployment of examples/deploy on loopback, for the several-node test
and the bench: etcd, PostgreSQL members under Patroni, HAProxy with its two
frontends (the serve nodes over TLS for the clients, the Patroni primary for
the nodes' database connections) and serve nodes with the example's
if-config.xml and serve.env. Each file of the example is read and only its
addresses, folders, secrets and Patroni's timings are replaced; the
certificates come from the example's make-certs.sh. Every process runs under
process_keeper.py, so none outlives the test; every wait has a bound.
"""
import http.client
import json
import os
import re
import shlex
import shutil
import signal
import socket
import ssl
import subprocess
import time

import yaml

from own_postgres import make_plugin_tables
from process_keeper import children_of

PG_BIN = os.environ.get("BRIXA_PG_BIN", "/usr/lib/postgresql/15/bin")
KEY = "nodes-key"
# The nodes' account, both in if-config.xml and in qzuserpassword; the
# cipher takes at most 16 bytes.
ACCOUNT = "nodes"
PASSWORD = "nodes-pw-2026"
TOKEN = "nodes-token-2026-loopback"
WAIT_BOUND_S = 30.0
# Patroni's timings on loopback, where etcd does not stall: the leader lock
# lives 8 s, each member looks every second, and a DCS or PostgreSQL call is
# retried for 3 s (loop_wait + 2 * retry_timeout <= ttl). A member lost is
# replaced 8-9 s later.
TEST_DCS = {"ttl": 8, "loop_wait": 1, "retry_timeout": 3}
# The names in the example's certificates and addresses, and what they are
# here: every server listens on 127.0.0.1.
EXAMPLE_ADDRESS = re.compile(r"192\.0\.2\.\d+")
HERE = os.path.dirname(os.path.abspath(__file__))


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


def as_root():
    return os.geteuid() == 0


def give_to_postgres(*paths):
    """Run as root, the members run as postgres and need their files."""
    if as_root():
        for path in paths:
            shutil.chown(path, "postgres", "postgres")


class Kept:
    """One program run under process_keeper.py: its process id, a log file,
    and a stop that ends it and all it left behind."""

    def __init__(self, command, log_path, user=None, env=None, cwd=None):
        keeper = [os.path.join(HERE, "process_keeper.py")] + (["--user", user] if user else []) + ["--"]
        with open(log_path, "ab") as log:
            self.keeper = subprocess.Popen(keeper + command, stdout=subprocess.PIPE, stderr=log,
                                           stdin=subprocess.DEVNULL, env=env, cwd=cwd)
        line = self.keeper.stdout.readline()
        self.keeper.stdout.close()
        if not line.strip().isdigit():
            self.keeper.wait(timeout=WAIT_BOUND_S)
            raise RuntimeError(f"{command[0]} did not start (see {log_path})")
        self.pid = int(line)
        self.log_path = log_path

    def running(self):
        return self.keeper.poll() is None

    def signal(self, number):
        """Sends NUMBER to the program; its exit status once it has ended."""
        os.kill(self.pid, number)
        return self.keeper.wait(timeout=WAIT_BOUND_S)

    def stop(self):
        if self.keeper.poll() is None:
            self.keeper.send_signal(signal.SIGUSR1)
            self.keeper.wait(timeout=WAIT_BOUND_S)

    def log_tail(self, size=2000):
        with open(self.log_path, "rb") as log:
            return log.read()[-size:].decode("utf-8", "replace")


class Certificates:
    """A throwaway authority and a certificate for each server, made with the
    example's make-certs.sh in FOLDER."""

    def __init__(self, deploy, folder, specs):
        self.folder = folder
        subprocess.run([os.path.join(deploy, "make-certs.sh"), folder] + specs, check=True, capture_output=True,
                       timeout=60)
        self.ca = self.path("ca.pem")

    def path(self, name):
        return os.path.join(self.folder, name)

    def client_context(self):
        return ssl.create_default_context(cafile=self.ca)

    def copy(self, name, folder, as_name=None):
        """NAME.pem and NAME.key copied into FOLDER (as AS_NAME.*), with the
        authority; the paths of the three."""
        as_name = as_name or name
        copied = []
        for source, target in ((f"{name}.pem", f"{as_name}.pem"), (f"{name}.key", f"{as_name}.key"),
                               ("ca.pem", "ca.pem")):
            shutil.copyfile(self.path(source), os.path.join(folder, target))
            os.chmod(os.path.join(folder, target), 0o600)
            copied.append(os.path.join(folder, target))
        return copied


def get(port, path, context=None, timeout=2):
    """(status, body) of GET PATH on a loopback PORT, over TLS with CONTEXT
    when given, or (None, the error)."""
    try:
        if context is None:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        else:
            connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=timeout, context=context)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()
    except (OSError, http.client.HTTPException) as error:
        return None, str(error).encode()


def read_env_file(path):
    """KEY=VALUE lines of a systemd environment file."""
    values = {}
    with open(path) as file:
        for line in file:
            line = line.strip()
            if line and not line.startswith("#"):
                name, value = line.split("=", 1)
                values[name] = value
    return values


class Etcd:
    """A one-member etcd with the example's etcd.env, over TLS on loopback."""

    def __init__(self, deploy, folder, certificates):
        self.folder = folder
        self.certificates = certificates
        self.client_port, self.peer_port = free_port(), free_port()
        os.makedirs(folder)
        env = read_env_file(os.path.join(deploy, "etcd.env"))
        client, peer = f"https://127.0.0.1:{self.client_port}", f"https://127.0.0.1:{self.peer_port}"
        env.update(ETCD_DATA_DIR=os.path.join(folder, "data"), ETCD_LISTEN_CLIENT_URLS=client,
                   ETCD_ADVERTISE_CLIENT_URLS=client, ETCD_LISTEN_PEER_URLS=peer,
                   ETCD_INITIAL_ADVERTISE_PEER_URLS=peer, ETCD_INITIAL_CLUSTER=f"{env['ETCD_NAME']}={peer}")
        for name, value in env.items():
            if value.startswith("/etc/etcd/"):
                env[name] = certificates.path(os.path.basename(value).replace(env["ETCD_NAME"], "etcd"))
        self.env = env
        self.process = None

    def start(self):
        self.process = Kept(["etcd"], os.path.join(self.folder, "etcd.log"), env=dict(os.environ, **self.env))
        context = ssl.create_default_context(cafile=self.certificates.ca)
        context.load_cert_chain(self.certificates.path("etcd.pem"), self.certificates.path("etcd.key"))
        if not wait_until(lambda: b'"true"' in get(self.client_port, "/health", context)[1],
                          WAIT_BOUND_S, 0.1):
            raise RuntimeError("etcd did not get healthy:\n" + self.process.log_tail())

    def stop(self):
        if self.process is not None:
            self.process.stop()


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Member:
    """A PostgreSQL member under Patroni in FOLDER, with the example's
    patroni.yml for NAME: PostgreSQL and the REST API on free loopback ports,
    etcd3 over TLS, PostgreSQL over TLS with the member's certificate."""

    def __init__(self, deploy, name, folder, etcd, certificates, secrets):
        self.name = name
        self.folder = folder
        self.port, self.api_port = free_port(), free_port()
        self.process = None
        os.makedirs(folder)
        certificate, key, ca = certificates.copy(name, folder)
        give_to_postgres(folder, certificate, key, ca)
        with open(os.path.join(deploy, "patroni.yml")) as example:
            config = yaml.safe_load(example)
        self.config = self.localised(config, etcd, (certificate, key, ca), secrets)
        self.config_path = os.path.join(folder, "patroni.yml")
        with open(self.config_path, "w") as file:
            yaml.safe_dump(self.config, file)
        give_to_postgres(self.config_path)

    def localised(self, config, etcd, files, secrets):
        certificate, key, ca = files
        config["name"] = self.name
        api = f"127.0.0.1:{self.api_port}"
        config["restapi"].update(listen=api, connect_address=api)
        config["etcd3"].update(hosts=f"127.0.0.1:{etcd.client_port}", cacert=ca, cert=certificate, key=key)
        config["bootstrap"]["dcs"].update(TEST_DCS)
        # The test's own psql comes as root over the socket, as the superuser.
        config["bootstrap"]["pg_hba"] = [
            "local all all trust" if line.startswith("local ") else EXAMPLE_ADDRESS.sub("127.0.0.1", line)
            .replace("/24", "/32") for line in config["bootstrap"]["pg_hba"]]
        postgresql = config["postgresql"]
        address = f"127.0.0.1:{self.port}"
        postgresql.update(listen=address, connect_address=address, data_dir=os.path.join(self.folder, "data"),
                          bin_dir=PG_BIN, pgpass=os.path.join(self.folder, "pgpass"))
        for role, password in secrets.items():
            postgresql["authentication"][role]["password"] = password
        postgresql["parameters"].update(unix_socket_directories=self.folder, ssl_cert_file=certificate,
                                        ssl_key_file=key)
        return config

    def start(self):
        self.process = Kept(["patroni", self.config_path], os.path.join(self.folder, "patroni.log"),
                            user="postgres" if as_root() else None, cwd=self.folder)

    def api(self, path):
        """The status of the REST API's answer to GET PATH, or None."""
        return get(self.api_port, path)[0]

    def state(self):
        """Patroni's view of the member (role, state, timeline...), or {}."""
        status, body = get(self.api_port, "/patroni")
        try:
            return json.loads(body) if status is not None else {}
        except ValueError:
            return {}

    def is_primary(self):
        return self.api("/primary") == 200

    def is_streaming_replica(self):
        """A running standby (/replica) whose WAL receiver streams from the primary."""
        if self.api("/replica") != 200:
            return False
        try:
            return self.sql("select status from pg_stat_wal_receiver", database="postgres") == "streaming"
        except (RuntimeError, subprocess.SubprocessError):
            return False

    def postmaster_pid(self):
        try:
            with open(os.path.join(self.folder, "data", "postmaster.pid")) as pid_file:
                return int(pid_file.readline())
        except (OSError, ValueError):
            return None

    def kill_postmaster(self):
        """SIGKILLs the postmaster; waits until its sessions are gone too (they
        end when they see it gone). The postmaster's former process id."""
        postmaster = self.postmaster_pid()
        sessions = children_of(postmaster)  # the postmaster's sessions
        os.kill(postmaster, signal.SIGKILL)
        if not wait_until(lambda: all(gone(pid) for pid in [postmaster] + sessions), WAIT_BOUND_S, 0.02):
            raise RuntimeError(f"{self.name}'s sessions outlived the postmaster")
        return postmaster

    def lose(self):
        """The member lost as a machine is: Patroni and the postmaster killed
        at once, nothing shut down."""
        postmaster = self.postmaster_pid()
        os.kill(self.process.pid, signal.SIGKILL)
        if postmaster is not None:
            self.kill_postmaster()
        self.process.stop()

    def rewound(self):
        """Whether Patroni's log says that pg_rewind ran and succeeded."""
        with open(self.process.log_path, errors="replace") as log:
            return "pg_rewind exit code=0" in log.read()

    def sql(self, text, database="brixa"):
        """Runs TEXT as the superuser over the member's socket; the rows, as psql -At prints them."""
        done = subprocess.run([os.path.join(PG_BIN, "psql"), "-h", self.folder, "-p", str(self.port), "-U",
                               "postgres", "-d", database, "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", text],
                              capture_output=True, text=True, timeout=WAIT_BOUND_S,
                              env=dict(os.environ, PGCLIENTENCODING="UTF8"))
        if done.returncode != 0:
            raise RuntimeError(f"psql on {self.name}: {done.stderr}")
        return done.stdout.strip()

    def stop(self):
        if self.process is not None:
            self.process.stop()
        postmaster = self.postmaster_pid()
        if postmaster is not None and not gone(postmaster):
            # Left by a Patroni that was killed and not started again.
            os.kill(postmaster, signal.SIGKILL)


def node_config(deploy, dbname, db_extra=""):
    """The example's if-config.xml for the deployment's account, with DB_EXTRA
    (more children of db, such as poolsize) added."""
    with open(os.path.join(deploy, "if-config.xml"), encoding="gbk") as example:
        text = example.read()
    for element, value in (("dbname", dbname), ("username", ACCOUNT), ("password", PASSWORD), ("encryptkey", KEY)):
        text, count = re.subn(f"<{element}>[^<]*</{element}>", f"<{element}>{value}</{element}>", text)
        assert count == 1, element
    return text.replace("</db>", db_extra + "</db>")


def serve_options(deploy, folder, port, extra):
    """The example's serve.env options for a node in FOLDER on PORT: its
    /etc/brixa-query/NODE paths put in FOLDER, its listen on loopback."""
    options = shlex.split(read_env_file(os.path.join(deploy, "serve.env"))["BRIXA_SERVE_OPTIONS"])
    options = [option.replace("/etc/brixa-query/NODE", folder) for option in options]
    listen = options.index("--listen")
    options[listen + 1] = f"127.0.0.1:{port}"
    return options + list(extra)


def haproxy_config(deploy, certificates, front_port, database_port, node_ports, members, admin_socket):
    """The example's haproxy.cfg on loopback: the client frontend on
    FRONT_PORT over the first len(NODE_PORTS) of its nodes, the database
    frontend on DATABASE_PORT over MEMBERS, the certificates from
    CERTIFICATES, and HAProxy's runtime API on the socket ADMIN_SOCKET."""
    with open(os.path.join(deploy, "haproxy.cfg")) as example:
        text = example.read().replace("/etc/haproxy/brixa/", certificates.folder + "/")
    text = text.replace("global\n", f"global\n    stats socket {admin_socket} mode 600 level admin\n", 1)
    binds = {"frontend brixa": front_port, "listen brixa_db": database_port}
    servers = {f"node{index}": (port, None) for index, port in enumerate(node_ports, 1)}
    servers.update({member.name: (member.port, member.api_port) for member in members})
    done = []
    for section in re.split(r"(?m)^(?=\S)", text):
        title = section.split("\n", 1)[0].strip()
        if title in binds:
            section, count = re.subn(r"(?m)^(\s*bind )\S+", rf"\g<1>127.0.0.1:{binds[title]}", section)
            assert count == 1, title
        done.append("".join(server_line(line, servers) for line in section.splitlines(keepends=True)))
    return "".join(done)


def server_line(line, servers):
    """LINE with a server's address (and check port) on loopback as SERVERS
    names them (node1, node1-held: node1's), or nothing for a server that
    SERVERS lacks; any other line as it is."""
    found = re.match(r"(\s*server (\S+?)(?:-held)? )\S+(.*?)(\n?)$", line, re.S)
    if not found:
        return line
    if found.group(2) not in servers:
        return ""
    port, check_port = servers[found.group(2)]
    rest = found.group(3)
    if check_port is not None:
        rest, count = re.subn(r" port \d+", f" port {check_port}", rest)
        assert count == 1, line
    return f"{found.group(1)}127.0.0.1:{port}{rest}{found.group(4)}"


class Node:
    """One brixa-host serve in a folder of its own, on a free loopback port,
    with the example's serve.env options (TLS, tokens, the allow-list)."""

    def __init__(self, bin_dir, deploy, name, folder, config, certificates, threads, extra):
        self.bin_dir = bin_dir
        self.name = name
        self.folder = folder
        self.port = free_port()
        self.process = None
        self.context = certificates.client_context()
        os.makedirs(folder)
        certificates.copy(f"{name}.example", folder, "node")
        with open(os.path.join(folder, "if-config.xml"), "w", encoding="gbk") as file:
            file.write(config)
        with open(os.path.join(folder, "tokens"), "w") as file:
            file.write(TOKEN + "\n")
        self.options = serve_options(deploy, folder, self.port, ["--threads", str(threads)] + list(extra))

    def allow(self, names):
        with open(os.path.join(self.folder, "queries"), "w", encoding="utf-8") as file:
            file.write("".join(name + "\n" for name in names))

    def start(self):
        self.process = Kept([os.path.join(self.bin_dir, "brixa-host"), "serve", "--dir", self.folder] + self.options,
                            os.path.join(self.folder, "serve.log"))

    def ready(self):
        return get(self.port, "/ready", self.context)[0] == 200

    def signal(self, number):
        return self.process.signal(number)

    def stop(self):
        if self.process is not None:
            self.process.stop()

    def log_tail(self):
        return self.process.log_tail() if self.process else ""


class Deployment:
    """etcd, MEMBERS PostgreSQL members under Patroni, the nodes and HAProxy
    in the folder WORK. FIXTURE(primary) adds the tables the queries read;
    READ_BACK is a statement whose answer on each standby says that they
    arrived there."""

    def __init__(self, source, bin_dir, work, members=2):
        self.source = source
        self.bin_dir = bin_dir
        self.work = work
        self.deploy = os.path.join(source, "examples", "deploy")
        names = [f"db{index}" for index in range(1, members + 1)]
        self.certificates = Certificates(self.deploy, os.path.join(work, "certificates"), [
            "front,127.0.0.1", "etcd,127.0.0.1", *(f"{name},127.0.0.1" for name in names),
            *(f"node{index}.example,127.0.0.1" for index in range(1, 4))])
        self.etcd = Etcd(self.deploy, os.path.join(work, "etcd"), self.certificates)
        secrets = {role: os.urandom(9).hex() for role in ("superuser", "replication", "rewind")}
        self.members = [Member(self.deploy, name, os.path.join(work, name), self.etcd, self.certificates, secrets)
                        for name in names]
        self.nodes = []
        self.haproxy = None
        self.haproxy_port = free_port()
        self.database_port = free_port()
        self.front_context = self.certificates.client_context()
        self.admin_socket = os.path.join(work, "haproxy.sock")

    def primary(self):
        """The member that Patroni made primary, or None."""
        return next((member for member in self.members if member.is_primary()), None)

    def standbys(self):
        return [member for member in self.members if member is not self.primary()]

    def start_servers(self, fixture, read_back, expected):
        self.etcd.start()
        self.members[0].start()
        if not wait_until(lambda: self.members[0].is_primary(), 2 * WAIT_BOUND_S, 0.2):
            raise RuntimeError("the first member did not become primary:\n" + self.members[0].process.log_tail())
        primary = self.members[0]
        primary.sql("create database brixa", database="postgres")
        cipher = subprocess.run([os.path.join(self.bin_dir, "brixa-passwd"), "encrypt", "--key", KEY, "-"],
                                input=PASSWORD + "\n", capture_output=True, text=True, timeout=60,
                                check=True).stdout.strip()
        make_plugin_tables(primary, ACCOUNT, PASSWORD, cipher)
        fixture(primary)
        for member in self.members[1:]:
            member.start()
        for member in self.members[1:]:
            if not wait_until(lambda: member.is_streaming_replica() and member.sql(read_back) == expected,
                              2 * WAIT_BOUND_S, 0.2):
                raise RuntimeError(f"{member.name} did not follow the primary:\n" + member.process.log_tail())

    def dbname(self):
        return (f"postgresql://127.0.0.1:{self.database_port}/brixa?target_session_attrs=read-write"
                f"&amp;sslmode=verify-full&amp;sslrootcert={self.certificates.ca}")

    def start_nodes(self, count, threads, db_extra="", serve_extra=(), allowed=()):
        """COUNT more nodes; HAProxy, started first over all of them when it
        is not running, gives them their database connections."""
        new = [Node(self.bin_dir, self.deploy, f"node{index}", os.path.join(self.work, f"node{index}"),
                    node_config(self.deploy, self.dbname(), db_extra), self.certificates, threads, serve_extra)
               for index in range(len(self.nodes) + 1, len(self.nodes) + count + 1)]
        self.nodes.extend(new)
        if self.haproxy is None:
            self.start_haproxy(self.nodes, wait=False)
        for node in new:
            node.allow(allowed)
            node.start()
        for node in self.nodes:
            if not wait_until(node.ready, WAIT_BOUND_S):
                raise RuntimeError(f"{node.name} did not get ready:\n{node.log_tail()}")
        if not wait_until(lambda: self.front_status("/ready") == 200, WAIT_BOUND_S):
            raise RuntimeError("HAProxy did not pass a request to a node:\n" + self.haproxy.log_tail())

    def start_haproxy(self, nodes, wait=True):
        """HAProxy (again) over NODES, some of the deployment's, and the
        members; WAIT for it to pass a request to a node."""
        self.stop_haproxy()
        config = os.path.join(self.work, "haproxy.cfg")
        with open(config, "w") as file:
            file.write(haproxy_config(self.deploy, self.certificates, self.haproxy_port, self.database_port,
                                      [node.port for node in nodes], self.members, self.admin_socket))
        self.haproxy = Kept(["haproxy", "-db", "-f", config], os.path.join(self.work, "haproxy.log"))
        # HAProxy starts with every server up until its first check says
        # otherwise: until then a connection may reach a standby.
        standbys = [member.name for member in self.standbys()]
        if not wait_until(lambda: not self.haproxy.running() or all(
                f"brixa_db/{name} is DOWN" in self.haproxy.log_tail(100000) for name in standbys),
                          WAIT_BOUND_S) or not self.haproxy.running():
            raise RuntimeError("HAProxy did not mark the standbys down:\n" + self.haproxy.log_tail())
        if wait and not wait_until(lambda: self.front_status("/ready") == 200, WAIT_BOUND_S):
            raise RuntimeError("HAProxy did not pass a request to a node:\n" + self.haproxy.log_tail())

    def admin(self, command):
        """HAProxy's runtime API's answer to COMMAND."""
        with socket.socket(socket.AF_UNIX) as admin:
            admin.settimeout(WAIT_BOUND_S)
            admin.connect(self.admin_socket)
            admin.sendall(command.encode() + b"\n")
            chunks = []
            while chunk := admin.recv(65536):
                chunks.append(chunk)
        return b"".join(chunks).decode().strip()

    def node_states(self):
        """HAProxy's state of each node in brixa_nodes (UP, DOWN, MAINT...)."""
        rows = [line.split(",") for line in self.admin("show stat").splitlines()]
        return {row[1]: row[17] for row in rows[1:] if len(row) > 17 and row[0] == "brixa_nodes"}

    def use_nodes(self, count):
        """Puts the first COUNT nodes in HAProxy's rotation and the others in
        maintenance, through its runtime API, and waits until HAProxy has
        those COUNT up: the database frontend and the nodes' connections
        through it are left as they are."""
        for index, node in enumerate(self.nodes, 1):
            state = "ready" if index <= count else "maint"
            for server in (f"brixa_nodes/{node.name}", f"brixa_live/{node.name}"):
                answer = self.admin(f"set server {server} state {state}")
                if answer:
                    raise RuntimeError(f"HAProxy's runtime API: {answer}")
        names = [node.name for node in self.nodes[:count]]
        if not wait_until(lambda: all(self.node_states().get(name) == "UP" for name in names), WAIT_BOUND_S, 0.1):
            raise RuntimeError(f"HAProxy did not take the nodes up: {self.node_states()}")

    def front_status(self, path):
        return get(self.haproxy_port, path, self.front_context)[0]

    def stop_haproxy(self):
        if self.haproxy is not None:
            self.haproxy.stop()
            self.haproxy = None

    def tear_down(self):
        self.stop_haproxy()
        for node in self.nodes:
            node.stop()
        for member in self.members:
            member.stop()
        self.etcd.stop()
