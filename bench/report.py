"""Renders the kept figures (bench/figures.json) and the findings written by
hand (bench/report_notes.md) as bench/REPORT.md, and nothing else: the report
holds no figure or finding of its own, so it cannot lag them. bench/run.py
measures and keeps the figures, step by step; a ctest test renders them again
and compares the result with bench/REPORT.md.

    bench/report.py bench/figures.json bench/report_notes.md > bench/REPORT.md

One table per group: the figure, its limit or peer beside it, and the ratio
against the target where one is set. Targets:

- the reply written from the answer in one pass at least 1.5 times the speed
  of RapidXml's parse alone, on the 200,000-row answer;
- the 100,000-row request of each data shape at most 1.0 times the time of
  `sqlite3 -json` with bytes as they are (--raw), at most 1.15 times with the
  reply converted to UTF-8, and a peak memory at most 3 times the reply's
  size;
- small requests: the plug-in's own instructions at most 20,000 a request;
  with 1 thread at most 1.15 times the time per request of the direct
  two-statement loop; with 8 threads at least 0.95 times the direct loop's
  throughput at 8 threads, a p99 latency of at most 1 ms and a longest one of
  at most 10 ms.
- the small request over HTTP (serve with keep-alive under wrk, 64 and 256
  connections) at least 0.9 times the requests per second of `brixa-host
  bench --threads 8` in process, over TLS at least 0.75 times; at most 50
  system calls a request.
- the pool: at 8 threads and one context, CPU per request at most 1.5 times
  that of one thread and fewer than 2 sched_yield calls per request; SQLite
  at 4 threads with poolsize 4 at least 3 times poolsize 1; the 2 ms
  PostgreSQL template at 8 threads with poolsize 8 at least 6 times
  poolsize 1, p99 under 10 ms; a one-row request beside a 30 s statement
  answered within 50 ms with poolsize 2.
- the 100,000-row trades statement through serve as JSON at most 1.2 times
  the time of `sqlite3 -json`, as CSV at most 1.2 times `sqlite3 -csv`, and
  serve's peak memory during it at most 3 times the JSON's size.
"""

import argparse
import difflib
import json
import sys

