#!/usr/bin/python3
"""brixa-host serve before HTTP tools that nobody here wrote, over a demo
folder, on loopback:
- /openapi.json in each mode of serve through Redocly CLI's recommended
  rules and the project's schema of what clients rely on;
- CORS: preflights and the fields of replies, and Swagger UI served from
  another loopback origin running a template in headless Chromium;
- template queries over GET read by pandas.read_csv and Python's csv;
- the request's switches of the CSV and JSON forms (csv_guard, json_bigint).

The npm packages (@redocly/cli, swagger-ui-dist) are the ones scripts/setup
installs into build/npm; chromium, chromium-driver, python3-selenium and
python3-pandas are Debian's, hence Debian's Python.

Usage: serve_tools_test.py BIN_DIR SOURCE_DIR [unittest arguments]
"""
import csv
import functools
import http.server
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

import jsonschema

BIN, SOURCE = sys.argv[1], sys.argv[2]
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from browser import WAIT_S, headless_chromium  # noqa: E402
from serve_process import DemoServe, write_private  # noqa: E402

NPM = os.path.join(SOURCE, "build", "npm", "node_modules")
FOLDER = tempfile.mkdtemp(prefix="brixa-serve-tools-")
TOKEN = "tools-token-0123456789"
BEARER = {"Authorization": "Bearer " + TOKEN}
TEMPLATE = "组合持仓"
INSTANT_QUERY = "即时查询"
# Redocly CLI without its telemetry and update check: nothing leaves the machine.
LINT_ENV = dict(os.environ, REDOCLY_TELEMETRY="off", REDOCLY_SUPPRESS_UPDATE_NOTICE="true", NO_COLOR="1")


def require_npm():
    if not os.path.isdir(NPM):
        raise RuntimeError("no " + NPM + ": scripts/setup installs it")


def Server(*options):
    """brixa-host serve over the demo folder."""
    return DemoServe(f"{BIN}/brixa-host", FOLDER, *options)


def template_path(name=TEMPLATE, **fields):
    """/query/NAME?FIELDS, percent-encoded as a browser or pandas sends it."""
    query = urllib.parse.urlencode(fields)
    return "/query/" + urllib.parse.quote(name) + ("?" + query if query else "")


def post_template(server, fields, headers=None):
    attributes = "".join(f' {name}="{value}"' for name, value in fields.items())
    body = f'<q queryName="{TEMPLATE}" queryCondition=""{attributes}/>'.encode()
    return server.request("POST", "/query?format=csv", body,
                          dict({"Content-Type": "application/xml"}, **(headers or {})))


