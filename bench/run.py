#!/usr/bin/env python3
"""Runs every benchmark of brixa-query on this machine and writes the report.

scripts/bench builds the release products first and then calls this:

    bench/run.py --bin build/linux-release/bin --work build/bench-data --report build/bench/REPORT.md

(--report bench/REPORT.md, as scripts/bench --write-report gives it, replaces
the report kept in the repository.)

In one run: the micro benchmarks (brixa_micro_bench, Google Benchmark), one
request of 100,000 rows of each data shape through `brixa-host call` (bytes
as they are, and converted to UTF-8) beside `sqlite3 -json` of the same
statement, small requests through `brixa-host bench` beside brixa_fetch_loop,
which calls the query library's fetchSql directly for the same two
statements, and the plug-in's own instructions per small request (callgrind).
Whole processes run under brixa_peak_memory, which reports their time and
peak memory. Every figure is the best of several runs, the plug-in and its
peer taking turns (the machine may be shared); ratios compare figures of the
same run. The same small request also goes through `brixa-host serve` with
keep-alive under wrk (64 and 256 connections, HTTP and TLS) taking turns with
`brixa-host bench --threads 8` in process, with serve's CPU and system calls
per request and its memory around a million requests, and the 100,000-row trades statement through the
ODBC backend beside brixa_odbc_fetch_loop, a bare ODBC fetch loop over the
same driver, on Linux and (with --win-bin) under Wine through the Windows
products. The pool of connection contexts (bench/pool_bench.py): CPU, futex and
sched_yield calls and context switches per request of the default pool at 1, 2,
8 and 16 threads (beside an earlier build with --compare-bin), poolsize 4 beside 1 on SQLite, poolsize 8
beside 1 on a 2 ms PostgreSQL template, and a one-row request beside a long
statement through serve. Time limits and answer budgets (bench/limits_bench.py):
the failure reply of a 30 s statement with `timeout` 1 on every backend and
under Wine, and a 6,000,000-row request of the 32-bit build under Wine cut by
its default maxbytes, with the next request answered, and replies of 1 to 5
million rows without a budget there: where a reply stops fitting. Several
nodes (bench/nodes_bench.py): a template that works on the database through
HAProxy over 1, 2 and 3 serve nodes over the Patroni cluster, with the CPU of
the database, HAProxy and the nodes, and, over 5 runs, the time from the loss
of the primary's member to Patroni's promotion, the first answered request and
every node ready, with the queries that --ride-through held. Connections that
cost serve without asking anything of it (bench/attack_bench.py): idle, silent
and unfinished ones, with probes on new connections and serve's memory and
descriptors. GET /ready while both contexts of poolsize 2 are busy with
long statements (bench/ready_bench.py): its latency and answers. --steps runs some steps alone and prints their
section of the report instead of writing it. Process start: a one-row `brixa-host call` beside `sqlite3` of the
same statement, with the libraries each process maps. Loopback only: everything runs on files in --work.
"""

import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import report  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from serve_process import ServeProcess  # noqa: E402
import attack_bench  # noqa: E402
import limits_bench  # noqa: E402
import nodes_bench  # noqa: E402
import pool_bench  # noqa: E402
import ready_bench  # noqa: E402
from pool_bench import gbk_file, folder_env as plugin_env  # noqa: E402
import wrk  # noqa: E402

BIG_ROWS = 100_000
BIG_RUNS = 5
SMALL_RUNS = 7
SMALL_REQUESTS = 20_000
MICRO_REPETITIONS = 5
INSTANT_QUERY = "即时查询"
TEMPLATE_QUERY = "组合持仓"
TEMPLATE_COMBI = 12  # the one combination of the demo holding one position
# The two data shapes of the big request: the bench's trades, and ten short
# texts per row.
BIG_SHAPES = (("trades", "select * from tbench"), ("short texts", "select * from tshort"))
INSTRUCTION_REQUESTS = (300, 1300)
SERVE_RUNS = 3
SERVE_SECONDS = 5
SERVE_CONNECTIONS = 64
SERVE_LOADS = (64, 256)  # kept-alive connections of wrk
# Two query slots: the pool's one context answers one query at a time, and
# more slots only wait for it.
SERVE_SLOTS = 2
SERVE_IN_PROCESS_THREADS = 8
SERVE_MEMORY_REQUESTS = 1_000_000
START_RUNS = 20
START_STATEMENT = "select 1 as n"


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