ROW_COUNTS = (1, 100, 10000, 200000)
MB = 1e6
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def best_runs(micro):
    """For each benchmark: its best repetition (least real time, most bytes per second)."""
    best = {}
    for run in micro["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        seconds = run["real_time"] * TIME_UNITS[run["time_unit"]]
        entry = best.setdefault(run["run_name"], {"s": seconds, "bps": 0.0, "counters": run})
        entry["s"] = min(entry["s"], seconds)
        entry["bps"] = max(entry["bps"], run.get("bytes_per_second", 0.0))
    return best


def verdict(ratio, target, at_most):
    met = ratio <= target if at_most else ratio >= target
    return f"{'≤' if at_most else '≥'} {target:g}", "met" if met else "**not met**"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def mbps(value):
    return f"{value / MB:,.0f}"


def micro_name(base, rows):
    return f"{base}/{rows}/manual_time" if base in ("BM_RapidXmlParse", "BM_ParseXmlInPlace") else f"{base}/{rows}"


def datapacket_section(best):
    names = ["BM_Memcpy", "BM_RapidXmlParse", "BM_ParseXmlInPlace", "BM_ReplyFromAnswer", "BM_Load",
             "BM_WriteDataPacket", "BM_LoadAndWrite", "BM_BuildDataPacket"]
    rows = []
    for count in ROW_COUNTS:
        speed = {name: best[micro_name(name, count)]["bps"] for name in names}
        size = best[micro_name("BM_Load", count)]["counters"]["answer_bytes"]
        rows.append([f"{count:,}", f"{size / 1024:,.0f}"] + [mbps(speed[name]) for name in names] +
                    [f"{speed['BM_ReplyFromAnswer'] / speed['BM_RapidXmlParse']:.2f}",
                     f"{speed['BM_LoadAndWrite'] / speed['BM_RapidXmlParse']:.2f}"])
    header = ["rows", "answer KiB", "memcpy", "RapidXml parse alone", "ParseXmlInPlace (pre-scan + parse)",
              "one pass (WriteReplyFromAnswer)", "Load", "WriteDataPacket", "Load + WriteDataPacket",
              "BuildDataPacket", "one pass ÷ RapidXml", "Load + Write ÷ RapidXml"]
    return ("## Reading the answer and writing the reply (MB/s of answer text)\n\n"
            "Ten columns per row, the bench's trades. The one pass writes the reply straight from the query "
            "library's answer (what BuildDataPacket does for the library's answers); Load reads the answer into a "
            "ResultSet and WriteDataPacket writes the reply from it (the path for answers of any other form); "
            "BuildDataPacket is the whole step with the status element and the (dropped) debug line. Target: the "
            "one pass at least 1.5 × RapidXml's parse alone on 200,000 rows.\n\n" + table(header, rows))


def querylib_section(best):
    rows = []
    for count in ROW_COUNTS:
        writer = best[f"BM_QuerylibAnswerWriter/{count}"]["bps"]
        copy = best[f"BM_Memcpy/{count}"]["bps"]
        rows.append([f"{count:,}", mbps(writer), mbps(copy), f"{writer / copy:.3f}"])
    return ("## The query library's answer writer (MB/s of answer text)\n\n"
            "AnswerWriter from the first value to the finished text, beside a memcpy of the same size. "
            "No target.\n\n" + table(["rows", "answer writer", "memcpy", "writer ÷ memcpy"], rows))


def small_calls_section(best):
    def us(name):
        return best[name]["s"] * 1e6

    rows = [["ReplaceNoCase, 4 KiB template", f"{us('BM_ReplaceNoCase4K'):.2f} µs",
             f"memcpy 4 KiB: {us('BM_Memcpy4K'):.3f} µs", f"{us('BM_ReplaceNoCase4K') / us('BM_Memcpy4K'):,.0f}×"],
            ["EncryptPassword", f"{us('BM_EncryptPassword'):.2f} µs",
             f"the block transform: {us('BM_BlockCipher16'):.2f} µs",
             f"{us('BM_EncryptPassword') / us('BM_BlockCipher16'):.2f}×"],
            ["DecryptPassword", f"{us('BM_DecryptPassword'):.2f} µs",
             f"the block transform: {us('BM_BlockCipher16'):.2f} µs",
             f"{us('BM_DecryptPassword') / us('BM_BlockCipher16'):.2f}×"],
            ["log call below the threshold (dropped)", f"{us('BM_LogBelowThreshold') * 1000:.0f} ns",
             f"at the threshold: {us('BM_LogAtThreshold') * 1000:.0f} ns",
             f"{us('BM_LogBelowThreshold') / us('BM_LogAtThreshold'):.3f}×"],
            ["log call at the threshold (formatted, submitted)", f"{us('BM_LogAtThreshold') * 1000:.0f} ns",
             f"snprintf of the message: {us('BM_Snprintf') * 1000:.0f} ns",
             f"{us('BM_LogAtThreshold') / us('BM_Snprintf'):.1f}×"]]
    threshold = best["BM_LogBelowThreshold"]["counters"].get("threshold", "?")
    return ("## Small calls\n\n"
            f"Each beside its limit; no targets. The log threshold of the run is {threshold:g}; the message is a "
            "statement of 230 bytes. The cipher runs on the first request only.\n\n" +
            table(["call", "time", "limit or peer", "ratio"], rows))


def big_ratios(shape):
    peak = max(shape["raw_rss"], shape["utf8_rss"])
    return shape["raw_s"] / shape["sqlite3_s"], shape["utf8_s"] / shape["sqlite3_s"], peak, peak / shape["reply_bytes"]


def big_section(big):
    parts = []
    for shape in big["shapes"]:
        raw, utf8, peak, memory = big_ratios(shape)
        rows = [["time, bytes as they are (--raw)", f"{shape['raw_s']:.3f} s", f"{shape['sqlite3_s']:.3f} s",
                 f"{raw:.2f}", *verdict(raw, 1.0, True)],
                ["time, converted to UTF-8", f"{shape['utf8_s']:.3f} s", f"{shape['sqlite3_s']:.3f} s",
                 f"{utf8:.2f}", *verdict(utf8, 1.15, True)],
                ["peak memory (the larger of both)", f"{peak / MB:.1f} MB", f"{shape['sqlite3_rss'] / MB:.1f} MB",
                 f"{memory:.2f} × the reply", *verdict(memory, 3, True)]]
        parts.append(f"### {shape['name'].capitalize()}: `{shape['statement']}`\n\n"
                     f"Reply of {shape['reply_bytes'] / MB:.1f} MB; {shape['json_bytes'] / MB:.1f} MB of JSON.\n\n" +
                     table(["", "plug-in path", "sqlite3 -json", "ratio", "target", ""], rows))
    return ("## One request of 100,000 rows\n\n"
            "`brixa-host call` (process start, plug-in, bootstrap, query library, reply) beside `sqlite3 -json` of "
            f"the same statement on the same database. Whole processes, each started by `brixa_peak_memory`, "
            f"which reports its time and its peak memory (the maximum resident set size from wait4); the three "
            f"commands take turns, best time of {big['runs']} runs each, the largest peak of them.\n\n" +
            "\n\n".join(parts))


def small_rows(small):
    one = small["by_threads"]["1"]["plugin"]["requests_per_second"]
    rows = []
    for threads, runs in small["by_threads"].items():
        host, direct = runs["plugin"], runs["direct"]
        per_request = direct["requests_per_second"] / host["requests_per_second"]
        rows.append([threads, f"{host['requests_per_second']:,.0f}", f"{host['latency_ms']['p50']:.3f}",
                     f"{host['latency_ms']['p99']:.3f}", f"{host['latency_ms']['max']:.3f}",
                     f"{direct['requests_per_second']:,.0f}", f"{per_request:.2f}",
                     f"{host['requests_per_second'] / one:.2f}"])
    return rows


def small_section(small, instructions):
    header = ["threads", "plug-in requests/s", "p50 ms", "p99 ms", "max ms", "direct loop requests/s",
              "plug-in time ÷ direct", "plug-in requests/s ÷ with 1 thread"]
    counted = ""
    if instructions is not None:
        counted = (f"\n\nThe plug-in's own instructions per request: {instructions['own']:,.0f} (inside "
                   f"brixa_query, outside its fetchSql calls; the two statements take {instructions['fetch']:,.0f}). "
                   f"Counted by callgrind over {instructions['requests']:,} requests: the difference of two runs of "
                   "different lengths, so that the first request's bootstrap drops out.")
        if "direct" in instructions:
            counted += (f" The whole request: {instructions['whole']:,.0f} instructions and "
                        f"{instructions['mallocs']:.0f} malloc calls (plug-in, query library and SQLite); the direct "
                        f"loop's two fetchSql calls: {instructions['direct']:,.0f} instructions and "
                        f"{instructions['direct_mallocs']:.0f} malloc calls; the request "
                        f"{instructions['whole'] / instructions['direct']:.2f}× the direct loop.")
    return ("## Small requests\n\n"
            f"A one-row template query (the template lookup, then the query) through `brixa-host bench`, beside "
            f"`brixa_fetch_loop`, which calls fetchSql for the same two statements over one connection context "
            f"with as many threads. {small['requests']:,} requests, best of {small['runs']} runs (the best run by "
            "throughput; its latencies are those of that run)." + counted + "\n\n" + table(header, small_rows(small)))


def serve_ratio(figures, scheme="http", connections=64):
    serve = figures["serve"]
    over = serve[scheme][str(connections)]["requests_per_second"]
    in_process = serve["in_process"]["requests_per_second"]
    return over, in_process, over / in_process


def serve_section(figures):
    serve = figures["serve"]
    rows = []
    for scheme, target in (("http", 0.9), ("tls", 0.75)):
        for connections in sorted(serve[scheme], key=int):
            run = serve[scheme][connections]
            over, in_process, ratio = serve_ratio(figures, scheme, connections)
            rows.append([scheme.upper() if scheme == "tls" else "HTTP", connections, f"{over:,.0f}",
                         f"{run['p50_ms']:.2f}", f"{run['p99_ms']:.2f}", f"{ratio:.2f}", *verdict(ratio, target, False)])
    memory = serve["memory"]
    syscalls = ", ".join(f"{name} {count:.1f}" for name, count in serve["syscalls_by_name"].items())
    return ("## Small requests over HTTP\n\n"
            f"The same one-row template query through `brixa-host serve --threads {serve['slots']}` (two query "
            "slots, the default two event loops, access log to a file) under wrk with 4 client threads and 64 or "
            f"256 kept-alive connections, over HTTP and over TLS, {serve['seconds']} s a run, best of "
            f"{serve['runs']} runs taking turns with `brixa-host bench --threads {serve['in_process_threads']}` in "
            f"process ({serve['in_process']['requests_per_second']:,.0f} requests/s, the best of its runs).\n\n" +
            table(["", "connections", "requests/s", "p50 ms", "p99 ms", "÷ in process", "target", ""], rows) +
            f"\n\nPer request over HTTP at 64 connections: {serve['cpu_us_per_request']:.0f} µs of serve's CPU, "
            f"{serve['syscalls_per_request']:.1f} system calls (strace -f -c over a 3 s run; target at most 50), "
            f"the most frequent {syscalls}. Resident memory {memory['rss_before_bytes'] / MB:.1f} MB before and "
            f"{memory['rss_after_bytes'] / MB:.1f} MB after {memory['requests']:,} more requests.")


def lock_rows(build, by_threads):
    one = by_threads["1"]
    return [[build, threads, f"{run['requests_per_second']:,.0f}",
             f"{run['requests_per_second'] / one['requests_per_second']:.2f}", f"{run['cpu_us_per_request']:.1f}",
             f"{run['cpu_us_per_request'] / one['cpu_us_per_request']:.2f}", per_request(run, "futex_per_request"),
             per_request(run, "switches_per_request"), f"{run['yields_per_request']:.2f}",
             f"{run['latency_ms']['p50']:.3f}", f"{run['latency_ms']['p99']:.3f}", f"{run['latency_ms']['max']:.3f}"]
            for threads, run in by_threads.items()]


def per_request(run, key):
    """A count per request that older figures lack."""
    return f"{run[key]:.2f}" if key in run else "–"


def lock_verdicts(by_threads):
    """The targets of the default pool against one thread: throughput, CPU, and the waits at 8 threads."""
    one = by_threads["1"]
    verdicts = []
    for threads in (t for t in ("2", "8", "16") if t in by_threads):
        run = by_threads[threads]
        speed = run["requests_per_second"] / one["requests_per_second"]
        cpu = run["cpu_us_per_request"] / one["cpu_us_per_request"]
        verdicts.append(f"{threads} threads {speed:.2f}× one thread's throughput "
                        f"({'met' if speed >= 0.9 else '**not met**'}: ≥ 0.9) and {cpu:.2f}× its CPU per request "
                        f"({'met' if cpu <= 1.3 else '**not met**'}: ≤ 1.3)")
    eight = by_threads["8"]["latency_ms"]
    verdicts.append(f"at 8 threads p99 {eight['p99']:.3f} ms ({'met' if eight['p99'] <= 1 else '**not met**'}: ≤ 1) "
                    f"and longest {eight['max']:.3f} ms ({'met' if eight['max'] <= 10 else '**not met**'}: ≤ 10)")
    return "; ".join(verdicts)


def pool_pair_row(what, pair, target):
    ratio = pair["pool"]["requests_per_second"] / pair["one"]["requests_per_second"]
    return [what, f"{pair['pool']['requests_per_second']:,.0f}", f"{pair['pool']['latency_ms']['p99']:.3f}",
            f"{pair['one']['requests_per_second']:,.0f}", f"{pair['one']['latency_ms']['p99']:.3f}", f"{ratio:.2f}",
            *verdict(ratio, target, False)]


def rows_section(figures):
    """Time per row from 1k to 1M rows and the 1M-row raw reply beside sqlite3 -json; empty when not measured."""
    rows = figures.get("rows")
    if not rows:
        return ""
    ten_k = rows["by_rows"]["10000"]
    table_rows = [[f"{int(count):,}", f"{figure['requests']:,}", f"{figure['plugin_us_per_row']:.3f}",
                   f"{figure['direct_us_per_row']:.3f}", f"{figure['plugin_us_per_row'] / figure['direct_us_per_row']:.2f}",
                   f"{figure['plugin_us_per_row'] / ten_k['plugin_us_per_row']:.2f}",
                   f"{figure['direct_us_per_row'] / ten_k['direct_us_per_row']:.2f}"]
                  for count, figure in rows["by_rows"].items()]
    whole = rows["whole"]
    ratio = whole["raw"]["s"] / whole["sqlite3"]["s"]
    million = rows["by_rows"][str(rows["whole_rows"])]["plugin_us_per_row"] / ten_k["plugin_us_per_row"]
    return ("## Rows\n\n"
            f"The trades (ten columns, one REAL) as `select * from tbig limit N`: in process, `brixa-host bench` of the "
            f"instant query beside `brixa_fetch_loop` of its statement, best of {rows['runs']} runs taking turns. "
            f"At 1M rows a row costs {million:.2f}× what it costs at 10k ({verdict(million, 1.2, True)[1]}: ≤ 1.2×). "
            f"The {rows['whole_rows']:,}-row raw reply as a whole process (`brixa-host call --raw`): "
            f"{whole['raw']['s']:.2f} s, peak {whole['raw']['rss'] / 2**20:,.0f} MiB, beside `sqlite3 -json` "
            f"{whole['sqlite3']['s']:.2f} s: {ratio:.2f}× ({verdict(ratio, 0.6, True)[1]}: ≤ 0.6×).\n\n" +
            table(["rows", "requests a run", "plug-in µs/row", "direct loop µs/row", "plug-in ÷ direct",
                   "plug-in ÷ its 10k", "direct ÷ its 10k"], table_rows))


def template_cache_row(what, pair):
    none, cache = pair["none"], pair["cache"]
    return [what, f"{none['requests_per_second']:,.0f}", f"{none['latency_ms']['p99']:.3f}",
            f"{cache['requests_per_second']:,.0f}", f"{cache['latency_ms']['p99']:.3f}",
            f"{cache['requests_per_second'] / none['requests_per_second']:.2f}"]


def pool_section(figures):
    """The waiting for a context, the pool and a short request beside a long one; empty when not measured."""
    parts = []
    lock = figures.get("lock")
    if lock:
        rows = lock_rows("this build", lock["now"]) + (lock_rows("compared build", lock["compared"])
                                                       if "compared" in lock else [])
        yields = max(run["yields_per_request"] for run in lock["now"].values())
        parts.append("### Waiting for the context\n\n"
                     f"`brixa-host bench` of the one-row template request, {lock['requests']:,} requests, the default "
                     f"pool of one context, under `perf stat` (task-clock, futex and sched_yield calls, context "
                     f"switches), best of {lock['runs']} runs. {lock_verdicts(lock['now'])}; "
                     f"{'no' if yields == 0 else f'{yields:.2f}'} sched_yield a request "
                     f"({'met' if yields == 0 else '**not met**'}: none).\n\n" +
                     table(["build", "threads", "requests/s", "× 1 thread", "CPU µs/request", "× 1 thread",
                            "futex/request", "switches/request", "sched_yield/request", "p50 ms", "p99 ms",
                            "longest ms"], rows))
    pairs = [("SQLite, one-row template, 4 threads, poolsize 4 ÷ 1", figures.get("pool_sqlite"), 3),
             ("PostgreSQL, 2 ms template, 8 threads, poolsize 8 ÷ 1", figures.get("pool_postgres"), 6)]
    rows = [pool_pair_row(what, pair, target) for what, pair, target in pairs if pair]
    if rows:
        parts.append("### The pool\n\nIn process (`brixa-host bench`), runs of both pool sizes taking turns, best "
                     "of each.\n\n" + table(["what", "pool req/s", "pool p99 ms", "one context req/s",
                                               "one context p99 ms", "ratio", "target", ""], rows))
    cache = figures.get("templatecache")
    if cache:
        rows = [template_cache_row(what, cache[key]) for what, key in
                (("SQLite, one-row template, 1 thread", "sqlite"),
                 ("PostgreSQL, 2 ms template, 8 threads, poolsize 8", "postgres"))]
        parts.append("### Template cache\n\nIn process (`brixa-host bench`), the db key `templatecache` 0 (each "
                     "request looks its template up) beside 5 (a template kept for 5 seconds), runs taking turns, "
                     f"best of each; the PostgreSQL template is `{cache['statement']}`.\n\n" +
                     table(["what", "templatecache 0 req/s", "p99 ms", "templatecache 5 req/s", "p99 ms", "5 ÷ 0"],
                           rows))
    beside = figures.get("beside_long")
    if beside:
        rows = [[run["poolsize"], f"{run['long_s']:.1f} s", f"{run['short_ms']:.1f} ms"]
                for run in (beside["pool"], beside["one"])]
        met = beside["pool"]["short_ms"] <= 50
        parts.append("### Beside a long statement\n\nThrough `brixa-host serve`: a one-row request 0.5 s after a "
                     "recursive SQLite count that no limit stops. With poolsize 2 it is answered in "
                     f"{beside['pool']['short_ms']:.1f} ms ({'met' if met else '**not met**'}: ≤ 50 ms).\n\n" +
                     table(["poolsize", "long statement", "one-row request"], rows))
    return "## Connection contexts\n\n" + "\n\n".join(parts) if parts else ""
def format_ratios(figures, format):
    figure = figures["formats"][format]
    added = figure["serve_peak_bytes"] - figure["serve_rss_before_bytes"]
    return figure, figure["serve_s"] / figure["sqlite3_s"], added, added / figures["formats"]["json"]["bytes"]


def formats_rows(figures):
    rows = []
    for format in ("json", "csv"):
        figure, ratio, added, memory = format_ratios(figures, format)
        rows += [[f"100,000 rows through serve as {format.upper()}", f"{figure['serve_s']:.3f} s",
                  f"sqlite3 -{format} {figure['sqlite3_s']:.3f} s", f"{ratio:.2f}", *verdict(ratio, 1.2, True)],
                 [f"serve's added peak memory, {format.upper()}", f"{added / MB:.1f} MB",
                  f"JSON {figures['formats']['json']['bytes'] / MB:.1f} MB", f"{memory:.2f}", *verdict(memory, 3, True)]]
    return rows


def formats_section(figures):
    """The reply formats through serve; empty when not measured."""
    formats = figures.get("formats")
    if formats is None:
        return ""
    return ("## Reply formats through serve\n\n"
            f"`{formats['statement']}` ({formats['rows']:,} rows) as the instant query through `brixa-host serve`, "
            f"curl sending {formats['runs']} requests over one kept-alive connection to `/query?format=FORMAT` "
            f"(the replies to /dev/null), best time; the same statement as XML takes {formats['xml_s']:.3f} s, the "
            "plug-in's own part. Beside it `sqlite3 -json` and `sqlite3 -csv` of the statement, whole processes, best "
            "of as many runs. serve's added peak memory is its peak resident memory during a format's runs less "
            "its resident memory before them (/proc's VmHWM after a reset, and VmRSS).\n\n" +
            table(["", "serve", "peer", "ratio", "target", ""], formats_rows(figures)))


def call_formats_section(figures):
    """JSON and CSV written straight from the GBK reply; empty when not measured."""
    streamed = figures.get("call_formats")
    if streamed is None:
        return ""
    rows = []
    for size in streamed["sizes"]:
        for format, target in (("json", 1.0), ("csv", 1.2)):
            figure = size[format]
            ratio = figure["call_s"] / figure["sqlite3_s"]
            rows.append([f"{size['rows']:,} rows, `call --format {format}`", f"{figure['call_s']:.3f} s",
                         f"sqlite3 -{format} {figure['sqlite3_s']:.3f} s", f"{ratio:.2f}", *verdict(ratio, target, True)])
        peak = size["json"]["call_peak_bytes"] / size["reply_bytes"]
        rows.append([f"{size['rows']:,} rows, peak of `call --format json`", f"{size['json']['call_peak_bytes'] / MB:.1f} MB",
                     f"reply {size['reply_bytes'] / MB:.1f} MB", f"{peak:.2f}", *verdict(peak, 2.5, True)])
    million = streamed["sizes"][-1]
    for format in ("xml", "json", "csv"):
        figure = streamed["serve"][format]
        added = figure["peak_bytes"] - figure["rss_before_bytes"]
        ratio = added / million["reply_bytes"]
        target = verdict(ratio, 1.3, True) if format != "xml" else ("-", "-")
        rows.append([f"serve's added peak, one {million['rows']:,}-row {format.upper()} request", f"{added / MB:.1f} MB",
                     f"reply {million['reply_bytes'] / MB:.1f} MB", f"{ratio:.2f}", *target])
    postgres = figures.get("call_formats_postgres")
    if postgres:
        ratio = postgres["call_s"] / postgres["psql_s"]
        rows.append([f"{postgres['rows']:,} rows on PostgreSQL, `call --format csv`", f"{postgres['call_s']:.3f} s",
                     f"psql --csv {postgres['psql_s']:.3f} s", f"{ratio:.2f}", "-", "-"])
    held = streamed["serve"].get("stalled_json_held_bytes")
    if held is not None:
        ratio = held / million["reply_bytes"]
        rows.append([f"serve holds for a client that stopped reading ({million['rows']:,}-row JSON)",
                     f"{held / MB:.1f} MB", f"reply {million['reply_bytes'] / MB:.1f} MB", f"{ratio:.2f}",
                     "reply + one piece", "met" if held <= million["reply_bytes"] + 8 * MB else "**not met**"])
    return ("## JSON and CSV straight from the GBK reply\n\n"
            "The bench's trades (ten times over for a million rows) as the instant query through `brixa-host call "
            "--format json|csv`, whole processes beside `sqlite3 -json|-csv` of the same statement, taking turns, "
            f"best time of {streamed['runs']} runs and the largest peak resident memory; the reply is the plug-in's "
            "GBK DATAPACKET of the statement (`call --raw`). serve's added peak is one request of each format "
            "through `brixa-host serve` (JSON and CSV in chunks, curl to a file): its peak resident memory during the "
            "request less its resident memory before; XML, the reply as it is in one body, shows the plug-in's own "
            "part (its answer and reply while it writes, then the reply and the host's copy as it hands it over). "
            "Last, what serve holds for a client that read the head of a million-row JSON reply and then stopped "
            "reading for 2 s: its resident memory then, less before the request (the target: the reply and one "
            "piece, with 8 MB allowed for the sockets' buffers). On PostgreSQL (step call_formats_postgres, a "
            "throwaway loopback server): 100,000 rows of seven columns through `call --format csv` beside "
            "`psql --csv` of the same statement.\n\n" +
            table(["", "plug-in", "peer", "ratio", "target", ""], rows))


def limits_section(figures):
    """The time limit and the 32-bit build's answer budget; empty when not measured."""
    parts = []
    timeout = figures.get("timeout")
    if timeout:
        backends = {name: seconds for name, seconds in timeout.items() if name not in ("limit_s", "statement_s")}
        rows = [[name, f"{seconds:.2f} s", "met" if seconds <= 1.5 else "**not met**"] for name, seconds in backends.items()]
        parts.append(f"### The time limit\n\n`timeout` {timeout['limit_s']} in if-config.xml, a statement of about "
                     f"{timeout['statement_s']} s (SQLite's recursive count, `pg_sleep(30)` on PostgreSQL) through "
                     "`brixa-host bench`, one request after a warm-up that connects: how long its failure reply took "
                     "(target ≤ 1.5 s).\n\n" + table(["backend", "failure reply after", ""], rows))
    budget = figures.get("budget_wine")
    if budget:
        parts.append("### The 32-bit build's answer budget\n\nUnder Wine, `brixa-host.exe` (large-address-aware), "
                     "`brixa_query.dll` and `qrydll.dll` over the SQLite3 driver (StepAPI=1), the default maxbytes: "
                     f"a request of {budget['rows']:,} trades failed after {budget['latency_max_s']:.1f} s with "
                     f"“{budget['message']}”, and the one-row request after it in the same host process was "
                     f"answered ({budget['answered_after']} answered).")
    fit = figures.get("fit_wine")
    if fit:
        rows = [[f"{run['rows']:,}", f"{run['reply_bytes'] / 1e6:,.0f} MB" if not run["failure"] else "-",
                 f"{run['seconds']:.1f} s", f"{run['peak_bytes'] / 1e9:.2f} GB", run["failure"] or "answered"]
                for run in fit["runs"]]
        parts.append("### Where a reply stops fitting into the 32-bit host\n\nThe same products under Wine with "
                     "`maxbytes` 0, one `brixa-host.exe call --raw` of the bench's trades each, time and peak memory "
                     "of the whole process.\n\n" + table(["rows", "reply", "time", "peak memory", "outcome"], rows))
    return "## Time limits and answer budgets\n\n" + "\n\n".join(parts) if parts else ""


def nodes_section(figures):
    """Several nodes behind HAProxy and the failover; empty when not measured."""
    parts = []
    nodes = figures.get("nodes")
    if nodes:
        one = nodes["by_nodes"]["1"]["requests_per_second"]
        rows = [[count, f"{run['requests_per_second']:,.0f}", f"{run['requests_per_second'] / one:.2f}",
                 f"{run['p50_ms']:.1f}", f"{run['p99_ms']:.1f}", f"{run['cores']['database']:.2f}",
                 f"{run['cores']['haproxy']:.2f}", f"{run['cores']['nodes']:.2f}"]
                for count, run in nodes["by_nodes"].items()]
        parts.append(f"`{nodes['statement']}` over a table of {nodes.get('rows', 0):,} rows as a template, through "
                     "HAProxy's TLS front (examples/deploy/haproxy.cfg) over 1, 2 and 3 serve nodes over TLS, each "
                     f"`--threads {nodes['threads']}` and poolsize {nodes['poolsize']}, over the primary of two "
                     f"PostgreSQL members under Patroni; wrk with {nodes['connections']} connections for "
                     f"{nodes['seconds']} s, best of {nodes['runs']} runs. CPU in cores (CPU seconds a second of "
                     f"the run; the machine has {nodes['cpus']}): the primary's server processes, HAProxy, the nodes "
                     "together.\n\n" +
                     table(["nodes", "requests/s", "× 1 node", "p50 ms", "p99 ms", "database cores", "HAProxy cores",
                            "nodes' cores"], rows))
    failover = figures.get("failover")
    if failover:
        keys = ("promoted_s", "first_answer_s", "all_ready_s")
        rows = [[index + 1, *(f"{run[key]:.2f}" for key in keys), run.get("held", "-"), run.get("held_answered", "-"),
                 run.get("failed", "-")] for index, run in enumerate(failover["runs"])]
        median = failover["median"]
        rows.append(["median", *(f"{median[key]:.2f}" for key in keys), median.get("held", "-"),
                     median.get("held_answered", "-"), median.get("failed", "-")])
        dcs = failover.get("dcs", {})
        parts.append("### Failover\n\nThree nodes behind HAProxy under the same template from "
                     f"{failover['clients']} clients; the primary's member is lost (its Patroni and its postmaster "
                     f"SIGKILLed) and Patroni (ttl {dcs.get('ttl', '?')} s, loop_wait {dcs.get('loop_wait', '?')} s) "
                     "promotes the standby by itself. Seconds from the loss to the promotion (the standby's "
                     "`/primary` answers 200), to the first answered request, and to every node's `/ready` "
                     "answering 200; the template queries that the nodes' `--ride-through` held and of them those "
                     "answered, and the requests that failed; a deployment of its own each run.\n\n" +
                     table(["run", "promoted s", "first answer s", "all nodes ready s", "held", "held, answered",
                            "failed"], rows))
    return "## Several nodes\n\n" + "\n\n".join(parts) if parts else ""


def ready_section(figures):
    """/ready while every context is busy; empty when not measured."""
    ready = figures.get("ready_busy")
    if not ready:
        return ""
    met = ready["max_ms"] <= 100 and ready["ready"] == ready["probes"]
    rows = [[f"{ready['probes']:,}", f"{ready['ready']:,}", f"{ready['busy']:,}", f"{ready['p50_ms']:.2f} ms",
             f"{ready['p99_ms']:.2f} ms", f"{ready['max_ms']:.2f} ms", "met" if met else "**not met**"]]
    return ("## Readiness while every context is busy\n\n`brixa-host serve` with poolsize 2 and timeout 60, both "
            "contexts held by statements of about 10 s (SQLite's recursive count"
            + ("" if ready["both_busy_to_the_end"] else "; they ended before the last probe")
            + "); GET /ready one after another on connections of their own: every answer 200 and none slower than "
            "100 ms (target).\n\n"
            + table(["probes", "200", "busy", "p50", "p99", "longest", ""], rows))


def odbc_section(figures):
    runs = [("Linux", figures["odbc"])] + ([("Wine", figures["odbc_wine"])] if "odbc_wine" in figures else [])
    rows = [[where, f"{odbc['backend_rows_per_second']:,.0f}", f"{odbc['bare_rows_per_second']:,.0f}",
             f"{odbc['ratio']:.2f}", *verdict(odbc["ratio"], 0.85, False)] for where, odbc in runs]
    odbc = figures["odbc"]
    return ("## The ODBC backend\n\n"
            f"The {odbc['rows']:,}-row trades statement through the query library's ODBC backend (fetchSql over the "
            "SQLite3 ODBC driver, `brixa_fetch_loop`) beside `brixa_odbc_fetch_loop`, a bare ODBC fetch loop over "
            "the same driver and file, on Linux and (when built) under Wine through the Windows products, in rows per "
            "second of "
            f"the best of {odbc['runs']} single runs each, taking turns. Both fetch on a thread of their own after a "
            "run not counted: in a process of one thread glibc takes every lock without atomic instructions, which "
            "no host's thread gets.\n\n" +
            table(["", "backend rows/s", "bare ODBC loop rows/s", "backend ÷ bare", "target", ""], rows))


def summary_section(figures, best):
    small = figures["small"]["by_threads"]
    one_pass = best["BM_ReplyFromAnswer/200000"]["bps"] / best["BM_RapidXmlParse/200000/manual_time"]["bps"]
    rows = [["reply from the answer in one pass, 200,000 rows", f"{mbps(best['BM_ReplyFromAnswer/200000']['bps'])} MB/s",
             f"RapidXml parse alone {mbps(best['BM_RapidXmlParse/200000/manual_time']['bps'])} MB/s",
             f"{one_pass:.2f}", *verdict(one_pass, 1.5, False)]]
    for shape in figures["big"]["shapes"]:
        raw, utf8, peak, memory = big_ratios(shape)
        rows += [[f"100,000 rows ({shape['name']}), --raw", f"{shape['raw_s']:.3f} s",
                  f"sqlite3 -json {shape['sqlite3_s']:.3f} s", f"{raw:.2f}", *verdict(raw, 1.0, True)],
                 [f"100,000 rows ({shape['name']}), UTF-8", f"{shape['utf8_s']:.3f} s",
                  f"sqlite3 -json {shape['sqlite3_s']:.3f} s", f"{utf8:.2f}", *verdict(utf8, 1.15, True)],
                 [f"100,000 rows ({shape['name']}), peak memory", f"{peak / MB:.1f} MB",
                  f"reply {shape['reply_bytes'] / MB:.1f} MB", f"{memory:.2f}", *verdict(memory, 3, True)]]
    instructions = figures.get("instructions")
    if instructions is not None:
        rows.append(["small request, the plug-in's own instructions", f"{instructions['own']:,.0f}", "limit 20,000",
                     f"{instructions['own'] / 20000:.2f}", *verdict(instructions["own"] / 20000, 1.0, True)])
        if "direct" in instructions:
            ratio = instructions["whole"] / instructions["direct"]
            rows.append(["small request, instructions ÷ the direct loop's", f"{ratio:.2f}", "limit 1.25",
                         f"{ratio / 1.25:.2f}", *verdict(ratio / 1.25, 1.0, True)])
            rows.append(["small request, malloc calls", f"{instructions['mallocs']:.0f}", "limit 30",
                         f"{instructions['mallocs'] / 30:.2f}", *verdict(instructions["mallocs"] / 30, 1.0, True)])
    one, eight = small["1"], small["8"]
    per_request = one["direct"]["requests_per_second"] / one["plugin"]["requests_per_second"]
    throughput = eight["plugin"]["requests_per_second"] / eight["direct"]["requests_per_second"]
    latency = eight["plugin"]["latency_ms"]
    rows += [["small request, 1 thread", f"{one['plugin']['requests_per_second']:,.0f} req/s",
              f"direct loop {one['direct']['requests_per_second']:,.0f} req/s", f"{per_request:.2f}",
              *verdict(per_request, 1.15, True)],
             ["small request, 8 threads", f"{eight['plugin']['requests_per_second']:,.0f} req/s",
              f"direct loop, 8 threads {eight['direct']['requests_per_second']:,.0f} req/s", f"{throughput:.2f}",
              *verdict(throughput, 0.95, False)],
             ["small request, 8 threads, p99", f"{latency['p99']:.3f} ms", "limit 1 ms", f"{latency['p99']:.2f}",
              *verdict(latency["p99"], 1.0, True)],
             ["small request, 8 threads, longest", f"{latency['max']:.3f} ms", "limit 10 ms",
              f"{latency['max'] / 10:.2f}", *verdict(latency["max"] / 10, 1.0, True)]]
    for scheme, connections, target in (("http", 64, 0.9), ("http", 256, 0.9), ("tls", 64, 0.75)):
        over, in_process, ratio = serve_ratio(figures, scheme, connections)
        rows.append([f"small request over {scheme.upper()} (serve, wrk, {connections} connections)",
                     f"{over:,.0f} req/s", f"in process {in_process:,.0f} req/s", f"{ratio:.2f}",
                     *verdict(ratio, target, False)])
    calls = figures["serve"]["syscalls_per_request"]
    rows.append(["system calls per request over HTTP", f"{calls:.1f}", "limit 50", f"{calls / 50:.2f}",
                 *verdict(calls / 50, 1.0, True)])
    if figures.get("formats") is not None:
        rows += formats_rows(figures)
    return "## Targets\n\n" + table(["what", "figure", "limit or peer", "ratio", "target", ""], rows)


def merge(kept, run):
    """The kept figures with the steps of a new run in place of theirs."""
    merged = dict(kept, **{name: value for name, value in run.items() if name not in ("machine", "measured")})
    merged["machine"] = run["machine"]
    merged["measured"] = dict(kept.get("measured", {}), **run.get("measured", {}))
    return merged


def measured_line(measured):
    if not measured:
        return ""
    runs = {}
    for name, when in sorted(measured.items()):
        runs.setdefault(f"{when['date']} (load {when['load']:.1f})", []).append(name)
    steps = "; ".join(f"{run}: {', '.join(names)}" for run, names in sorted(runs.items()))
    return f" When each step was measured, with the load average at its start: {steps}."


def header_section(m, measured):
    return ("# brixa-query benchmarks\n\n"
            f"Generated by `bench/report.py` from the figures of `scripts/bench` on this machine: {m['cores']} "
            f"cores ({m['cpu']}), {m['system']}; the last run {m['date']}, load average {m['load'][0]:.2f} at its "
            f"start, {m['load_at_end'][0]:.2f} at its end (other work on the machine makes figures swing)."
            f"{measured_line(measured)} Release build (preset linux-release). "
            "The machine is shared with other work, so every figure is the best of several runs in which the "
            "plug-in path and its peer take turns; ratios compare figures of one step's run. Measure again with "
            "`scripts/bench --write-report` (every step) or `scripts/bench --only STEPS --write-report`.")


def start_section(start):
    if start is None:
        return "## Process start\n\nNot measured in this run."
    rows = [["time", f"{start['call_s'] * 1000:.1f} ms", f"{start['sqlite3_s'] * 1000:.1f} ms",
             f"{start['call_s'] / start['sqlite3_s']:.2f}"],
            ["shared objects initialised", str(len(start["call_libraries"])), str(len(start["sqlite3_libraries"])), ""]]
    return ("## Process start\n\n"
            f"A one-row request (`{start['statement']}` as the instant query) through `brixa-host call --raw` beside "
            f"`sqlite3` of the same statement, whole processes under `brixa_peak_memory`, taking turns, best of "
            f"{start['runs']} runs. The shared objects are those the dynamic loader initialises in one run "
            "(LD_DEBUG=files): brixa-host's are " + ", ".join(f"`{name}`" for name in start["call_libraries"]) +
            ".\n\n" + table(["", "brixa-host call", "sqlite3", "ratio"], rows))


def render(figures, notes):
    best = best_runs(figures["micro"])
    sections = [header_section(figures["machine"], figures.get("measured", {})), summary_section(figures, best), big_section(figures["big"]),
                start_section(figures.get("start")), small_section(figures["small"], figures.get("instructions")), rows_section(figures), serve_section(figures),
                pool_section(figures), limits_section(figures), formats_section(figures), call_formats_section(figures),
                nodes_section(figures), ready_section(figures),
                odbc_section(figures), datapacket_section(best),
                querylib_section(best),
                small_calls_section(best), notes.strip()]
    return "\n\n".join(section for section in sections if section) + "\n"


def main():
    parser = argparse.ArgumentParser(description="Renders bench/REPORT.md from the kept figures and the notes.")
    parser.add_argument("figures", help="bench/figures.json")
    parser.add_argument("notes", help="bench/report_notes.md")
    parser.add_argument("--check", metavar="REPORT",
                        help="compare with REPORT instead of printing: exit 1 with the difference when it is not "
                             "what the figures and notes render")
    args = parser.parse_args()
    with open(args.figures, encoding="utf-8") as kept, open(args.notes, encoding="utf-8") as notes:
        rendered = render(json.load(kept), notes.read())
    if args.check is None:
        sys.stdout.write(rendered)
        return
    with open(args.check, encoding="utf-8") as report:
        committed = report.read()
    if committed != rendered:
        sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), rendered.splitlines(True),
                                                   args.check, "rendered from the figures and notes"))
        sys.exit(f"{args.check} is not what bench/report.py renders: run it again (see its first lines)")
    print(f"{args.check}: rendered from {args.figures} and {args.notes}")


if __name__ == "__main__":
    main()
