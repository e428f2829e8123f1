"""The pool of connection contexts and the waiting for a context, for bench/run.py.

- lock: CPU time, futex and sched_yield calls and context switches per request of `brixa-host bench`
  (the demo's one-row template request over SQLite, the default pool of one context) at 1, 2, 8 and 16
  threads, counted by `perf stat` (task-clock, syscalls:sys_enter_futex, syscalls:sys_enter_sched_yield,
  context-switches), with the latencies; also for an earlier build (--compare-bin), side by side.
- pool_sqlite: the same request at 4 threads, poolsize 4 beside poolsize 1.
- pool_postgres: a template whose statement takes 2 ms (pg_sleep) on a throwaway PostgreSQL on a
  loopback port, 8 threads, poolsize 8 beside poolsize 1.
- beside_long: through `brixa-host serve`, a one-row request 0.5 s after a statement of about 30 s
  (SQLite's recursive count, which no limit stops), poolsize 2; with poolsize 1 a statement of about
  3 s shows the wait the pool removes.

Every run is bounded (a count of requests, a timeout) and talks to loopback addresses only.
"""

import http.client
import json
import os
import shutil
import subprocess
import threading
import time
from pathlib import Path

from serve_process import ServeProcess
import wrk

REPO = Path(__file__).resolve().parent.parent
LOCK_THREADS = (1, 2, 8, 16)
LOCK_REQUESTS = 20_000
LOCK_RUNS = 3
POOL_SQLITE_THREADS = 4
POOL_SQLITE_REQUESTS = 20_000
POOL_PG_THREADS = 8
POOL_PG_REQUESTS = 2_000
POOL_RUNS = 3
PG_TEMPLATE = "pool2ms"
PG_STATEMENT = "select pg_sleep(0.002) as s, 1 as n"
PG_PASSWORD = "pool-bench-pw"  # at most 16 bytes: the privileged account's password goes through the cipher
DEMO_KEY = "brixa-demo"  # the encryptkey of examples/if-config.xml
# SQLite counts to these in a recursive statement: about 30 s and 3 s on this machine's kind.
LONG_COUNT = 170_000_000
SHORTER_COUNT = 17_000_000
SHORT_STATEMENT = "select 1 as n"
HTTP_TIMEOUT_S = 120
TEMPLATE_REQUEST = '<q queryName="组合持仓" combiId="12" queryCondition=""/>'


def gbk_file(path, text):
    path.write_bytes(text.encode("gbk"))
    return path


def with_budgets(config_text, keys):
    """if-config.xml's text with these children added at the end of db."""
    return config_text.replace("</db>", keys + "</db>")


def host_folder(work, name, poolsize, db_config=None):
    """A host folder beside the bench's demo (its database and sqlplus stand-in) with this poolsize."""
    folder = work / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    shutil.copy(work / "demo.db", folder)
    shutil.copytree(work / "bin", folder / "bin")
    config = db_config or (REPO / "examples/if-config.xml").read_text("gbk")
    (folder / "if-config.xml").write_bytes(with_budgets(config, f"<poolsize>{poolsize}</poolsize>").encode("gbk"))
    gbk_file(folder / "request.xml", TEMPLATE_REQUEST)
    return folder


def folder_env(folder):
    """The plug-in's first request runs sqlplus through the command interpreter's search: bin/ first on PATH."""
    env = dict(os.environ)
    env["PATH"] = f"{folder / 'bin'}{os.pathsep}{env['PATH']}"
    return env


def perf_counts(path):
    counts = {}
    for line in path.read_text().splitlines():
        fields = line.split(",")
        if line.startswith("#") or len(fields) < 3 or not fields[0].replace(".", "").isdigit():
            continue
        counts[fields[2]] = float(fields[0])
    return counts


