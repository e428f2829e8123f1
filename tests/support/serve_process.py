#!/usr/bin/env python3
"""brixa-host serve as the tests and the bench start it: on a free loopback
port, its standard error in a file, ready once it prints "listening on
ADDRESS". One way for every caller: the Python tests and bench/run.py use
ServeProcess; a shell script that starts serve itself waits with

    address=$(serve_process.py LOG_FILE PID)

which prints the address, or exits 1 with the log on standard error when
serve ended or did not listen within the bound.
"""
import ctypes
import http.client
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest

LISTENING = re.compile(r"^listening on (\S+)", re.M)
# Bounds against a server that hangs; nothing waits for them when it works.
START_BOUND_S = 30
EXIT_BOUND_S = 60


def write_private(folder, name, text):
    """FOLDER/NAME holding TEXT (UTF-8), readable by its owner alone, as serve
    wants its token and query-name files; the path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    os.chmod(path, 0o600)
    return path


def read_log(path):
    with open(path, encoding="utf-8", errors="replace") as file:
        return file.read()


def wait_for_address(log_path, running, bound_s=START_BOUND_S):
    """The address serve listens on, once its log says so; None when `running()` turns false or the bound
    passes first."""
    deadline = time.monotonic() + bound_s
    while time.monotonic() < deadline:
        found = LISTENING.search(read_log(log_path))
        if found:
            return found.group(1)
        if not running():
            return None
        time.sleep(0.05)
    return None


def prepare_child(descriptors):
    """Run in serve's process before it execs: the kernel sends it SIGTERM
    once the thread that started it has ended, however the test process
    ended (serve does not daemonize, so it stays the test's child); and the
    limits of open descriptors (soft, hard) it starts with, when given."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)
    if descriptors:
        resource.setrlimit(resource.RLIMIT_NOFILE, descriptors)


class ServeProcess:
    """brixa-host serve over FOLDER on 127.0.0.1 port 0, with OPTIONS after it; `descriptors` (soft, hard)
    are the limits of open descriptors it starts with."""

    def __init__(self, program, folder, *options, log_path, env=None, descriptors=None):
        self.log_path = str(log_path)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([str(program), "serve", "--dir", str(folder), "--listen", "127.0.0.1:0",
                                         *map(str, options)], stderr=self.log, env=env,
                                        preexec_fn=lambda: prepare_child(descriptors))
        self.address = wait_for_address(self.log_path, lambda: self.process.poll() is None)
        if self.address is None:
            self.kill()
            raise RuntimeError("brixa-host serve did not start:\n" + self.text())
        self.port = int(self.address.rsplit(":", 1)[1])

    # Sent with request() and metric(); a test sets its token here.
    auth_headers = {}

    @property
    def pid(self):
        return self.process.pid

    def client(self, timeout=EXIT_BOUND_S):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None):
        """One request on a connection of its own: the response and its body."""
        connection = self.client()
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def metric(self, name):
        """The value of a sample of /metrics, 0 when it is not there."""
        _, text = self.request("GET", "/metrics", headers=self.auth_headers)
        found = re.search(r"^" + re.escape(name) + r" (\S+)$", text.decode(), re.M)
        return float(found.group(1)) if found else 0.0

    def text(self):
        return read_log(self.log_path)

    def stop(self, bound_s=EXIT_BOUND_S):
        """SIGTERM, then its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(bound_s)
        finally:
            self.log.close()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.kill()


class DemoServe(ServeProcess):
    """serve over a demo folder (host/tests/demo_folder.sh): its bin/ first on PATH, for the sqlplus
    stand-in that the plug-in's first request runs, and each start's log in a file of its own there."""

    def __init__(self, program, folder, *options, descriptors=None):
        env = dict(os.environ, PATH=f"{folder}/bin{os.pathsep}{os.environ['PATH']}")
        super().__init__(program, folder, *options,
                         log_path=os.path.join(str(folder), f"serve-{time.monotonic_ns()}.log"), env=env,
                         descriptors=descriptors)


def run_over_demo_folder(source, folder):
    """Makes the demo folder FOLDER (host/tests/demo_folder.sh), runs the calling suite's unittest cases
    over it and removes it; exits with the cases' outcome."""
    subprocess.run([f"{source}/host/tests/demo_folder.sh", source, folder], check=True)
    try:
        unittest.main(argv=[sys.argv[0]], verbosity=2)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(log_path, pid):
    def running():
        try:
            os.kill(pid, 0)
            return True
        except ProcessLookupError:
            return False

    address = wait_for_address(log_path, running)
    if address is None:
        sys.stderr.write(read_log(log_path) + "serve did not start\n")
        return 1
    print(address)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
