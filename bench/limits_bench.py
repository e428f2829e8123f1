"""Time limits and answer budgets, for bench/run.py.

- timeout: with `timeout` 1 in if-config.xml, a statement of about 30 s (SQLite's recursive count;
  pg_sleep(30) on a throwaway loopback PostgreSQL) through `brixa-host bench`, one request after a
  warm-up that connects: how long its failure reply took, on SQLite, PostgreSQL and ODBC (the SQLite3
  driver) on Linux, and through the Windows products under Wine over the same driver.
- budget_wine: the 32-bit products under Wine (brixa-host.exe large-address-aware, brixa_query.dll,
  qrydll.dll, the SQLite3 driver with StepAPI=1) with the default maxbytes of the 32-bit build: a
  request of 6,000,000 rows of the bench's trades gets the budget's failure reply, and a one-row
  request after it in the same host process is answered (`brixa-host bench`, one thread, the two in
  turn; the failure's message read from the log).
- fit_wine: where a reply stops fitting into the 32-bit host: the same products with `maxbytes` 0,
  one `brixa-host.exe call --raw` each of 1,000,000 to 5,000,000 trades: the reply's bytes, the
  time and peak memory (brixa_peak_memory), or the failure's message.

Every run is bounded (one or two requests, a timeout) and talks to loopback addresses only.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pool_bench

TIMEOUT_S = 1
# Far beyond the limit: a run that ignored it would take about 30 s.
LONG_COUNT = 170_000_000
PG_LONG_TEMPLATE = "sleep30"
PG_LONG_STATEMENT = "select pg_sleep(30) as s"
BUDGET_COPIES = 60  # of the 100,000 trades of tbench: 6,000,000 rows
FIT_COPIES = (10, 20, 30, 40, 45, 50)
BENCH_TIMEOUT_S = 600
SHORT_REQUEST = '<q queryName="即时查询" queryCondition="select 1 as n"/>'


def long_request():
    return pool_bench.count_request(LONG_COUNT).decode("gbk")


def timed_out_once(command, folder, env):
    """`brixa-host bench` of the long request after a warm-up: the measured request's latency in seconds."""
    done = subprocess.run(command + ["bench", "--raw", "--dir", folder["host_dir"], "--threads", "1", "--warmup", "1",
                                     "--requests", "1", "--json", folder["request"]],
                          capture_output=True, check=True, env=env, timeout=BENCH_TIMEOUT_S)
    figures = json.loads(done.stdout)
    if figures["failures"] != 1:
        raise RuntimeError(f"the long statement was not cut by its time limit: {figures}")
    return figures["latency_ms"]["max"] / 1000


def linux_folder(work, name, config=None, request=None):
    folder = pool_bench.host_folder(work, name, 1, config)
    config_path = folder / "if-config.xml"
    config_path.write_bytes(pool_bench.with_budgets(config_path.read_bytes().decode("gbk"),
                                                    f"<timeout>{TIMEOUT_S}</timeout>").encode("gbk"))
    pool_bench.gbk_file(folder / "long.xml", request or long_request())
    return {"host_dir": str(folder), "request": f"@{folder / 'long.xml'}", "env": pool_bench.folder_env(folder)}


def odbc_config(database):
    config = (pool_bench.REPO / "examples/if-config.xml").read_text("gbk")
    start, end = config.index("<dbname>"), config.index("</dbname>") + len("</dbname>")
    return config[:start] + f"<dbname>odbc:DRIVER={{SQLite3}};Database={database};StepAPI=1</dbname>" + config[end:]


def postgres_timeout(bin_dir, work):
    shutil.rmtree(work / "pg", ignore_errors=True)
    settings = pool_bench.pg_server(work, "start")
    try:
        config = pool_bench.pg_config(bin_dir, settings)
        pool_bench.psql(settings, f"insert into tcl_querytemplate values ('{PG_LONG_TEMPLATE}', '{PG_LONG_STATEMENT}')")
        folder = linux_folder(work, "timeout-pg", config, f'<q queryName="{PG_LONG_TEMPLATE}" queryCondition=""/>')
        return timed_out_once([str(bin_dir / "brixa-host")], folder, folder["env"])
    finally:
        pool_bench.pg_server(work, "stop")