def host_bench(bin_dir, folder, threads, requests, request="request.xml"):
    """One `brixa-host bench` under perf stat: its JSON figures with cpu_us, futex calls, yields and
    context switches per request."""
    perf = folder / f"perf-{threads}.csv"
    done = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock,syscalls:sys_enter_futex,syscalls:sys_enter_sched_yield,context-switches", "-o", str(perf),
                           str(bin_dir / "brixa-host"), "bench", "--raw", "--dir", str(folder), "--threads",
                           str(threads), "--requests", str(requests), "--json", f"@{folder / request}"],
                          capture_output=True, check=True, env=folder_env(folder), timeout=600)

    figures = json.loads(done.stdout)
    if figures["failures"] != 0 or figures["misattributed"] != 0:
        raise RuntimeError(f"brixa-host bench saw failed or misattributed replies: {figures}")
    counts = perf_counts(perf)
    total = figures["requests"] + figures["warmup"]
    figures["cpu_us_per_request"] = counts["task-clock"] * 1000 / total
    figures["yields_per_request"] = counts.get("syscalls:sys_enter_sched_yield", 0) / total
    figures["futex_per_request"] = counts.get("syscalls:sys_enter_futex", 0) / total
    figures["switches_per_request"] = counts.get("context-switches", 0) / total
    return figures


def best(runs):
    return max(runs, key=lambda run: run["requests_per_second"])


def lock_figures(bin_dir, folder):
    return {str(threads): best([host_bench(bin_dir, folder, threads, LOCK_REQUESTS) for _ in range(LOCK_RUNS)])
            for threads in LOCK_THREADS}


def bench_lock(bin_dir, work, compare_bin=None):
    """CPU, futex, sched_yield and context switches per request at 1, 2, 8 and 16 threads, the default pool;
    an earlier build beside."""
    folder = host_folder(work, "lock", 1)
    figures = {"requests": LOCK_REQUESTS, "runs": LOCK_RUNS, "now": lock_figures(bin_dir, folder)}
    if compare_bin:
        figures["compared"] = lock_figures(compare_bin, folder)
    return figures


def pool_pair(bin_dir, folders, threads, requests):
    """Runs of poolsize N and 1 taking turns; the best of each."""
    runs = {key: [] for key in folders}
    for _ in range(POOL_RUNS):
        for key, folder in folders.items():
            runs[key].append(host_bench(bin_dir, folder, threads, requests))
    return {key: best(values) for key, values in runs.items()}


def bench_pool_sqlite(bin_dir, work):
    """The demo's one-row template request at 4 threads, poolsize 4 beside poolsize 1."""
    folders = {"pool": host_folder(work, "pool4", POOL_SQLITE_THREADS), "one": host_folder(work, "pool1", 1)}
    return {"threads": POOL_SQLITE_THREADS, "poolsize": POOL_SQLITE_THREADS, "requests": POOL_SQLITE_REQUESTS,
            **pool_pair(bin_dir, folders, POOL_SQLITE_THREADS, POOL_SQLITE_REQUESTS)}


def pg_server(work, command):
    script = REPO / "querylib/tests/pg_server.sh"
    done = subprocess.run([str(script), command, str(work / "pg")], capture_output=True, text=True, check=True)
    settings = {}
    for line in done.stdout.splitlines():
        if line.startswith("export "):
            name, value = line[len("export "):].split("=", 1)
            settings[name] = value.strip("'")
    return settings


def psql(settings, sql):
    env = dict(os.environ, PGPASSWORD=settings["BRIXA_PG_PASSWORD"], PGCLIENTENCODING="UTF8")
    subprocess.run(["/usr/lib/postgresql/15/bin/psql", settings["BRIXA_PG_URI"], "-U", settings["BRIXA_PG_USER"],
                    "-q", "-v", "ON_ERROR_STOP=1", "-c", sql], check=True, env=env, capture_output=True)


