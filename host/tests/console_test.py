#!/usr/bin/python3
"""brixa-host serve's template listing and its query console, over a demo
folder, on loopback: GET /templates against `brixa-host templates`, and the
page in headless Chromium (Debian's chromium, chromium-driver and
python3-selenium, hence Debian's Python).

Usage: console_test.py BIN_DIR SOURCE_DIR [unittest arguments]
"""

import csv
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ElementTree

BIN = pathlib.Path(sys.argv[1])
SOURCE = pathlib.Path(sys.argv[2])
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(SOURCE / "tests" / "support"))
from browser import headless_chromium  # noqa: E402
from serve_process import ServeProcess  # noqa: E402
HOST = str(BIN / "brixa-host")
INSTANT_QUERY = "即时查询"
# Values that would run in the page if it took them as HTML.
HOSTILE_NAME = '<img src=x onerror="window.hacked=1">'
HOSTILE_VALUE = "<script>window.hacked=2</script><b>bold</b>"
WAIT = 20  # seconds for anything in the browser
folder = None
server = None


def sql_literal(text):
    return "'" + text.replace("'", "''") + "'"


def make_folder():
    """The demo folder, with one template more whose name is hostile."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="console-test-"))
    subprocess.run([SOURCE / "host/tests/demo_folder.sh", SOURCE, path], check=True)
    statement = ("insert into tcl_querytemplate values (" + sql_literal(HOSTILE_NAME) + ", "
                 + sql_literal("select " + sql_literal(HOSTILE_VALUE) + " as v from dual") + ");")
    subprocess.run(["sqlite3", path / "demo.db"], input=statement.encode("gbk"), check=True)
    return path


def host_environment():
    return dict(os.environ, PATH=str(folder / "bin") + os.pathsep + os.environ["PATH"])


class Server(ServeProcess):
    """brixa-host serve on a free loopback port."""

    started = 0

    def __init__(self, *arguments):
        Server.started += 1
        super().__init__(HOST, folder, *arguments, log_path=folder / ("serve-%d.log" % Server.started),
                         env=host_environment())

    def url(self, path):
        return "http://" + self.address + path


def setUpModule():
    global folder, server
    folder = make_folder()
    server = Server("--instant-query")


def tearDownModule():
    if server is not None:
        server.stop()
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)


def http_get(path):
    """Status, headers and body of a GET."""
    try:
        with urllib.request.urlopen(server.url(path), timeout=WAIT) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def run_host(*arguments):
    return subprocess.run([HOST, *arguments, "--dir", folder], capture_output=True, env=host_environment(),
                          timeout=60)


def call_reply(request):
    """The reply table of `brixa-host call`: field names and rows."""
    result = run_host("call", request)
    assert result.returncode == 0, result.stderr
    root = ElementTree.fromstring(result.stdout.decode("utf-8"))
    fields = [field.get("attrname") for field in root.find("METADATA")]
    rows = [list(row.attrib.values()) for row in root.find("ROWDATA")]
    return fields, rows


def query_request(name, condition):
    return '<q queryName="' + name + '" queryCondition="' + condition + '"/>'


class TemplatesTest(unittest.TestCase):
    def listing(self):
        status, headers, body = http_get("/templates")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json; charset=UTF-8")
        return json.loads(body)

    def test_the_listing_is_the_one_of_the_templates_command(self):
        result = run_host("templates")
        self.assertEqual(result.returncode, 0, result.stderr)
        names = result.stdout.decode("utf-8").splitlines()
        self.assertEqual(sorted(names), sorted(["组合持仓", "方案成交", HOSTILE_NAME]))
        self.assertEqual(self.listing(), {"templates": names, "instant_query": True})

    def test_each_text_is_the_one_of_the_templates_command(self):
        for name in self.listing()["templates"]:
            with self.subTest(name=name):
                result = run_host("templates", name)
                self.assertEqual(result.returncode, 0, result.stderr)
                status, _, body = http_get("/templates?name=" + urllib.parse.quote(name))
                self.assertEqual(status, 200)
                text = json.loads(body)
                self.assertEqual(text["name"], name)
                self.assertEqual(text["text"] + "\n", result.stdout.decode("utf-8"))
                self.assertIn("select ", text["text"])

    def test_refusals(self):
        cases = [
            ("/templates?name=" + urllib.parse.quote("组合"), 404, "no template named 组合"),
            ("/templates?name=" + urllib.parse.quote(INSTANT_QUERY), 404, "no template named " + INSTANT_QUERY),
            ("/templates?name=%FF", 400, "the name is not valid UTF-8"),
            ("/templates?names=x", 400, "unknown query field names (only name)"),
            ("/templates?name=a&name=b", 400, "the query field name is given more than once"),
        ]
        for path, status, error in cases:
            with self.subTest(path=path):
                got_status, _, body = http_get(path)
                self.assertEqual((got_status, json.loads(body)), (status, {"error": error}))

    def test_the_command_says_when_there_is_no_such_template(self):
        result = run_host("templates", "组合")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn("brixa-host: no template named 组合\n", result.stderr.decode("utf-8"))

    def test_the_page_loads_nothing_from_elsewhere(self):
        page_status, page_headers, page = http_get("/")
        self.assertEqual(page_status, 200)
        self.assertEqual(page_headers["Content-Type"], "text/html; charset=UTF-8")
        self.assertIn("default-src 'none'", page_headers["Content-Security-Policy"])
        self.assertEqual(re.findall(rb'(?:src|href)="([^"]*)"', page), [b"data:,", b"/console.css", b"/console.js"])
        for path, kind in [("/console.js", "text/javascript"), ("/console.css", "text/css")]:
            with self.subTest(path=path):
                status, headers, body = http_get(path)
                self.assertEqual((status, headers["Content-Type"]), (200, kind + "; charset=UTF-8"))
                self.assertNotRegex(body, rb"https?:|//[a-z]|@import|url\(")


class BrowserTest(unittest.TestCase):
    """Headless Chromium that downloads into a folder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.downloads = pathlib.Path(tempfile.mkdtemp(prefix="console-downloads-"))
        cls.driver = headless_chromium(cls.downloads / ".profile", cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def wait_until(self, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, WAIT).until(lambda _: condition())

    def element(self, id):
        return self.driver.find_element("id", id)

    def choose(self, name):
        from selenium.webdriver.support.ui import Select
        Select(self.element("query-name")).select_by_value(name)

    def run_query(self):
        self.driver.execute_script("document.getElementById('row-count').textContent = ''")
        self.element("run").click()
        self.wait_until(lambda: self.element("row-count").text != "" or self.element("status-code").text != "0")

    def run_instant(self, statement):
        self.choose(INSTANT_QUERY)
        self.wait_until(lambda: self.element("statement").is_displayed())
        self.element("statement").clear()
        self.element("statement").send_keys(statement)
        self.run_query()

    def options(self):
        # One script call: the list is rebuilt when the names arrive, so elements
        # found in one call may be gone by the next.
        return self.driver.execute_script(
            "return [...document.querySelectorAll('#query-name option')].map(o => o.value);")

    def shown_table(self):
        """Field names, type-and-width lines and rows as the page shows them."""
        heads = self.driver.execute_script("""
            return [...document.querySelectorAll('#reply-table thead th')].map(
                th => [th.firstChild.textContent, th.lastChild.textContent]);""")
        rows = self.driver.execute_script("""
            return [...document.querySelectorAll('#reply-table tbody tr')].map(
                tr => [...tr.cells].map(td => td.textContent));""")
        return [name for name, _ in heads], [meta for _, meta in heads], rows


class ConsoleBrowserTest(BrowserTest):
    def setUp(self):
        self.driver.get(server.url("/"))
        self.wait_until(lambda: len(self.options()) >= 4)

    def test_a_template_query_shows_its_rows(self):
        self.choose("组合持仓")
        self.wait_until(lambda: self.element("template-text").is_displayed())
        self.assertIn("${combiId}", self.element("template-text").text)
        self.element("combi-id").send_keys("11")
        self.run_query()
        fields, rows = call_reply('<q queryName="组合持仓" combiId="11" queryCondition=""/>')
        self.assertEqual(len(rows), 2)
        names, metas, shown = self.shown_table()
        self.assertEqual((names, shown), (fields, rows))
        self.assertRegex(metas[0], r"^type \d+ · width \d+$")
        self.assertEqual(self.element("status-code").text, "0")
        self.assertEqual(self.element("status-message").text, "正常")
        self.assertEqual(self.element("row-count").text, "2")
        self.assertRegex(self.element("elapsed").text, r"^\d+\.\d$")

    def test_an_instant_query_shows_its_rows_and_raw_reply(self):
        statement = "select l_fund_id, vc_fund_name from tfund order by l_fund_id"
        self.assertFalse(self.element("instant-off").is_displayed())
        self.run_instant(statement)
        fields, rows = call_reply(query_request(INSTANT_QUERY, statement))
        names, _, shown = self.shown_table()
        self.assertEqual((names, shown), (fields, rows))
        self.assertEqual(self.element("row-count").text, str(len(rows)))
        raw = self.driver.execute_script("return document.getElementById('raw-reply').textContent")
        self.assertEqual(raw, run_host("call", "--format", "json", query_request(INSTANT_QUERY, statement))
                         .stdout.decode("utf-8"))

    def test_a_failure_reply_shows_its_message(self):
        self.run_instant("select * from tbalance")
        self.assertEqual(self.element("status-code").text, "-1")
        self.assertEqual(self.element("status-message").text, "查询失败，错误消息：no such table: tbalance")
        self.assertEqual(self.element("row-count").text, "0")
        self.assertIn("failure", self.element("result").get_attribute("class"))

    def test_hostile_values_stay_text(self):
        self.choose(HOSTILE_NAME)
        self.wait_until(lambda: self.element("template-text").is_displayed())
        self.run_query()
        _, _, shown = self.shown_table()
        self.assertEqual(shown, [[HOSTILE_VALUE]])
        self.assertIn(HOSTILE_NAME, self.options())
        self.assertIsNone(self.driver.execute_script("return window.hacked === undefined ? null : window.hacked"))
        self.assertEqual(self.driver.find_elements("css selector", "img, td *, #query-name :not(option), pre *"), [])

    def downloaded(self, name):
        path = self.downloads / name
        self.wait_until(lambda: path.exists() and not (self.downloads / (name + ".crdownload")).exists())
        return path.read_bytes()

    def test_downloads_hold_the_reply_and_its_rows(self):
        statement = "select vc_fund_name, 'a,\"b\"' as quoted, '=1+1' as formula, -5 as n from tfund"
        self.run_instant(statement)
        fields, rows = call_reply(query_request(INSTANT_QUERY, statement.replace('"', "&quot;")))
        self.element("download-csv").click()
        data = self.downloaded(INSTANT_QUERY + ".csv")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), data[:8])
        table = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
        self.assertEqual(table[0], fields)
        self.assertEqual(table[1:], [[name, quoted, "'" + formula, n] for name, quoted, formula, n in rows])
        self.assertIn("稳健增长混合基金", data.decode("utf-8"))
        self.element("download-json").click()
        raw = self.driver.execute_script("return document.getElementById('raw-reply').textContent")
        self.assertEqual(self.downloaded(INSTANT_QUERY + ".json").decode("utf-8"), raw)


