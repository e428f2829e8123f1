#!/usr/bin/env python3
"""Runs every benchmark of brixa-query on this machine and writes the report.

scripts/bench builds the release products first and then calls this:

    bench/run.py --bin build/linux-release/bin --work build/bench-data --report bench/REPORT.md

In one run: the micro benchmarks (brixa_micro_bench, Google Benchmark), one
request of 100,000 rows through `brixa-host call` beside `sqlite3 -json` of
the same statement, and small requests through `brixa-host bench` beside
brixa_fetch_loop, which calls the query library's fetchSql directly for the
same two statements, and the same small request through `brixa-host serve`
with keep-alive under wrk (64 connections) beside `brixa-host bench` in
process with the same 8 threads, and the 100,000-row statement through the ODBC backend
beside brixa_odbc_fetch_loop, a bare ODBC fetch loop over the same driver. Every
figure is the best of several runs (the machine
may be shared); ratios compare figures of the same run. Loopback only:
everything runs on files in --work.
"""

import argparse
import datetime
import json
import os
import platform
import re
import signal
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import report  # noqa: E402

BIG_ROWS = 100_000
BIG_RUNS = 5
SMALL_RUNS = 7
SMALL_REQUESTS = 20_000
MICRO_REPETITIONS = 5
INSTANT_QUERY = "即时查询"
TEMPLATE_QUERY = "组合持仓"
TEMPLATE_COMBI = 12  # the one combination of the demo holding one position
BIG_STATEMENT = "select * from tbench"
SERVE_RUNS = 3
SERVE_SECONDS = 5
SERVE_CONNECTIONS = 64
SERVE_THREADS = 8


def gbk_file(path, text):
    path.write_bytes(text.encode("gbk"))
    return path


def make_data(repo, work):
    """The demo database with the bench table, its if-config.xml and the sqlplus stand-in."""
    shutil.rmtree(work, ignore_errors=True)
    (work / "bin").mkdir(parents=True)
    sql = (repo / "examples/demo.sql").read_text("utf-8").encode("gbk")
    sql += (repo / "bench/bench_table.sql").read_bytes()
    subprocess.run(["sqlite3", str(work / "demo.db")], input=sql, check=True)
    shutil.copy(repo / "examples/if-config.xml", work)
    shutil.copy(repo / "examples/sqlplus", work / "bin/sqlplus")
    (work / "bin/sqlplus").chmod(0o755)


def plugin_env(work):
    """The plug-in's first request runs sqlplus through the command interpreter's search."""
    env = dict(os.environ)
    env["PATH"] = f"{work / 'bin'}{os.pathsep}{env['PATH']}"
    return env