def pg_config(bin_dir, settings):
    """The tables the bootstrap and the template lookup read, and an if-config.xml for the server."""
    cipher = subprocess.run([str(bin_dir / "brixa-passwd"), "encrypt", "--key", DEMO_KEY, PG_PASSWORD],
                            capture_output=True, text=True, check=True).stdout.strip()
    user = settings["BRIXA_PG_USER"]
    psql(settings, f"drop view if exists v$instance; create view v$instance as select '11.2.0.4.0'::text as version;"
                   f"drop table if exists qzuserpassword; create table qzuserpassword(vc_user_name text,"
                   f" vc_password text, l_user_type integer);"
                   f"insert into qzuserpassword values ('{user}', '{cipher}', 5);"
                   f"drop table if exists tcl_querytemplate; create table tcl_querytemplate(vc_query_name text"
                   f" primary key, vc_sql_template text);"
                   f"insert into tcl_querytemplate values ('{PG_TEMPLATE}', '{PG_STATEMENT}');"
                   f"alter role {user} password '{PG_PASSWORD}'")
    settings["BRIXA_PG_PASSWORD"] = PG_PASSWORD
    return ("<if-config><log><loglevel>2</loglevel><peropen>0</peropen><testpath></testpath></log><db>"
            f"<dbname>{settings['BRIXA_PG_URI']}</dbname><username>{user}</username>"
            f"<password>{PG_PASSWORD}</password><encryptkey>{DEMO_KEY}</encryptkey></db></if-config>")


def bench_pool_postgres(bin_dir, work):
    """The 2 ms template at 8 threads on a throwaway loopback PostgreSQL, poolsize 8 beside poolsize 1."""
    shutil.rmtree(work / "pg", ignore_errors=True)
    settings = pg_server(work, "start")
    try:
        config = pg_config(bin_dir, settings)
        folders = {"pool": host_folder(work, "pg8", POOL_PG_THREADS, config), "one": host_folder(work, "pg1", 1, config)}
        for folder in folders.values():
            gbk_file(folder / "request.xml", f'<q queryName="{PG_TEMPLATE}" queryCondition=""/>')
        return {"threads": POOL_PG_THREADS, "poolsize": POOL_PG_THREADS, "requests": POOL_PG_REQUESTS,
                "statement": PG_STATEMENT, **pool_pair(bin_dir, folders, POOL_PG_THREADS, POOL_PG_REQUESTS)}
    finally:
        pg_server(work, "stop")


def cache_pair(bin_dir, folder_of, threads, requests):
    """Runs with templatecache 0 and 5 taking turns; the best of each."""
    folders = {"none": folder_of("cache0", ""), "cache": folder_of("cache5", "<templatecache>5</templatecache>")}
    return {"threads": threads, "requests": requests, **pool_pair(bin_dir, folders, threads, requests)}


def bench_template_cache(bin_dir, work):
    """The one-row SQLite template at 1 thread and the 2 ms PostgreSQL template at 8 threads (poolsize 8),
    each with templatecache 0 (a look-up per request) beside 5."""
    demo = (REPO / "examples/if-config.xml").read_text("gbk")
    figures = {"sqlite": cache_pair(bin_dir, lambda name, keys: host_folder(work, name, 1, with_budgets(demo, keys)),
                                    1, POOL_SQLITE_REQUESTS)}
    shutil.rmtree(work / "pg", ignore_errors=True)
    settings = pg_server(work, "start")
    try:
        config = pg_config(bin_dir, settings)

        def pg_folder(name, keys):
            folder = host_folder(work, f"pg-{name}", POOL_PG_THREADS, with_budgets(config, keys))
            gbk_file(folder / "request.xml", f'<q queryName="{PG_TEMPLATE}" queryCondition=""/>')
            return folder

        figures["postgres"] = cache_pair(bin_dir, pg_folder, POOL_PG_THREADS, POOL_PG_REQUESTS)
    finally:
        pg_server(work, "stop")
    figures["statement"] = PG_STATEMENT
    return figures


def post(address, body):
    """One request to serve: (seconds, status, reply bytes)."""
    host, port = address.rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=HTTP_TIMEOUT_S)
    start = time.monotonic()
    connection.request("POST", "/query", body=body, headers={"Content-Type": "application/xml; charset=GBK"})
    response = connection.getresponse()
    reply = response.read()
    connection.close()
    return time.monotonic() - start, response.status, reply


def count_request(count):
    statement = (f"with recursive c(x) as (select 1 union all select x+1 from c where x &lt; {count}) "
                 "select count(*) as n from c")
    return f'<q queryName="即时查询" queryCondition="{statement}"/>'.encode("gbk")