class WineHost:
    """The Windows products in a host folder under Wine, in a Wine prefix of its own, removed at the end."""

    def __init__(self, win_bin, work, name):
        self.win_bin, self.folder = win_bin, work / name
        shutil.rmtree(self.folder, ignore_errors=True)
        (self.folder / "bin").mkdir(parents=True)
        shutil.copy(work / "demo.db", self.folder)
        shutil.copy(win_bin / "brixa_test_sqlplus.exe", self.folder / "bin/sqlplus.exe")
        self.prefix = work / f"wine-{name}"
        banner = subprocess.run(["sh", str(pool_bench.REPO / "examples/sqlplus")], capture_output=True, text=True,
                                check=True).stdout
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", WINEPATH=windows_path(self.folder / "bin"),
                        BRIXA_TEST_SQLPLUS_OUTPUT=banner)
        subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, check=True)

    def configure(self, budgets):
        config = odbc_config(self.folder / "demo.db")
        (self.folder / "if-config.xml").write_bytes(pool_bench.with_budgets(config, budgets).encode("gbk"))

    def request(self, name, text):
        return "@" + windows_path(pool_bench.gbk_file(self.folder / name, text))

    def command(self):
        return ["wine", windows_path(self.win_bin / "brixa-host.exe")]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)
        shutil.rmtree(self.prefix, ignore_errors=True)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def wine_timeout(win_bin, work):
    wine = WineHost(win_bin, work, "timeout-wine")
    try:
        wine.configure(f"<timeout>{TIMEOUT_S}</timeout>")
        folder = {"host_dir": windows_path(wine.folder), "request": wine.request("long.xml", long_request())}
        return timed_out_once(wine.command(), folder, wine.env)
    finally:
        wine.close()


def bench_timeout(bin_dir, work, win_bin):
    """The long statement's failure reply with `timeout` 1 on every backend, and under Wine when built."""
    sqlite = linux_folder(work, "timeout-sqlite")
    odbc = linux_folder(work, "timeout-odbc", odbc_config(work / "timeout-odbc/demo.db"))
    figures = {"limit_s": TIMEOUT_S, "statement_s": 30,
               "SQLite": timed_out_once([str(bin_dir / "brixa-host")], sqlite, sqlite["env"]),
               "PostgreSQL": postgres_timeout(bin_dir, work),
               "ODBC (SQLite3 driver)": timed_out_once([str(bin_dir / "brixa-host")], odbc, odbc["env"])}
    if win_bin:
        figures["Wine: ODBC (SQLite3 driver)"] = wine_timeout(win_bin, work)
    return figures


def budget_message(log_path):
    """The failure's message in the host's log: the record that names the budget."""
    for line in log_path.read_bytes().decode("gbk", errors="replace").splitlines():
        if "超过字节数限制" in line or "内存不足" in line:
            return line.split(" ", 2)[-1]
    return ""


def trades_request(copies):
    """The bench's 100,000 trades, `copies` times over."""
    union = " union all ".join(f"select {i}" for i in range(1, copies + 1))
    return f'<q queryName="即时查询" queryCondition="select t.* from tbench t, ({union}) c"/>'


def bench_budget_wine(win_bin, work):
    """The 6,000,000-row request with the 32-bit build's default maxbytes, then a one-row request."""
    wine = WineHost(win_bin, work, "budget-wine")
    try:
        wine.configure("")
        big = wine.request("big.xml", trades_request(BUDGET_COPIES))
        small = wine.request("small.xml", SHORT_REQUEST)
        log = wine.folder / "host.log"
        done = subprocess.run(wine.command() + ["bench", "--raw", "--dir", windows_path(wine.folder), "--threads", "1",
                                                "--warmup", "0", "--requests", "2", "--json", "--log",
                                                windows_path(log), big, small],
                              capture_output=True, check=True, env=wine.env, timeout=BENCH_TIMEOUT_S)
        figures = json.loads(done.stdout)
        message = budget_message(log)
        if figures["failures"] != 1 or figures["misattributed"] != 0 or not message:
            raise RuntimeError(f"the big request did not fail by its budget, or the next one failed: {figures}")
        return {"rows": BUDGET_COPIES * 100_000, "message": message, "elapsed_s": figures["elapsed_s"],
                "latency_max_s": figures["latency_ms"]["max"] / 1000, "answered_after": figures["requests"] - 1}
    finally:
        wine.close()


def fit_once(bin_dir, wine, copies):
    reply_path = wine.folder / f"reply-{copies}.xml"
    result = wine.folder / f"reply-{copies}.measure.json"
    with open(reply_path, "wb") as out:
        subprocess.run([str(bin_dir / "brixa_peak_memory"), str(result)] + wine.command() +
                       ["call", "--raw", "--dir", windows_path(wine.folder),
                        wine.request(f"fit-{copies}.xml", trades_request(copies))],
                       stdout=out, stderr=subprocess.DEVNULL, env=wine.env, check=True, timeout=BENCH_TIMEOUT_S)
    measured = json.loads(result.read_text())
    reply = reply_path.read_bytes()
    failure = b'<ErrorMsg code="0"' not in reply[:100]
    return {"rows": copies * 100_000, "reply_bytes": len(reply), "seconds": measured["seconds"],
            "peak_bytes": measured["max_rss_bytes"],
            "failure": reply.decode("gbk", errors="replace") if failure else None}


def bench_fit_wine(bin_dir, work, win_bin):
    """Replies of 1,000,000 to 5,000,000 trades without a budget through the 32-bit host under Wine."""
    wine = WineHost(win_bin, work, "fit-wine")
    try:
        wine.configure("<maxbytes>0</maxbytes>")
        return {"runs": [fit_once(bin_dir, wine, copies) for copies in FIT_COPIES]}
    finally:
        wine.close()