class ConsoleAccessBrowserTest(BrowserTest):
    """The console of a serve that wants a token and runs no instant query."""

    TOKEN = "console-access-token"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        token_file = folder / "tokens"
        token_file.write_text(cls.TOKEN + "\n")
        cls.server = Server("--token-file", str(token_file))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        super().tearDownClass()

    def use_token(self, token):
        self.element("token").clear()
        self.element("token").send_keys(token)
        self.element("use-token").click()

    def test_the_page_asks_for_the_token_and_keeps_it_for_the_tab(self):
        self.driver.get(self.server.url("/"))
        self.wait_until(lambda: self.element("token").is_displayed())
        self.assertEqual(self.options(), [])
        self.driver.execute_script("document.getElementById('notice').textContent = ''")
        self.use_token("not-" + self.TOKEN)
        self.wait_until(lambda: self.element("notice").text != "")
        self.assertEqual(self.options(), [])
        self.use_token(self.TOKEN)
        self.wait_until(lambda: len(self.options()) == 3)
        self.assertEqual(sorted(self.options()), sorted(["组合持仓", "方案成交", HOSTILE_NAME]))
        self.choose("组合持仓")
        self.run_query()
        self.assertEqual(self.element("status-code").text, "0")
        self.assertEqual(self.element("row-count").text, "5")
        self.driver.refresh()
        self.wait_until(lambda: len(self.options()) == 3)

    def test_without_the_instant_query_there_is_no_statement_box(self):
        self.driver.get(self.server.url("/"))
        self.wait_until(lambda: self.element("token").is_displayed())
        self.use_token(self.TOKEN)
        self.wait_until(lambda: len(self.options()) == 3)
        self.assertNotIn(INSTANT_QUERY, self.options())
        self.assertFalse(self.element("statement").is_displayed())
        self.assertTrue(self.element("condition").is_displayed())
        self.assertIn("--instant-query", self.element("instant-off").text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