def run_measured(command, stdout_path, env=None):
    """Wall time (s) and peak resident memory (bytes) of one whole process."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command[0]} ended with status {process.returncode}")
    return elapsed, usage.ru_maxrss * 1024


def check_big_reply(path):
    reply = path.read_bytes()
    if not reply.startswith(b'<DATAPACKET>\n<ErrorMsg code="0"') or reply.count(b"<ROW ") != BIG_ROWS:
        raise RuntimeError(f"the big request did not answer {BIG_ROWS} rows: see {path}")
    return len(reply)


def bench_big(bin_dir, work):
    """The 100,000-row request through the plug-in beside sqlite3 -json, runs alternating."""
    env = plugin_env(work)
    request = gbk_file(work / "big.xml", f'<q queryName="{INSTANT_QUERY}" queryCondition="{BIG_STATEMENT}"/>')
    plugin = [str(bin_dir / "brixa-host"), "call", "--raw", "--dir", str(work), f"@{request}"]
    peer = ["sqlite3", "-json", str(work / "demo.db"), BIG_STATEMENT]
    run_measured(plugin, work / "big-reply.xml", env)  # the first request rewrites the password
    runs = {"plugin": [], "sqlite3": []}
    for _ in range(BIG_RUNS):
        runs["plugin"].append(run_measured(plugin, work / "big-reply.xml", env))
        runs["sqlite3"].append(run_measured(peer, work / "big.json"))
    best = {name: (min(t for t, _ in values), max(m for _, m in values)) for name, values in runs.items()}
    return {"rows": BIG_ROWS, "reply_bytes": check_big_reply(work / "big-reply.xml"),
            "json_bytes": (work / "big.json").stat().st_size, "runs": BIG_RUNS,
            "plugin_s": best["plugin"][0], "plugin_rss": best["plugin"][1],
            "sqlite3_s": best["sqlite3"][0], "sqlite3_rss": best["sqlite3"][1]}


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


def small_statements(work):
    """The two statements of the one-row template request, as the plug-in sends them."""
    lookup = f"select vc_sql_template from tcl_querytemplate where vc_query_name={sql_literal(TEMPLATE_QUERY)}"
    found = subprocess.run(["sqlite3", str(work / "demo.db"), lookup.encode("gbk")], capture_output=True, check=True)
    template = found.stdout.decode("gbk").rstrip("\n")
    query = template.replace("${combiId}", str(TEMPLATE_COMBI)).replace("${condition}", "")
    rows = subprocess.run(["sqlite3", str(work / "demo.db"), query.encode("gbk")], capture_output=True, check=True)
    if rows.stdout.count(b"\n") != 1:
        raise RuntimeError(f"the small request's query does not select one row: {query}")
    return [gbk_file(work / "lookup.sql", lookup), gbk_file(work / "query.sql", query)]


def run_json(command, env=None):
    done = subprocess.run(command, capture_output=True, check=True, env=env)
    return json.loads(done.stdout)


def bench_small_once(bin_dir, work, threads, statements):
    request = work / "small.xml"
    host = run_json([str(bin_dir / "brixa-host"), "bench", "--raw", "--dir", str(work), "--threads", str(threads),
                     "--requests", str(SMALL_REQUESTS), "--json", f"@{request}"], plugin_env(work))
    if host["failures"] != 0 or host["misattributed"] != 0:
        raise RuntimeError(f"brixa-host bench saw failed or misattributed replies: {host}")
    direct = run_json([str(bin_dir / "brixa_fetch_loop"), "--db", f"sqlite:{work / 'demo.db'}", "--threads",
                       str(threads), "--requests", str(SMALL_REQUESTS)] + [str(s) for s in statements])
    return host, direct


def bench_small(bin_dir, work):
    """The one-row template request, 1 and 8 threads, beside the direct two-statement loop."""
    gbk_file(work / "small.xml", f'<q queryName="{TEMPLATE_QUERY}" combiId="{TEMPLATE_COMBI}" queryCondition=""/>')
    statements = small_statements(work)
    results = {}
    for threads in (1, 8):
        runs = [bench_small_once(bin_dir, work, threads, statements) for _ in range(SMALL_RUNS)]
        host = max((h for h, _ in runs), key=lambda h: h["requests_per_second"])
        direct = max((d for _, d in runs), key=lambda d: d["requests_per_second"])
        results[str(threads)] = {"plugin": host, "direct": direct}
    return {"requests": SMALL_REQUESTS, "runs": SMALL_RUNS, "by_threads": results}


def start_serve(bin_dir, work, log):
    """brixa-host serve on a free loopback port; its address once it listens."""
    process = subprocess.Popen([str(bin_dir / "brixa-host"), "serve", "--dir", str(work), "--listen", "127.0.0.1:0",
                                "--threads", str(SERVE_THREADS), "--access-log", str(work / "access.log")],
                               stderr=log, env=plugin_env(work))
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and process.poll() is None:
        found = re.search(r"^listening on (\S+)$", (work / "serve.log").read_text(errors="replace"), re.M)
        if found:
            return process, found.group(1)
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("brixa-host serve did not start: " + (work / "serve.log").read_text(errors="replace"))


def wrk_once(address, script):
    done = subprocess.run(["wrk", "-t4", f"-c{SERVE_CONNECTIONS}", f"-d{SERVE_SECONDS}s", "--latency", "-s", str(script),
                           f"http://{address}/query"], capture_output=True, text=True, check=True)
    if "Non-2xx" in done.stdout or "Socket errors" in done.stdout:
        raise RuntimeError("wrk saw refused or failed requests:\n" + done.stdout)
    figure = {"requests_per_second": float(re.search(r"Requests/sec:\s+([\d.]+)", done.stdout).group(1))}
    for percent in ("50", "90", "99"):
        value, unit = re.search(rf"^\s+{percent}%\s+([\d.]+)(us|ms|s)$", done.stdout, re.M).groups()
        figure[f"p{percent}_ms"] = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
    return figure


def bench_serve(bin_dir, work):
    """The small request over HTTP with keep-alive: wrk against serve, best of several runs."""
    body = (work / "small.xml").read_bytes()
    script = work / "serve.lua"
    script.write_text('wrk.method = "POST"\n'
                      'wrk.headers["Content-Type"] = "application/xml; charset=GBK"\n'
                      'wrk.body = "' + "".join(f"\\{byte}" for byte in body) + '"\n')
    with open(work / "serve.log", "wb") as log:
        process, address = start_serve(bin_dir, work, log)
        try:
            wrk_once(address, script)  # warm-up: the first request connects
            runs = [wrk_once(address, script) for _ in range(SERVE_RUNS)]
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(60)
    best = max(runs, key=lambda run: run["requests_per_second"])
    return {"runs": SERVE_RUNS, "seconds": SERVE_SECONDS, "connections": SERVE_CONNECTIONS,
            "threads": SERVE_THREADS, "wrk": best}


def bench_odbc(bin_dir, work):
    """The 100,000-row statement through the ODBC backend (fetchSql over the SQLite3 driver) beside a bare
    ODBC fetch loop over the same driver and file: rows per second of the best run each."""
    connection = f"DRIVER={{SQLite3}};Database={work / 'demo.db'}"
    statement = gbk_file(work / "big.sql", BIG_STATEMENT)
    backend = run_json([str(bin_dir / "brixa_fetch_loop"), "--db", f"odbc:{connection}", "--requests",
                        str(BIG_RUNS), "--warmup", "1", str(statement)])
    bare = run_json([str(bin_dir / "brixa_odbc_fetch_loop"), "--connection", connection, "--runs", str(BIG_RUNS),
                     str(statement)])
    backend_rows = BIG_ROWS * backend["requests"] / backend["elapsed_s"]
    return {"rows": BIG_ROWS, "backend_rows_per_second": backend_rows, "bare_rows_per_second": bare["rows_per_second"],
            "ratio": backend_rows / bare["rows_per_second"]}


def bench_micro(bin_dir, work):
    """Every micro benchmark, repeated; the log benchmarks read the threshold of work's if-config.xml."""
    out = work / "micro.json"
    subprocess.run([str(bin_dir / "brixa_micro_bench"), f"--benchmark_repetitions={MICRO_REPETITIONS}",
                    f"--benchmark_out={out}", "--benchmark_out_format=json"],
                   cwd=work, stdout=subprocess.DEVNULL, check=True)
    return json.loads(out.read_text())


def machine():
    model = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), platform.processor())
    return {"cores": os.cpu_count(), "cpu": model, "system": f"{platform.system()} {platform.release()}",
            "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), "load": os.getloadavg()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", type=Path, required=True, help="the release build's bin folder")
    parser.add_argument("--work", type=Path, required=True, help="a scratch folder, made afresh")
    parser.add_argument("--report", type=Path, required=True, help="the Markdown report to write")
    args = parser.parse_args()
    repo = Path(__file__).resolve().parent.parent
    make_data(repo, args.work)
    figures = {"machine": machine()}
    steps = (("big", bench_big), ("small", bench_small), ("serve", bench_serve), ("odbc", bench_odbc),
             ("micro", bench_micro))
    for name, step in steps:
        print(f"bench: {name}...", flush=True)
        figures[name] = step(args.bin.resolve(), args.work.resolve())
    figures["machine"]["load_at_end"] = os.getloadavg()
    (args.work / "figures.json").write_text(json.dumps(figures, indent=1))
    notes = (repo / "bench/report_notes.md").read_text("utf-8")
    args.report.write_text(report.render(figures, notes), "utf-8")
    print(f"bench: wrote {args.report}")


if __name__ == "__main__":
    main()