def run_measured(bin_dir, command, stdout_path, env=None):
    """Wall time (s) and peak resident memory (bytes) of one whole process, from brixa_peak_memory."""
    result = stdout_path.with_suffix(".measure.json")
    with open(stdout_path, "wb") as out:
        done = subprocess.run([str(bin_dir / "brixa_peak_memory"), str(result)] + command, stdout=out,
                              stderr=subprocess.DEVNULL, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"{command[0]} ended with status {done.returncode}")
    measured = json.loads(result.read_text())
    return measured["seconds"], measured["max_rss_bytes"]


def check_big_reply(path):
    reply = path.read_bytes()
    if not reply.startswith(b'<DATAPACKET>\n<ErrorMsg code="0"') or reply.count(b"<ROW ") != BIG_ROWS:
        raise RuntimeError(f"the big request did not answer {BIG_ROWS} rows: see {path}")
    return len(reply)


def instant_requests(work, stem, statement):
    """The instant query of STATEMENT as a request file in GBK (for --raw and serve) and one in UTF-8."""
    text = f'<q queryName="{INSTANT_QUERY}" queryCondition="{statement.replace("<", "&lt;")}"/>'
    utf8 = work / f"{stem}-utf8.xml"
    utf8.write_text(text, "utf-8")
    return gbk_file(work / f"{stem}.xml", text), utf8


def taking_turns(bin_dir, commands):
    """BIG_RUNS runs of each of COMMANDS ({key: (command, stdout path, env)}), the commands taking turns:
    {key: [(seconds, peak bytes), ...]}."""
    runs = {key: [] for key in commands}
    for _ in range(BIG_RUNS):
        for key, (command, out, command_env) in commands.items():
            runs[key].append(run_measured(bin_dir, command, out, command_env))
    return runs


def bench_big_shape(bin_dir, work, index, name, statement):
    """One shape: the plug-in with --raw and with UTF-8 output, and sqlite3 -json, runs taking turns."""
    env = plugin_env(work)
    request, utf8_request = instant_requests(work, f"big{index}", statement)
    call = [str(bin_dir / "brixa-host"), "call", "--dir", str(work)]
    commands = {"raw": (call + ["--raw", f"@{request}"], work / f"big{index}-reply.xml", env),
                "utf8": (call + [f"@{utf8_request}"], work / f"big{index}-reply-utf8.xml", env),
                "sqlite3": (["sqlite3", "-json", str(work / "demo.db"), statement], work / f"big{index}.json", None)}
    runs = taking_turns(bin_dir, commands)
    best = {key: (min(t for t, _ in values), max(m for _, m in values)) for key, values in runs.items()}
    return {"name": name, "statement": statement, "rows": BIG_ROWS,
            "reply_bytes": check_big_reply(commands["raw"][1]), "json_bytes": commands["sqlite3"][1].stat().st_size,
            "raw_s": best["raw"][0], "raw_rss": best["raw"][1], "utf8_s": best["utf8"][0], "utf8_rss": best["utf8"][1],
            "sqlite3_s": best["sqlite3"][0], "sqlite3_rss": best["sqlite3"][1]}


def bench_big(bin_dir, work):
    """The 100,000-row request of each shape beside sqlite3 -json."""
    first = gbk_file(work / "first.xml", f'<q queryName="{INSTANT_QUERY}" queryCondition="select 1 as n"/>')
    run_measured(bin_dir, [str(bin_dir / "brixa-host"), "call", "--raw", "--dir", str(work), f"@{first}"],
                 work / "first-reply.xml", plugin_env(work))  # the first request rewrites the password
    shapes = [bench_big_shape(bin_dir, work, index, name, statement)
              for index, (name, statement) in enumerate(BIG_SHAPES)]
    return {"runs": BIG_RUNS, "shapes": shapes}