class OpenApiLintTest(unittest.TestCase):
    """Each mode of serve gives a document that the linter passes without a word."""

    @classmethod
    def setUpClass(cls):
        require_npm()
        with open(os.path.join(SOURCE, "host", "tests", "openapi_schema.json"), encoding="utf-8") as file:
            cls.schema = json.load(file)
        tokens = write_private(FOLDER, "tokens.txt", TOKEN + "\n")
        allowed = write_private(FOLDER, "allowed.txt", TEMPLATE + "\n" + INSTANT_QUERY + "\n")
        cls.modes = {
            "default": [],
            "tokens": ["--token-file", tokens],
            "allowed names with tokens": ["--allow-queries", allowed, "--token-file", tokens],
            "instant query on": ["--instant-query"],
            "instant query off": ["--no-instant-query", "--allow-queries", allowed],
            "public URL": ["--public-url", "http://127.0.0.1:9/brixa"],
        }

    def lint(self, document):
        """Redocly CLI's totals and the rules of its problems."""
        path = os.path.join(FOLDER, "openapi.json")
        with open(path, "w", encoding="utf-8") as file:
            json.dump(document, file, ensure_ascii=False)
        result = subprocess.run([os.path.join(NPM, ".bin", "redocly"), "lint", "--extends=recommended",
                                 "--format=json", path], capture_output=True, text=True, env=LINT_ENV,
                                timeout=120, cwd=FOLDER)
        report = json.loads(result.stdout)
        self.assertEqual(result.returncode, 1 if report["totals"]["errors"] else 0, result.stderr)
        return report["totals"], sorted(problem["ruleId"] for problem in report["problems"])

    def served(self, options):
        headers = BEARER if "--token-file" in options else {}
        with Server(*options) as server:
            response, body = server.request("GET", "/openapi.json", headers=headers)
            self.assertEqual(response.status, 200, body)
            _, listing = server.request("GET", "/templates", headers=headers)
            listing = json.loads(listing)
            _, text = server.request("GET", "/templates?name=" + urllib.parse.quote(listing["templates"][0]),
                                     headers=headers)
            listing["first_text"] = json.loads(text)["text"]
            return server.address, json.loads(body), listing

    def test_every_mode_passes_the_linter_and_the_schema(self):
        for mode, options in self.modes.items():
            with self.subTest(mode):
                address, document, listing = self.served(options)
                jsonschema.Draft202012Validator(self.schema).validate(document)
                totals, rules = self.lint(document)
                self.assertEqual((totals["errors"], totals["warnings"], rules), (0, 0, []))
                url = "http://127.0.0.1:9/brixa" if "--public-url" in options else "http://" + address
                self.assertEqual(document["servers"], [{"url": url}])
                body = document["paths"]["/query"]["post"]["requestBody"]["content"]["application/xml"]
                placeholders = set(re.findall(r"\$\{(\w+)\}", listing["first_text"]))
                self.assertEqual(body["examples"]["template"]["value"],
                                 dict({"queryName": listing["templates"][0], "queryCondition": ""},
                                      **{name: 1 for name in placeholders - {"condition"}}))
                self.assertEqual("instant_query" in body["examples"], listing["instant_query"])
                names = document["components"]["schemas"]["Request"]["properties"]["queryName"]["enum"]
                self.assertEqual(INSTANT_QUERY in names, listing["instant_query"])

    def test_the_linter_finds_what_the_document_once_lacked(self):
        _, document, _ = self.served(self.modes["default"])
        del document["servers"]
        del document["info"]["license"]
        del document["paths"]["/health"]["get"]["operationId"]
        totals, rules = self.lint(document)
        self.assertEqual((totals["errors"], totals["warnings"]), (1, 2))
        self.assertEqual(rules, ["info-license", "no-empty-servers", "operation-operationId"])


class CorsTest(unittest.TestCase):
    ORIGIN = "http://127.0.0.1:3000"

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--cors-origin", cls.ORIGIN, "--cors-origin", "http://localhost:3000")
        cls.plain = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.plain.stop()

    def preflight(self, server, path, origin, method="POST"):
        return server.request("OPTIONS", path, headers={
            "Origin": origin, "Access-Control-Request-Method": method,
            "Access-Control-Request-Headers": "authorization,content-type"})

    def test_a_preflight_of_a_named_origin_is_204_with_methods_and_fields(self):
        for path, methods in [("/query", "POST"), (template_path(), "GET, HEAD"), ("/openapi.json", "GET, HEAD")]:
            with self.subTest(path):
                response, body = self.preflight(self.server, path, self.ORIGIN)
                self.assertEqual((response.status, body), (204, b""))
                self.assertEqual(response.getheader("Access-Control-Allow-Origin"), self.ORIGIN)
                self.assertEqual(response.getheader("Access-Control-Allow-Methods"), methods)
                self.assertEqual(response.getheader("Access-Control-Allow-Headers"), "Authorization, Content-Type")
                self.assertEqual(response.getheader("Vary"), "Origin")
                self.assertIsNone(response.getheader("Access-Control-Allow-Credentials"))
                self.assertIsNone(response.getheader("Content-Length"))

    def test_other_origins_and_servers_without_the_option_answer_as_before(self):
        cases = [
            (self.server, "http://127.0.0.1:3001", "Origin"),  # another port is another origin
            (self.server, "http://127.0.0.1:3000/", "Origin"),
            (self.plain, self.ORIGIN, None),
        ]
        for server, origin, vary in cases:
            with self.subTest(origin=origin, vary=vary):
                response, _ = self.preflight(server, "/query", origin)
                self.assertEqual((response.status, response.getheader("Allow")), (405, "POST"))
                self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))
                self.assertEqual(response.getheader("Vary"), vary)
                response, _ = server.request("GET", "/health", headers={"Origin": origin})
                self.assertEqual(response.status, 200)
                self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))
                self.assertEqual(response.getheader("Vary"), vary)

    def test_replies_and_refusals_to_a_named_origin_carry_it(self):
        for origin in [self.ORIGIN, "http://localhost:3000"]:
            for method, path, status in [("GET", "/health", 200), ("GET", template_path(combiId=11), 200),
                                         ("GET", "/nowhere", 404), ("DELETE", "/query", 405)]:
                with self.subTest(origin=origin, path=path):
                    response, _ = self.server.request(method, path, headers={"Origin": origin})
                    self.assertEqual(response.status, status)
                    self.assertEqual(response.getheader("Access-Control-Allow-Origin"), origin)
                    self.assertEqual(response.getheader("Vary"), "Origin")

    def test_a_wrong_origin_is_refused_at_the_start(self):
        for origin in ["127.0.0.1:3000", "ftp://127.0.0.1", "http://", "http://a b", "http://x/path"]:
            with self.subTest(origin):
                result = subprocess.run([f"{BIN}/brixa-host", "serve", "--dir", FOLDER, "--cors-origin", origin],
                                        capture_output=True, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"--cors-origin", result.stderr)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass


class SwaggerUiTest(unittest.TestCase):
    """Swagger UI from a loopback origin of its own runs a template query on serve's."""

    @classmethod
    def setUpClass(cls):
        require_npm()
        cls.site = tempfile.mkdtemp(prefix="swagger-ui-", dir=FOLDER)
        shutil.copytree(os.path.join(NPM, "swagger-ui-dist"), cls.site, dirs_exist_ok=True)
        handler = functools.partial(QuietHandler, directory=cls.site)
        cls.files = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.files.serve_forever, daemon=True).start()
        cls.origin = "http://127.0.0.1:%d" % cls.files.server_address[1]
        tokens = write_private(FOLDER, "tokens.txt", TOKEN + "\n")
        cls.server = Server("--cors-origin", cls.origin, "--token-file", tokens)
        cls.write_initializer()
        cls.driver = headless_chromium(os.path.join(FOLDER, "chromium-profile"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.files.shutdown()
        cls.files.server_close()

    @classmethod
    def write_initializer(cls):
        """Swagger UI's start: serve's document, every request with the token, as a page's own script does."""
        settings = {"url": "http://%s/openapi.json" % cls.server.address, "dom_id": "#swagger-ui",
                    "docExpansion": "full", "tryItOutEnabled": True}
        script = ("window.onload = function () {\n"
                  "  const settings = %s;\n"
                  "  settings.requestInterceptor = (request) => {\n"
                  "    request.headers.Authorization = %s;\n"
                  "    return request;\n"
                  "  };\n"
                  "  window.ui = SwaggerUIBundle(settings);\n"
                  "};\n") % (json.dumps(settings), json.dumps(BEARER["Authorization"]))
        with open(os.path.join(cls.site, "swagger-initializer.js"), "w", encoding="utf-8") as file:
            file.write(script)

    def wait_until(self, condition):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, WAIT_S).until(lambda _: condition())

    def find(self, selector, within=None):
        return (within or self.driver).find_elements("css selector", selector)

    def first(self, selector, within=None):
        """The first element the selector finds, once Swagger UI has drawn it."""
        return self.wait_until(lambda: next(iter(self.find(selector, within)), None))

    def shown_reply(self, operation):
        """The status and the body of the reply that "Execute" put into the page, once both are drawn."""
        status = self.first(".live-responses-table tbody .response-col_status", operation)
        body = self.first(".live-responses-table .response-col_description pre", operation)
        self.wait_until(lambda: body.text.strip())
        return status.text, body.text

    def test_try_it_out_runs_a_template_and_shows_its_reply(self):
        from selenium.webdriver.support.ui import Select
        self.driver.get(self.origin + "/index.html")
        operation = self.first("#operations-default-runTemplate")
        names = Select(self.first('tr[data-param-name="name"] select', operation))
        self.wait_until(lambda: any(option.text == TEMPLATE for option in names.options))
        names.select_by_visible_text(TEMPLATE)
        combi = self.first('tr[data-param-name="combiId"] input', operation)
        combi.clear()
        combi.send_keys("11")
        Select(self.first('tr[data-param-name="format"] select', operation)).select_by_visible_text("json")
        self.first("button.execute", operation).click()
        status, shown = self.shown_reply(operation)
        self.assertEqual(status, "200", shown)
        response, direct = self.server.request("GET", template_path(combiId=11, format="json"), headers=BEARER)
        self.assertEqual(response.status, 200)
        self.assertEqual(json.loads(shown), json.loads(direct))
        self.assertEqual(len(json.loads(shown)["rows"]), 2)

    def test_the_body_example_is_the_element_of_a_real_template_and_runs(self):
        self.driver.get(self.origin + "/index.html")
        operation = self.first("#operations-default-runQuery")
        textarea = self.first("textarea", operation)
        body = self.wait_until(lambda: textarea.get_attribute("value"))
        _, listing = self.server.request("GET", "/templates", headers=BEARER)
        first = json.loads(listing)["templates"][0]
        self.assertRegex(body, '<q queryName="%s" queryCondition=""[^>]*>' % first)
        self.assertNotIn("string", body)
        self.first("button.execute", operation).click()
        status, shown = self.shown_reply(operation)
        self.assertEqual(status, "200", shown)
        self.assertIn('<ErrorMsg code="0"', shown)


class TemplateGetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tokens = write_private(FOLDER, "tokens.txt", TOKEN + "\n")
        cls.server = Server()
        allowed = write_private(FOLDER, "only.txt", "方案成交\n")
        cls.guarded = Server("--token-file", tokens, "--allow-queries", allowed)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.guarded.stop()

    def url(self, path):
        return "http://" + self.server.address + path

    def test_pandas_reads_a_template_as_a_data_frame(self):
        import pandas
        frame = pandas.read_csv(self.url(template_path(combiId=11, format="csv")))
        response, posted = post_template(self.server, {"combiId": 11})
        self.assertEqual(response.status, 200)
        rows = list(csv.reader(io.StringIO(posted.decode("utf-8"))))
        self.assertEqual(list(frame.columns), rows[0])
        self.assertEqual(len(frame), 2)
        self.assertEqual(list(frame["VC_STOCK_CODE"].astype(str)), [row[2] for row in rows[1:]])
        self.assertTrue(frame.equals(pandas.read_csv(io.BytesIO(posted))))

    def test_the_fields_of_the_query_string_are_the_request_s_attributes(self):
        cases = [
            ({"combiId": 11}, {"combiId": 11}),
            ({"combiId": 11, "queryCondition": "a.vc_stock_code = '600000'"},
             {"combiId": 11, "queryCondition": "a.vc_stock_code = &apos;600000&apos;"}),
            ({}, {}),
        ]
        for fields, attributes in cases:
            with self.subTest(fields):
                response, got = self.server.request("GET", template_path(**dict(fields, format="csv")))
                self.assertEqual(response.status, 200, got)
                condition = attributes.pop("queryCondition", "")
                body = (f'<q queryName="{TEMPLATE}" queryCondition="{condition}"'
                        + "".join(f' {name}="{value}"' for name, value in attributes.items()) + "/>").encode()
                _, posted = self.server.request("POST", "/query?format=csv", body,
                                                {"Content-Type": "application/xml"})
                self.assertEqual(got, posted)
                self.assertEqual(list(csv.reader(io.StringIO(got.decode("utf-8"))))[0][0], "L_BASECOMBI_ID")

    def test_refusals(self):
        cases = [
            (self.server, template_path(INSTANT_QUERY, queryCondition="select 1 from dual"), {}, 403,
             "the instant query runs only as POST /query"),
            (self.server, template_path(combiId="x"), {}, 400, "the query field combiId is not a 32-bit integer: x"),
            (self.server, template_path(access_token=TOKEN), {}, 400, "unknown query field access_token"),
            (self.server, "/query/%E7%BB", {}, 400, "the query name is not valid UTF-8"),
            (self.server, "/query/%zz", {}, 400, "the query name in the path is malformed"),
            (self.server, template_path("没有"), {}, 422, ""),
            (self.server, template_path(format="yaml"), {}, 400, "format must be xml, json or csv"),
            (self.guarded, template_path(), {}, 401, "bearer token"),
            (self.guarded, template_path(), BEARER, 403, ""),
            (self.guarded, template_path("方案成交", format="csv"), BEARER, 200, ""),
        ]
        for server, path, headers, status, says in cases:
            with self.subTest(path=path, status=status):
                response, body = server.request("GET", path, headers=headers)
                self.assertEqual(response.status, status, body)
                self.assertIn(says.encode(), body)


# A template whose values a spreadsheet would run as formulas, and integers
# past what a double holds exactly (2^53 = 9007199254740992).
OPTIONS_TEMPLATE = "公式与大数"
OPTIONS_TEMPLATE_TEXT = ("select '=1+1' as f, '+86 10 1234' as p, '@SUM(A1:A2)' as s, -3.5 as n, "
                         "9007199254740993 as big, -9007199254740993 as small, 9007199254740992 as edge, "
                         "12 as little from dual where 1 = 1${condition}")


def add_options_template():
    statement = "insert into tcl_querytemplate values ('%s', '%s');" % (
        OPTIONS_TEMPLATE, OPTIONS_TEMPLATE_TEXT.replace("'", "''"))
    subprocess.run(["sqlite3", os.path.join(FOLDER, "demo.db")], input=statement.encode("gbk"), check=True)


class FormatOptionsTest(unittest.TestCase):
    """csv_guard and json_bigint in the query string, over POST and GET alike."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def both(self, **fields):
        """The replies of GET /query/NAME and POST /query with the same fields: status and body of each."""
        get = self.server.request("GET", template_path(OPTIONS_TEMPLATE, **fields))
        body = f'<q queryName="{OPTIONS_TEMPLATE}" queryCondition=""/>'.encode()
        post = self.server.request("POST", "/query?" + urllib.parse.urlencode(fields), body,
                                   {"Content-Type": "application/xml"})
        return [(response.status, data) for response, data in (get, post)]

    def test_the_csv_guard_is_on_unless_the_request_turns_it_off(self):
        guarded = ["'=1+1", "'+86 10 1234", "'@SUM(A1:A2)", "-3.5"]
        plain = ["=1+1", "+86 10 1234", "@SUM(A1:A2)", "-3.5"]
        for fields, values in [({}, guarded), ({"csv_guard": "on"}, guarded), ({"csv_guard": "off"}, plain)]:
            for status, body in self.both(format="csv", **fields):
                with self.subTest(fields):
                    self.assertEqual(status, 200, body)
                    rows = list(csv.reader(io.StringIO(body.decode("utf-8"), newline="")))
                    self.assertEqual(rows[0][:4], ["F", "P", "S", "N"])
                    self.assertEqual(rows[1][:4], values)

    def test_big_integers_come_as_strings_when_asked(self):
        numbers = [9007199254740993, -9007199254740993, 9007199254740992, 12]
        strings = ["9007199254740993", "-9007199254740993", 9007199254740992, 12]
        for fields, values in [({}, numbers), ({"json_bigint": "number"}, numbers),
                               ({"json_bigint": "string"}, strings)]:
            for status, body in self.both(format="json", **fields):
                with self.subTest(fields):
                    self.assertEqual(status, 200, body)
                    document = json.loads(body)
                    self.assertEqual([field["type"] for field in document["fields"]][4:], [2, 2, 2, 2])
                    self.assertEqual(document["rows"][0][4:], values)

    def test_other_values_are_refused(self):
        for fields, says in [({"csv_guard": "no"}, "csv_guard must be off or on"),
                             ({"json_bigint": "text"}, "json_bigint must be number or string")]:
            for status, body in self.both(format="csv", **fields):
                with self.subTest(fields):
                    self.assertEqual(status, 400)
                    self.assertIn(says.encode(), body)

    def test_the_document_names_both_options(self):
        response, body = self.server.request("GET", "/openapi.json")
        self.assertEqual(response.status, 200)
        paths = json.loads(body)["paths"]
        for operation in [paths["/query"]["post"], paths["/query/{name}"]["get"]]:
            parameters = {parameter["name"]: parameter for parameter in operation["parameters"]}
            self.assertEqual(parameters["csv_guard"]["schema"], {"type": "string", "enum": ["on", "off"],
                                                                 "default": "on"})
            self.assertEqual(parameters["json_bigint"]["schema"], {"type": "string", "enum": ["number", "string"],
                                                                   "default": "number"})


if __name__ == "__main__":
    subprocess.run([f"{SOURCE}/host/tests/demo_folder.sh", SOURCE, FOLDER], check=True)
    add_options_template()
    try:
        unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
    finally:
        shutil.rmtree(FOLDER, ignore_errors=True)