def beside_once(bin_dir, work, poolsize, count):
    """A short request 0.5 s after a long one through serve: how long each took."""
    folder = host_folder(work, f"beside{poolsize}", poolsize)
    short = f'<q queryName="即时查询" queryCondition="{SHORT_STATEMENT}"/>'.encode("gbk")
    with ServeProcess(bin_dir / "brixa-host", folder, "--threads", 4, "--instant-query", log_path=folder / "serve.log",
                      env=folder_env(folder)) as serve:
        post(serve.address, short)  # the first request connects
        long_run = {}
        worker = threading.Thread(target=lambda: long_run.update(result=post(serve.address, count_request(count))))
        worker.start()
        time.sleep(0.5)
        short_s, short_status, short_reply = post(serve.address, short)
        worker.join(HTTP_TIMEOUT_S)
        serve.stop()
    long_s, long_status, long_reply = long_run["result"]
    if short_status != 200 or b'<ROW N="1"' not in short_reply or long_status != 200 or b"<ROW " not in long_reply:
        raise RuntimeError(f"serve did not answer both requests: {short_reply[:200]!r} {long_reply[:200]!r}")
    return {"poolsize": poolsize, "long_s": long_s, "short_ms": short_s * 1000}


def bench_beside_long(bin_dir, work):
    """A one-row request beside a long statement: poolsize 2, and poolsize 1 with a shorter one."""
    return {"pool": beside_once(bin_dir, work, 2, LONG_COUNT), "one": beside_once(bin_dir, work, 1, SHORTER_COUNT)}


SLOTS_POOLSIZES = (1, 4)
SLOTS_LOADS = (64, 256)
SLOTS_ROUNDS = 3
SLOTS_SECONDS = 4


def process_cpu_seconds(pid):
    """User and system time of a process so far (/proc/PID/stat)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def serve_run(serve, script, connections):
    """One bounded wrk run against serve, with serve's CPU per request."""
    before = process_cpu_seconds(serve.pid)
    figure = wrk.run(serve.address, script, connections, SLOTS_SECONDS)
    figure["cpu_us_per_request"] = (process_cpu_seconds(serve.pid) - before) * 1e6 / figure["requests"]
    return figure


def bench_serve_slots(bin_dir, work):
    """serve with its default options (slots = poolsize) against `brixa-host bench --threads POOLSIZE` in
    process, the demo's one-row template request, at poolsize 1 and 4; serve and the in-process bench
    take turns, several rounds, so that the machine's load falls on both alike. Best run of each, with
    the range of the ratios."""
    figures = {"rounds": SLOTS_ROUNDS, "seconds": SLOTS_SECONDS, "requests": LOCK_REQUESTS}
    for poolsize in SLOTS_POOLSIZES:
        folder = host_folder(work, f"slots{poolsize}", poolsize)
        script = wrk.post_script(folder / "request.lua", (folder / "request.xml").read_bytes(),
                                 "application/xml; charset=GBK")
        runs = {"in_process": [], **{str(load): [] for load in SLOTS_LOADS}}
        with ServeProcess(bin_dir / "brixa-host", folder, log_path=folder / "serve.log", env=folder_env(folder)) as serve:
            wrk.run(serve.address, script, SLOTS_LOADS[0], 1)  # connects and warms up
            for _ in range(SLOTS_ROUNDS):
                runs["in_process"].append(host_bench(bin_dir, folder, poolsize, LOCK_REQUESTS))
                for load in SLOTS_LOADS:
                    runs[str(load)].append(serve_run(serve, script, load))
            serve.stop()
        entry = {key: best(values) for key, values in runs.items()}
        for load in SLOTS_LOADS:
            ratios = [s["requests_per_second"] / i["requests_per_second"]
                      for s, i in zip(runs[str(load)], runs["in_process"])]
            entry[f"ratio_{load}"] = [min(ratios), max(ratios)]
        entry["all"] = runs
        figures[str(poolsize)] = entry
    return figures