def mapped_libraries(command, env):
    """The shared objects the dynamic loader initialises in one run of a command (LD_DEBUG=files)."""
    traced = subprocess.run(command, env=dict(env or os.environ, LD_DEBUG="files"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, check=True)
    return sorted({line.split("init: ")[1].rsplit("/", 1)[-1] for line in traced.stderr.decode("utf-8", "replace").splitlines()
                   if "calling init: " in line})


def bench_start(bin_dir, work):
    """A one-row request through brixa-host call beside sqlite3 of the same statement: mostly process start."""
    env = plugin_env(work)
    request = gbk_file(work / "start.xml", f'<q queryName="{INSTANT_QUERY}" queryCondition="{START_STATEMENT}"/>')
    commands = {"call": ([str(bin_dir / "brixa-host"), "call", "--raw", "--dir", str(work), f"@{request}"], env),
                "sqlite3": (["sqlite3", str(work / "demo.db"), START_STATEMENT], None)}
    runs = {key: [] for key in commands}
    for _ in range(START_RUNS):
        for key, (command, command_env) in commands.items():
            runs[key].append(run_measured(bin_dir, command, work / f"start-{key}.out", command_env)[0])
    return {"runs": START_RUNS, "statement": START_STATEMENT,
            **{f"{key}_s": min(values) for key, values in runs.items()},
            **{f"{key}_libraries": mapped_libraries(command, command_env)
               for key, (command, command_env) in commands.items()}}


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


def small_request(work):
    """The one-row template request in work/small.xml; its two statements, as the plug-in sends them."""
    gbk_file(work / "small.xml", f'<q queryName="{TEMPLATE_QUERY}" combiId="{TEMPLATE_COMBI}" queryCondition=""/>')
    return small_statements(work)


def bench_small(bin_dir, work):
    """The one-row template request, 1 and 8 threads, beside the direct two-statement loop."""
    statements = small_request(work)
    results = {}
    for threads in (1, 8):
        runs = [bench_small_once(bin_dir, work, threads, statements) for _ in range(SMALL_RUNS)]
        host = max((h for h, _ in runs), key=lambda h: h["requests_per_second"])
        direct = max((d for _, d in runs), key=lambda d: d["requests_per_second"])
        results[str(threads)] = {"plugin": host, "direct": direct}
    return {"requests": SMALL_REQUESTS, "runs": SMALL_RUNS, "by_threads": results}


def start_serve(bin_dir, work, *options):
    """brixa-host serve on a free loopback port (tests/support/serve_process.py), the instant query on for the
    statements of the formats step."""
    return ServeProcess(bin_dir / "brixa-host", work, "--threads", SERVE_SLOTS, "--connections", 512, "--instant-query",
                        "--access-log", work / "access.log", *options,
                        log_path=work / ("serve-tls.log" if "--tls-cert" in options else "serve.log"),
                        env=plugin_env(work))


def cpu_seconds(pid):
    """User and system time of a process so far (/proc/PID/stat)."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def syscalls_per_request(serve, address, script, scheme):
    """strace -f -c over a bounded wrk run: system calls per request, in all and by name."""
    counts = serve.log_path + ".strace"
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", counts, "-p", str(serve.pid)], stderr=subprocess.DEVNULL)
    time.sleep(1)  # strace attaches to every thread
    requests = wrk.run(address, script, SERVE_CONNECTIONS, 3, scheme)["requests"]
    tracer.send_signal(signal.SIGINT)
    tracer.wait(60)
    by_name = {}
    for line in Path(counts).read_text().splitlines():
        found = re.match(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", line)
        if found and found.group(2) != "total":
            by_name[found.group(2)] = int(found.group(1)) / requests
    return sum(by_name.values()), dict(sorted(by_name.items(), key=lambda item: -item[1])[:8])


def throwaway_certificate(work):
    certificate, key = work / "serve-cert.pem", work / "serve-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1"], check=True,
                   capture_output=True)
    return certificate, key


def in_process_once(bin_dir, work):
    return run_json([str(bin_dir / "brixa-host"), "bench", "--raw", "--dir", str(work), "--threads",
                     str(SERVE_IN_PROCESS_THREADS), "--requests", str(SMALL_REQUESTS), "--json",
                     f"@{work / 'small.xml'}"], plugin_env(work))


def best(runs):
    return max(runs, key=lambda run: run["requests_per_second"])


def bench_serve(bin_dir, work):
    """The small request over HTTP and HTTPS with keep-alive: wrk against serve at 64 and 256 connections,
    taking turns with brixa-host bench in process (the machine may be shared); system calls and CPU per
    request; resident memory before and after a million requests."""
    gbk_file(work / "small.xml", f'<q queryName="{TEMPLATE_QUERY}" combiId="{TEMPLATE_COMBI}" queryCondition=""/>')
    script = wrk.post_script(work / "serve.lua", (work / "small.xml").read_bytes(), "application/xml; charset=GBK")
    figures = {"runs": SERVE_RUNS, "seconds": SERVE_SECONDS, "slots": SERVE_SLOTS,
               "in_process_threads": SERVE_IN_PROCESS_THREADS}
    certificate, key = throwaway_certificate(work)
    with start_serve(bin_dir, work) as plain, \
            start_serve(bin_dir, work, "--tls-cert", certificate, "--tls-key", key) as tls:
        servers = {"http": (plain.address, "http"), "tls": (tls.address, "https")}
        for address, scheme in servers.values():
            wrk.run(address, script, SERVE_CONNECTIONS, SERVE_SECONDS, scheme)  # warm-up: the first requests connect
        runs = {"in_process": []}
        for _ in range(SERVE_RUNS):
            runs["in_process"].append(in_process_once(bin_dir, work))
            for name, (address, scheme) in servers.items():
                for connections in SERVE_LOADS:
                    runs.setdefault(f"{name} {connections}", []).append(
                        wrk.run(address, script, connections, SERVE_SECONDS, scheme))
        figures["in_process"] = best(runs.pop("in_process"))
        for name, server_runs in runs.items():
            server, connections = name.split()
            figures.setdefault(server, {})[connections] = best(server_runs)
        tls.stop()
        cpu = cpu_seconds(plain.pid)
        requests = wrk.run(plain.address, script, SERVE_CONNECTIONS, SERVE_SECONDS)["requests"]
        figures["cpu_us_per_request"] = (cpu_seconds(plain.pid) - cpu) / requests * 1e6
        figures["syscalls_per_request"], figures["syscalls_by_name"] = syscalls_per_request(plain, plain.address,
                                                                                            script, "http")
        rss_before, served = resident(plain.pid, "VmRSS"), 0
        while served < SERVE_MEMORY_REQUESTS:
            served += wrk.run(plain.address, script, SERVE_CONNECTIONS, 10)["requests"]
        figures["memory"] = {"requests": served, "rss_before_bytes": rss_before,
                             "rss_after_bytes": resident(plain.pid, "VmRSS")}
        plain.stop()
    return figures


def resident(pid, field):
    """VmRSS (now) or VmHWM (the peak since the last reset_peak) of a process, in bytes."""
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(rf"^{field}:\s+(\d+) kB$", status, re.M).group(1)) * 1024


def reset_peak(pid):
    """Sets the peak back to the present resident memory, which it returns."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")
    return resident(pid, "VmRSS")


def curl_seconds(address, request, format, runs, out):
    """Each run's total time of the big request through serve as FORMAT, all over one kept-alive
    connection; the first reply kept in OUT, the others sent to /dev/null."""
    outputs = ["-o", str(out)] + ["-o", "/dev/null"] * (runs - 1)
    done = subprocess.run(["curl", "-sS", "--fail-with-body", "-w", "%{time_total}\n", "-H",
                           "Content-Type: application/xml; charset=GBK", "--data-binary", f"@{request}",
                           *outputs, *[f"http://{address}/query?format={format}"] * runs],
                          capture_output=True, text=True, check=True)
    return [float(line) for line in done.stdout.split()]


def check_rows(format, path):
    if format == "json":
        rows = len(json.loads(path.read_bytes())["rows"])
    else:
        rows = path.read_bytes().count(b"\r\n") - 1
    if rows != BIG_ROWS:
        raise RuntimeError(f"serve's {format} reply holds {rows} rows, not {BIG_ROWS}: see {path}")


def bench_formats(bin_dir, work):
    """The 100,000-row trades statement through serve as JSON and as CSV (curl, one kept-alive
    connection) beside sqlite3 -json and -csv of the same statement, with serve's peak memory during
    each format's runs."""
    statement = BIG_SHAPES[0][1]
    request = gbk_file(work / "formats.xml", f'<q queryName="{INSTANT_QUERY}" queryCondition="{statement}"/>')
    figures = {"rows": BIG_ROWS, "runs": BIG_RUNS, "statement": statement}
    with start_serve(bin_dir, work) as serve:
        # The first request connects; the XML runs give the plug-in's own part of the time.
        figures["xml_s"] = min(curl_seconds(serve.address, request, "xml", BIG_RUNS, work / "formats-reply.xml"))
        for format in ("json", "csv"):
            out = work / f"formats.{format}"
            sqlite3 = [run_measured(bin_dir, ["sqlite3", f"-{format}", str(work / "demo.db"), statement],
                                    work / f"formats-sqlite3.{format}")[0] for _ in range(BIG_RUNS)]
            before = reset_peak(serve.pid)
            served = curl_seconds(serve.address, request, format, BIG_RUNS, out)
            check_rows(format, out)
            figures[format] = {"serve_s": min(served), "sqlite3_s": min(sqlite3), "bytes": out.stat().st_size,
                               "serve_rss_before_bytes": before, "serve_peak_bytes": resident(serve.pid, "VmHWM")}
        serve.stop()
    return figures


# The sizes of the formats written straight from the GBK reply, and the
# statement of each: the bench's trades, ten times over for a million rows.
STREAMED_SIZES = (100_000, 1_000_000)


def trades_statement(rows):
    if rows == BIG_ROWS:
        return BIG_SHAPES[0][1]
    copies = rows // BIG_ROWS
    return (f"with recursive k(i) as (select 1 union all select i + 1 from k where i < {copies}) "
            "select b.* from tbench b, k")


def bench_call_formats(bin_dir, work):
    """`brixa-host call --format json|csv` beside `sqlite3 -json|-csv` of the same statement at 100,000 and
    1,000,000 rows, whole processes taking turns (time and peak memory), and the size of the plug-in's raw
    reply; then serve's added peak memory for one request of each format at a million rows against that
    reply (/proc's VmHWM after a reset, less VmRSS before)."""
    env = plugin_env(work)
    sizes = []
    for rows in STREAMED_SIZES:
        statement = trades_statement(rows)
        raw_request, request = instant_requests(work, f"streamed{rows}", statement)
        call = [str(bin_dir / "brixa-host"), "call", "--dir", str(work)]
        run_measured(bin_dir, call + ["--raw", f"@{raw_request}"], work / "streamed-reply.xml", env)
        figure = {"rows": rows, "statement": statement, "reply_bytes": (work / "streamed-reply.xml").stat().st_size}
        for format in ("json", "csv"):
            runs = taking_turns(bin_dir, {
                "call": (call + ["--format", format, f"@{request}"], work / f"streamed-call.{format}", env),
                "sqlite3": (["sqlite3", f"-{format}", str(work / "demo.db"), statement],
                            work / f"streamed-sqlite3.{format}", None)})
            check_streamed_rows(format, work / f"streamed-call.{format}", rows)
            figure[format] = {**{f"{key}_s": min(t for t, _ in values) for key, values in runs.items()},
                              **{f"{key}_peak_bytes": max(m for _, m in values) for key, values in runs.items()},
                              "bytes": (work / f"streamed-call.{format}").stat().st_size}
        sizes.append(figure)
    return {"runs": BIG_RUNS, "sizes": sizes, "serve": serve_streamed_peaks(bin_dir, work, sizes[-1])}


def check_streamed_rows(format, path, rows):
    found = len(json.loads(path.read_bytes())["rows"]) if format == "json" else path.read_bytes().count(b"\r\n") - 1
    if found != rows:
        raise RuntimeError(f"the {format} text holds {found} rows, not {rows}: see {path}")


def serve_streamed_peaks(bin_dir, work, figure):
    request = work / f"streamed{figure['rows']}.xml"
    peaks = {}
    with start_serve(bin_dir, work) as serve:
        curl_seconds(serve.address, request, "xml", 1, work / "streamed-serve.xml")  # connects
        # XML, the reply as it is in one body, for the plug-in's own part of the peak.
        for format in ("xml", "json", "csv"):
            before = reset_peak(serve.pid)
            seconds = curl_seconds(serve.address, request, format, 1, work / f"streamed-serve.{format}")[0]
            if format != "xml":
                check_streamed_rows(format, work / f"streamed-serve.{format}", figure["rows"])
            peaks[format] = {"serve_s": seconds, "rss_before_bytes": before,
                             "peak_bytes": resident(serve.pid, "VmHWM")}
        peaks["stalled_json_held_bytes"] = held_for_a_stalled_client(serve, request)
        serve.stop()
    return peaks


def bench_call_formats_postgres(bin_dir, work):
    """`brixa-host call --format csv` beside `psql --csv` of the same 100,000-row statement on a throwaway
    loopback PostgreSQL, whole processes taking turns."""
    shutil.rmtree(work / "pg", ignore_errors=True)
    settings = pool_bench.pg_server(work, "start")
    try:
        config = pool_bench.pg_config(bin_dir, settings)
        pool_bench.psql(settings, "drop table if exists tpgtrades; create table tpgtrades as select i as l_trade_no, "
                                  "20240101 + i % 28 as l_date, 1001 + i % 7 as l_operator_no, "
                                  "lpad((600000 + i % 1000)::text, 6, '0') as vc_stock_code, 'name ' || i % 50 "
                                  "as vc_stock_name, 100 * (1 + i % 500) as l_deal_amount, "
                                  f"round(3.5 + (i % 1000) / 7.0, 3) as en_deal_price from generate_series(1, {BIG_ROWS}) i")
        folder = pool_bench.host_folder(work, "pgformats", 1, config)
        statement = "select * from tpgtrades order by l_trade_no"
        _, request = instant_requests(folder, "pgformats", statement)
        psql_env = dict(os.environ, PGPASSWORD=settings["BRIXA_PG_PASSWORD"], PGCLIENTENCODING="UTF8")
        runs = taking_turns(bin_dir, {
            "call": ([str(bin_dir / "brixa-host"), "call", "--dir", str(folder), "--format", "csv", f"@{request}"],
                     work / "pgformats-call.csv", plugin_env(folder)),
            "psql": (["/usr/lib/postgresql/15/bin/psql", settings["BRIXA_PG_URI"], "-U", settings["BRIXA_PG_USER"],
                      "--csv", "-c", statement], work / "pgformats-psql.csv", psql_env)})
        check_streamed_rows("csv", work / "pgformats-call.csv", BIG_ROWS)
        return {"rows": BIG_ROWS, "statement": statement, "runs": BIG_RUNS,
                **{f"{key}_s": min(t for t, _ in values) for key, values in runs.items()}}
    finally:
        pool_bench.pg_server(work, "stop")


# How long the client that stops reading waits, within serve's write timeout.
STALL_S = 2


def held_for_a_stalled_client(serve, request):
    """serve's resident memory above its level before while a client that asked for the million-row JSON
    has read the reply's head alone and then stopped reading for STALL_S: the reply and one piece, and
    what the sockets' buffers took."""
    body = request.read_bytes()
    before = resident(serve.pid, "VmRSS")
    with socket.create_connection(("127.0.0.1", serve.port), timeout=60) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        sock.sendall(b"POST /query?format=json HTTP/1.1\r\nHost: bench\r\nContent-Type: application/xml; "
                     b"charset=GBK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
        head = b""
        while b"\r\n\r\n" not in head:
            more = sock.recv(4096)
            if not more:
                raise RuntimeError("serve closed the connection before the reply's head")
            head += more
        time.sleep(STALL_S)
        return resident(serve.pid, "VmRSS") - before


def odbc_runs(launch, exe, env, connection, statement):
    """The 100,000-row statement through the ODBC backend (fetchSql over the SQLite3 driver) beside a bare
    ODBC fetch loop over the same driver and file, both fetching on a thread of their own after one run
    not counted: rows per second of the best of BIG_RUNS runs each, alternating."""
    backend = launch + [exe("brixa_fetch_loop"), "--db", f"odbc:{connection}", "--requests", "1", "--warmup", "1",
                        statement]
    bare = launch + [exe("brixa_odbc_fetch_loop"), "--connection", connection, "--runs", "1", "--warmup", "1",
                     statement]
    runs = {"backend": [], "bare": []}
    for _ in range(BIG_RUNS):
        runs["backend"].append(run_json(backend, env)["elapsed_s"])
        runs["bare"].append(run_json(bare, env)["elapsed_s"])
    backend_rows, bare_rows = (BIG_ROWS / min(runs[name]) for name in ("backend", "bare"))
    return {"rows": BIG_ROWS, "runs": BIG_RUNS, "backend_rows_per_second": backend_rows,
            "bare_rows_per_second": bare_rows, "ratio": backend_rows / bare_rows}


ROWS_COUNTS = (1_000, 10_000, 100_000, 1_000_000)
ROWS_RUNS = 3
ROWS_PER_RUN = 2_000_000
TRADE_COLUMNS = ("l_date, l_schema_id, l_operator_no, l_basecombi_id, vc_stock_code, vc_stock_name, c_direction, "
                 "l_deal_amount, en_deal_price")


def bench_rows(bin_dir, work):
    """Time per row of the trades in process at 1k to 1M rows (`brixa-host bench` of the instant query beside
    brixa_fetch_loop of its statement), and the 1M-row raw reply as a whole process beside `sqlite3 -json`."""
    copies = ";".join(f"insert into tbig select l_trade_no + {k * BIG_ROWS}, {TRADE_COLUMNS} from tbench"
                      for k in range(ROWS_COUNTS[-1] // BIG_ROWS))
    subprocess.run(["sqlite3", str(work / "demo.db"), f"create table tbig as select * from tbench where 0;{copies}"],
                   check=True)
    env = plugin_env(work)
    by_rows = {}
    for rows in ROWS_COUNTS:
        statement = f"select * from tbig limit {rows}"
        request = gbk_file(work / f"rows{rows}.xml", f'<q queryName="{INSTANT_QUERY}" queryCondition="{statement}"/>')
        sql = gbk_file(work / f"rows{rows}.sql", statement)
        requests = max(3, min(2000, ROWS_PER_RUN // rows))
        plugin, direct = [], []
        for _ in range(ROWS_RUNS):
            plugin.append(run_json([str(bin_dir / "brixa-host"), "bench", "--raw", "--dir", str(work), "--threads",
                                    "1", "--requests", str(requests), "--json", f"@{request}"], env))
            direct.append(run_json([str(bin_dir / "brixa_fetch_loop"), "--db", f"sqlite:{work / 'demo.db'}",
                                    "--requests", str(requests), str(sql)]))
        by_rows[str(rows)] = {"requests": requests,
                              "plugin_us_per_row": 1e6 / (max(r["requests_per_second"] for r in plugin) * rows),
                              "direct_us_per_row": 1e6 / (max(r["requests_per_second"] for r in direct) * rows)}
    rows = ROWS_COUNTS[-1]
    commands = {"raw": ([str(bin_dir / "brixa-host"), "call", "--raw", "--dir", str(work), f"@{work / f'rows{rows}.xml'}"],
                        env),
                "sqlite3": (["sqlite3", "-json", str(work / "demo.db"), f"select * from tbig limit {rows}"], None)}
    runs = {key: [] for key in commands}
    for _ in range(ROWS_RUNS):
        for key, (command, command_env) in commands.items():
            runs[key].append(run_measured(bin_dir, command, work / f"rows-{key}.out", command_env))
    whole = {key: {"s": min(t for t, _ in values), "rss": max(m for _, m in values)} for key, values in runs.items()}
    return {"runs": ROWS_RUNS, "by_rows": by_rows, "whole_rows": rows, "whole": whole}


def bench_odbc(bin_dir, work):
    connection = f"DRIVER={{SQLite3}};Database={work / 'demo.db'}"
    statement = gbk_file(work / "big.sql", BIG_SHAPES[0][1])
    return odbc_runs([], lambda name: str(bin_dir / name), None, connection, str(statement))


def windows_path(path):
    """How a Windows program under Wine names a file of this machine."""
    return "Z:" + str(path).replace("/", "\\")


def bench_odbc_wine(win_bin, work):
    """The same through the Windows qrydll.dll and loop under Wine (odbc32.dll hands the calls to the
    i386 unixODBC and SQLite driver), in a Wine prefix of its own, removed at the end."""
    prefix = work / "wine"
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    subprocess.run(["wineboot", "-i"], env=env, capture_output=True, check=True)
    try:
        connection = f"DRIVER={{SQLite3}};Database={work / 'demo.db'}"
        return odbc_runs(["wine"], lambda name: windows_path(win_bin / f"{name}.exe"), env, connection,
                         windows_path(gbk_file(work / "big.sql", BIG_SHAPES[0][1])))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        shutil.rmtree(prefix, ignore_errors=True)


def callgrind_costs(command, toggle, out, env=None):
    """Instructions inside `toggle`, inside its fetchSql calls, and its malloc calls, for one run of `command`."""
    subprocess.run(["valgrind", "-q", "--tool=callgrind", f"--toggle-collect={toggle}", "--compress-strings=no",
                    "--compress-pos=no", f"--callgrind-out-file={out}"] + command,
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    total = fetch = mallocs = 0
    callee = None
    lines = out.read_text().splitlines()
    for index, line in enumerate(lines):
        if line.startswith("summary:"):
            total = int(line.split()[1])
        elif line.startswith("cfn="):
            callee = line[4:]
        elif line.startswith("fn="):
            callee = None
        elif line.startswith("calls=") and callee is not None:
            if callee == "malloc":
                mallocs += int(line.split("=")[1].split()[0])
            elif callee == "fetchSql" and toggle != "fetchSql":
                fetch += int(lines[index + 1].split()[1])
            callee = None
    return total, fetch, mallocs


def per_request(costs, requests):
    """The difference of two runs of different lengths, per request: the first request's bootstrap drops out."""
    (few, many), count = costs, requests[1] - requests[0]
    return [(b - a) / count for a, b in zip(few, many)]


def bench_instructions(bin_dir, work):
    """Instructions and malloc calls per small request: the plug-in's (inside brixa_query; its own outside
    fetchSql) beside brixa_fetch_loop's fetchSql calls of the same two statements."""
    if shutil.which("valgrind") is None:
        return None
    statements = [str(s) for s in small_request(work)]

    def plugin(n):
        return [str(bin_dir / "brixa-host"), "bench", "--raw", "--dir", str(work), "--threads", "1", "--requests",
                str(n), "--warmup", "0", "--json", f"@{work / 'small.xml'}"]

    def direct(n):
        return [str(bin_dir / "brixa_fetch_loop"), "--db", f"sqlite:{work / 'demo.db'}", "--threads", "1",
                "--requests", str(n), "--warmup", "0"] + statements

    whole, fetch, mallocs = per_request([callgrind_costs(plugin(n), "brixa_query", work / f"callgrind-{n}.out",
                                                         plugin_env(work)) for n in INSTRUCTION_REQUESTS],
                                        INSTRUCTION_REQUESTS)
    loop, _, loop_mallocs = per_request([callgrind_costs(direct(n), "fetchSql", work / f"callgrind-direct-{n}.out")
                                         for n in INSTRUCTION_REQUESTS], INSTRUCTION_REQUESTS)
    return {"requests": INSTRUCTION_REQUESTS[1] - INSTRUCTION_REQUESTS[0], "own": whole - fetch, "fetch": fetch,
            "whole": whole, "mallocs": mallocs, "direct": loop, "direct_mallocs": loop_mallocs}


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
    parser.add_argument("--report", type=Path, help="the Markdown report to write (not with --steps)")
    parser.add_argument("--win-bin", type=Path, help="the Windows build's bin folder: the ODBC figure under Wine too")
    parser.add_argument("--compare-bin", type=Path, help="an earlier release build's bin folder, for the lock step")
    parser.add_argument("--steps", help="a comma-separated list of steps to run alone; the report is not written")
    parser.add_argument("--figures", type=Path,
                        help="the kept figures (bench/figures.json): the steps run replace theirs, the report is "
                             "rendered from all of them")
    args = parser.parse_args()
    if args.report is None and not args.steps:
        parser.error("--report is needed unless --steps is given")
    if args.report is not None and args.steps and args.figures is None:
        parser.error("--report with --steps needs --figures, the figures of the other steps")
    repo = Path(__file__).resolve().parent.parent
    make_data(repo, args.work)
    figures = {"machine": machine()}
    steps = (("big", bench_big), ("start", bench_start), ("small", bench_small), ("instructions", bench_instructions), ("serve", bench_serve),
             ("odbc", bench_odbc), ("micro", bench_micro),
             ("lock", lambda bin_dir, work: pool_bench.bench_lock(
                 bin_dir, work, args.compare_bin.resolve() if args.compare_bin else None)),
             ("pool_sqlite", pool_bench.bench_pool_sqlite), ("pool_postgres", pool_bench.bench_pool_postgres),
             ("templatecache", pool_bench.bench_template_cache), ("rows", bench_rows),
             ("beside_long", pool_bench.bench_beside_long), ("serve_slots", pool_bench.bench_serve_slots),
             ("formats", bench_formats),
             ("call_formats", bench_call_formats), ("call_formats_postgres", bench_call_formats_postgres),
             ("timeout", lambda bin_dir, work: limits_bench.bench_timeout(
                 bin_dir, work, args.win_bin.resolve() if args.win_bin else None)),
             ("nodes", nodes_bench.bench_nodes), ("failover", nodes_bench.bench_failover),
             ("attacks", attack_bench.bench_attacks), ("ready_busy", ready_bench.bench_ready_busy))
    if args.win_bin:
        steps += (("odbc_wine", lambda _, work: bench_odbc_wine(args.win_bin.resolve(), work)),
                  ("budget_wine", lambda _, work: limits_bench.bench_budget_wine(args.win_bin.resolve(), work)),
                  ("fit_wine", lambda bin_dir, work: limits_bench.bench_fit_wine(bin_dir, work, args.win_bin.resolve())))
    chosen = args.steps.split(",") if args.steps else None
    measured = {}
    for name, step in steps:
        if chosen is not None and name not in chosen:
            continue
        print(f"bench: {name}...", flush=True)
        started = machine()
        figures[name] = step(args.bin.resolve(), args.work.resolve())
        measured[name] = {"date": started["date"], "load": started["load"][0], "load_at_end": os.getloadavg()[0]}
    figures["machine"]["load_at_end"] = os.getloadavg()
    figures["measured"] = measured
    (args.work / "figures.json").write_text(json.dumps(figures, indent=1))
    if args.figures is not None:
        figures = report.merge(json.loads(args.figures.read_text()) if args.figures.exists() else {}, figures)
        args.figures.write_text(json.dumps(figures, indent=1) + "\n")
    if chosen is not None and args.report is None:
        sections = [report.pool_section(figures), report.limits_section(figures), report.formats_section(figures),
                    report.call_formats_section(figures), report.nodes_section(figures), report.ready_section(figures)]
        print("\n\n".join(section for section in sections if section) or json.dumps(figures, indent=1))
        return
    notes = (repo / "bench/report_notes.md").read_text("utf-8")
    args.report.write_text(report.render(figures, notes), "utf-8")
    print(f"bench: wrote {args.report}")


if __name__ == "__main__":
    main()
