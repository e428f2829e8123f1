#!/usr/bin/python3
"""The release archives of scripts/package, as a deployer gets them.

Usage: test_packages.py DIST VERSION

DIST is the folder scripts/package wrote, VERSION the project's version.

Every archive is unpacked into an empty folder and its programs run from
there, with a PATH of the system's folders alone and no library path, so
nothing of the build tree can be found. The Windows cases run under Wine in
the prefix that WINEPREFIX names. Runs with the system's interpreter, which
has Debian's python3-pefile.
"""
import gzip
import os
import re
import sqlite3
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import windows_binaries  # noqa: E402

DIST = ""
VERSION = ""

SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def source_files(folder, leave_out=()):
    """The files of a folder of the source tree, as share/doc/brixa-query/FOLDER/... paths."""
    found = set()
    for top, _, names in os.walk(os.path.join(SOURCE_TREE, folder)):
        for name in names:
            path = os.path.relpath(os.path.join(top, name), SOURCE_TREE)
            if name not in leave_out:
                found.add("share/doc/brixa-query/" + path)
    return found


# The manual and the example of several nodes travel whole (the example's
# link to the systemd unit stays out: the .deb has the unit itself).
LINUX_FILES = source_files("docs") | source_files("examples/deploy", leave_out=("brixa-serve@.service",)) | {
    "share/doc/brixa-query/querylib/README.md",
    "share/doc/brixa-query/bench/REPORT.md",
    "share/man/man5/if-config.xml.5.gz",
    "bin/brixa-host",
    "bin/brixa-passwd",
    "lib/brixa-query/libbrixa_query.so",
    "lib/brixa-query/libbrixa_serve.so",
    "lib/brixa-query/libqrydll.so",
    "share/doc/brixa-query/README.md",
    "share/doc/brixa-query/if-config.xml",
    "share/doc/brixa-query/copyright",
    "share/doc/brixa-query/changelog.gz",
    "share/doc/brixa-query/examples/demo.sql",
    "share/man/man1/brixa-host.1.gz",
    "share/man/man1/brixa-passwd.1.gz",
}
# serve's systemd unit, in the .deb alone: it names the .deb's paths.
DEB_FILES = LINUX_FILES | {"lib/systemd/system/brixa-serve@.service"}
WINDOWS_PROGRAMS = {"brixa_query.dll", "qrydll.dll", "brixa-host.exe", "brixa-passwd.exe"}
WINDOWS_TEXTS = {"if-config.xml", "DEPLOY.txt", "COPYRIGHT.txt", "README.txt", "demo.sql"}

# The small database of a call: what the connection bootstrap reads, and
# one template over a table with a Chinese text, stored as GBK.
KEY = "pkg-test-key"
FUND_NAME = "稳健增长"
TEMPLATE_REQUEST = '<q queryName="基金名称" queryCondition=""/>'
# A template query of the demo database, and a row of its answer.
DEMO_REQUEST = '<q queryName="组合持仓" combiId="11" queryCondition=""/>'
DEMO_ROW = 'VC_STOCK_CODE="600036" VC_STOCK_NAME="招商银行"'
CONFIG = """<?xml version="1.0" encoding="GBK"?>
<if-config>
\t<log><loglevel>2</loglevel><peropen>0</peropen><testpath></testpath></log>
\t<db>
\t\t<dbname>{dbname}</dbname>
\t\t<username>qz_query</username>
\t\t<password>plain-pw</password>
\t\t<encryptkey>{key}</encryptkey>
\t</db>
</if-config>
"""


def gbk(text):
    return text.encode("gbk")


def make_database(path, privileged_cipher):
    with sqlite3.connect(path) as db:
        db.executescript(
            "create table v$instance (version varchar2(17));"
            "insert into v$instance values ('11.2.0.4.0');"
            "create table qzuserpassword (l_user_type number(3), vc_user_name varchar2(32),"
            " vc_password varchar2(32));"
            "create table tcl_querytemplate (vc_query_name varchar2(64) primary key,"
            " vc_sql_template varchar2(2000));"
            "create table tfund (l_fund_id number(10), vc_fund_name varchar2(64));")
        db.execute("insert into qzuserpassword values (5, 'qz_admin', ?)", (privileged_cipher,))
        db.execute("insert into tcl_querytemplate values (cast(? as text), ?)",
                   (gbk("基金名称"), "select l_fund_id, vc_fund_name from tfund"))
        db.execute("insert into tfund values (1, cast(? as text))", (gbk(FUND_NAME),))


def host_folder(root, dbname, privileged_cipher, database):
    """A host's current folder: if-config.xml with a plain password, the database."""
    folder = os.path.join(root, "host")
    os.makedirs(folder)
    make_database(database, privileged_cipher)
    with open(os.path.join(folder, "if-config.xml"), "wb") as config:
        config.write(gbk(CONFIG.format(dbname=dbname, key=KEY)))
    return folder


def demo_folder(root, sample_config, demo_sql):
    """A host's folder as the README's first steps make it: the sample
    if-config.xml and demo.db from demo.sql, stored as GBK."""
    folder = os.path.join(root, "demo")
    os.makedirs(folder)
    with open(sample_config, "rb") as sample, open(os.path.join(folder, "if-config.xml"), "wb") as config:
        config.write(sample.read())
    with open(demo_sql, "rb") as sql:
        gbk_sql = subprocess.run(["iconv", "-f", "UTF-8", "-t", "GBK"], input=sql.read().replace(b"\r\n", b"\n"),
                                 capture_output=True, check=True).stdout
    subprocess.run(["sqlite3", os.path.join(folder, "demo.db")], input=gbk_sql, check=True)
    return folder


def stored_password(folder):
    with open(os.path.join(folder, "if-config.xml"), "rb") as config:
        return re.search(rb"<password>([^<]*)</password>", config.read()).group(1).decode()


def run(command, cwd, env=None):
    return subprocess.run(command, cwd=cwd, env=env, capture_output=True, timeout=120)


def system_environment(root):
    """An environment in which only the system's folders are searched."""
    return {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": root, "LANG": "C.UTF-8"}


def windows_path(path):
    """A POSIX path as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def unpack(archive, into):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(into)
    elif archive.endswith(".deb"):
        subprocess.run(["dpkg-deb", "-x", archive, into], check=True)
    else:
        with tarfile.open(archive) as packed:
            packed.extractall(into)


def archive_files(names, top):
    """The files named, relative to the archive's top folder; anything outside it stays whole."""
    prefix = top + "/"
    return {name[len(prefix):] if name.startswith(prefix) else name for name in names}


class UnpackedArchive:
    """An archive of DIST, unpacked once for its test class into an empty folder."""

    archive = ""  # its path
    root = ""  # the folder of its files

    @classmethod
    def unpack_once(cls, archive_name, top):
        cls.archive = os.path.join(DIST, archive_name)
        cls.work = tempfile.TemporaryDirectory()
        unpack(cls.archive, cls.work.name)
        cls.root = os.path.join(cls.work.name, top)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()


class LinuxProductsCheck(UnpackedArchive):
    """What the tarball and the .deb share: the programs run from where they are unpacked.
    root is the unpacked prefix: bin/, lib/brixa-query/, share/doc/brixa-query/."""

    def program(self, name):
        return os.path.join(self.root, "bin", name)

    def test_library_search_paths_are_relative_to_the_program(self):
        for name in ("bin/brixa-host", "bin/brixa-passwd", "lib/brixa-query/libbrixa_query.so",
                     "lib/brixa-query/libqrydll.so", "lib/brixa-query/libbrixa_serve.so"):
            dynamic = run(["readelf", "-d", os.path.join(self.root, name)], self.root).stdout.decode()
            for path in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", dynamic):
                for entry in path.split(":"):
                    self.assertTrue(entry.startswith("$ORIGIN"), f"{name}: search path {entry}")

    def test_version_names_the_unpacked_plugin(self):
        result = run([self.program("brixa-host"), "--version"], self.root, system_environment(self.root))
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        plugin = os.path.join(self.root, "bin", "..", "lib", "brixa-query", "libbrixa_query.so")
        self.assertEqual(lines[0], f"brixa-host {VERSION}")
        self.assertRegex(lines[1], "^plug-in " + re.escape(plugin) + r": library version [A-Z][a-z]{2} [ 123]\d \d{4}$")
        result = run([self.program("brixa-passwd"), "--version"], self.root, system_environment(self.root))
        self.assertEqual(result.stdout.decode(), f"brixa-passwd {VERSION}\n")

    def test_info_and_a_call_from_an_empty_folder(self):
        with tempfile.TemporaryDirectory() as work:
            env = system_environment(work)
            cipher = subprocess.run([self.program("brixa-passwd"), "encrypt", "--key", KEY, "-"], cwd=work, env=env,
                                    input=b"admin-pw\n", capture_output=True, timeout=60)
            self.assertEqual(cipher.returncode, 0, cipher.stderr)
            database = os.path.join(work, "host", "bo.db")
            folder = host_folder(work, "sqlite:bo.db", cipher.stdout.decode().strip(), database)

            info = run([self.program("brixa-host"), "info", "--dir", folder], work, env)
            self.assertEqual(info.returncode, 0, info.stderr)
            self.assertEqual(info.stdout.decode().splitlines()[:2],
                             [f"brixa-host {VERSION}", "function 1901 brixa_query version 20090806"])

            call = run([self.program("brixa-host"), "call", "--dir", folder, TEMPLATE_REQUEST], work, env)
            self.assertEqual(call.returncode, 0, call.stderr)
            reply = call.stdout.decode()
            self.assertIn('<ROW L_FUND_ID="1" VC_FUND_NAME="' + FUND_NAME + '" />', reply, call.stderr.decode())
            self.assertRegex(stored_password(folder), "^[0-9A-F]{32}$")


    def test_the_first_steps_of_the_readme_with_the_installed_files(self):
        docs = os.path.join(self.root, "share/doc/brixa-query")
        with tempfile.TemporaryDirectory() as work:
            folder = demo_folder(work, os.path.join(docs, "if-config.xml"), os.path.join(docs, "examples/demo.sql"))
            call = run([self.program("brixa-host"), "call", DEMO_REQUEST], folder, system_environment(work))
            self.assertEqual(call.returncode, 0, call.stderr)
            self.assertIn(DEMO_ROW, call.stdout.decode(), call.stderr.decode())
            self.assertRegex(stored_password(folder), "^[0-9A-F]{32}$")

    def test_manual_pages_render_without_warnings(self):
        for name in ("brixa-host", "brixa-passwd"):
            page = os.path.join(self.root, "share/man/man1", name + ".1.gz")
            shown = run(["man", "--warnings", "-l", "-Tutf8", page], self.root,
                        dict(system_environment(self.root), MANWIDTH="80"))
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertEqual(shown.stderr.decode(), "", name)
            text = re.sub(".\b", "", shown.stdout.decode())  # the terminal's overstrike for bold
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES", "ENVIRONMENT",
                            "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
                self.assertIn("\n" + section + "\n", text, name)
            if name == "brixa-host":
                self.assertIn("\nSIGNALS\n", text)

    def test_the_configuration_page_names_every_key_that_info_prints(self):
        """man 5 if-config.xml, as a user reads it with the package's MANPATH."""
        env = dict(system_environment(self.root), MANWIDTH="80", MANPATH=os.path.join(self.root, "share/man"))
        shown = run(["man", "--warnings", "-Tutf8", "5", "if-config.xml"], self.root, env)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr.decode(), "")
        text = re.sub(".\b", "", shown.stdout.decode())
        with tempfile.TemporaryDirectory() as work:
            folder = host_folder(work, "sqlite:bo.db", "0" * 32, os.path.join(work, "host", "bo.db"))
            info = run([self.program("brixa-host"), "info", "--dir", folder], work, system_environment(work))
        keys = re.findall(r"^db (\w+) ", info.stdout.decode(), re.MULTILINE)
        self.assertIn("poolsize", keys, info.stdout)
        for key in keys + ["dbname", "username", "password", "encryptkey", "loglevel"]:
            self.assertRegex(text, r"\n {7}(?:\w+, )*" + key + r"\b", key)

    def test_every_link_of_the_installed_docs_resolves_there(self):
        docs = os.path.join(self.root, "share/doc/brixa-query")
        pages = [os.path.join(docs, "README.md")] + [os.path.join(docs, "docs", name)
                                                      for name in os.listdir(os.path.join(docs, "docs"))
                                                      if name.endswith(".md")]
        for page in pages:
            with open(page, encoding="utf-8") as text:
                links = re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text.read())
            for link in links:
                self.assertTrue(os.path.exists(os.path.join(os.path.dirname(page), link)),
                                f"{os.path.relpath(page, docs)} links {link}")


class LinuxTarballTest(LinuxProductsCheck, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.name = f"brixa-query-{VERSION}-linux-x86_64"
        cls.unpack_once(cls.name + ".tar.gz", cls.name)

    def test_holds_exactly_the_listed_files(self):
        with tarfile.open(self.archive) as packed:
            files = [member.name for member in packed.getmembers() if not member.isdir()]
        self.assertEqual(archive_files(files, self.name), LINUX_FILES)

    def test_programs_are_executable(self):
        for name in ("bin/brixa-host", "bin/brixa-passwd"):
            self.assertTrue(os.access(os.path.join(self.root, name), os.X_OK), name)


class DebianPackageTest(LinuxProductsCheck, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unpack_once(f"brixa-query_{VERSION}_amd64.deb", "usr")

    def field(self, name):
        return run(["dpkg-deb", "--field", self.archive, name], DIST).stdout.decode().strip()

    def test_contents_are_the_installed_layout(self):
        listing = run(["dpkg-deb", "--contents", self.archive], DIST).stdout.decode()
        names = [line.split()[-1] for line in listing.splitlines() if not line.startswith("d")]
        self.assertEqual(archive_files(names, "./usr"), DEB_FILES)

    def test_info_names_the_package_and_the_libraries_it_links(self):
        info = run(["dpkg-deb", "--info", self.archive], DIST)
        self.assertEqual(info.returncode, 0, info.stderr)
        self.assertEqual(self.field("Package"), "brixa-query")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), "amd64")
        depends = {entry.split()[0] for entry in self.field("Depends").split(", ")}
        # libpq and the ODBC driver manager are loaded by the query library
        # when a database needs them; OpenSSL comes with the
        # serve module.
        expected = {"libc6", "libstdc++6", "libsqlite3-0", "libpq5", "libodbc2", "libssl3"}
        self.assertLessEqual(expected, depends)
        # The HTTP server is Boost's headers, compiled in: no library of its own.
        self.assertFalse(any(name.startswith(("libcpp-httplib", "libboost")) for name in depends), depends)

    def test_changelog_names_this_version(self):
        with gzip.open(os.path.join(self.root, "share/doc/brixa-query/changelog.gz"), "rt") as changelog:
            self.assertTrue(changelog.readline().startswith(f"brixa-query ({VERSION}) "))

    def unit_beside_unpacked_program(self, work):
        """The unit, its brixa-host the unpacked one: systemd-analyze checks that the program exists."""
        with open(os.path.join(self.root, "lib/systemd/system/brixa-serve@.service")) as unit:
            text = unit.read()
        self.assertIn("ExecStart=/usr/bin/brixa-host serve ", text)
        path = os.path.join(work, "brixa-serve@.service")
        with open(path, "w") as copy:
            copy.write(text.replace("/usr/bin/brixa-host", self.program("brixa-host")))
        return path

    def test_systemd_unit_verifies_and_is_hardened(self):
        with tempfile.TemporaryDirectory() as work:
            unit = self.unit_beside_unpacked_program(work)
            verify = run(["systemd-analyze", "verify", unit], work)
            self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, b""))
            # Exposure 0 to 100 (shown as 0.0 to 10.0): up to 20 is "OK".
            security = run(["systemd-analyze", "security", "--offline=yes", "--threshold=20", unit], work)
            self.assertEqual(security.returncode, 0, security.stdout.decode())

    def maintainer_script(self, name, work, *arguments, user_exists):
        """Runs a maintainer script of the .deb with getent, adduser and systemctl
        stubbed; answers the stubs' calls, one line each."""
        control = os.path.join(work, "control")
        subprocess.run(["dpkg-deb", "--control", self.archive, control], check=True)
        stubs = os.path.join(work, "stubs")
        os.makedirs(stubs)
        calls = os.path.join(work, "calls")
        for stub, status in (("getent", 0 if user_exists else 2), ("adduser", 0), ("systemctl", 0)):
            with open(os.path.join(stubs, stub), "w") as script:
                script.write(f'#!/bin/sh\necho "{stub} $*" >>"{calls}"\nexit {status}\n')
            os.chmod(os.path.join(stubs, stub), 0o755)
        env = {"PATH": stubs + ":/usr/bin:/bin"}
        result = run([os.path.join(control, name)] + list(arguments), work, env)
        self.assertEqual(result.returncode, 0, result.stderr)
        if not os.path.exists(calls):
            return []
        with open(calls) as lines:
            return [line for line in lines.read().splitlines() if not line.startswith("systemctl --system daemon-")]

    def test_postinst_makes_the_system_user_once(self):
        adduser = "adduser --system --group --quiet --home /nonexistent --no-create-home brixa-query"
        cases = [
            (("configure", ""), False, ["getent passwd brixa-query", adduser]),
            (("configure", "1.0.0"), True, ["getent passwd brixa-query"]),
            (("abort-upgrade", "1.0.0"), False, []),
        ]
        for arguments, user_exists, expected in cases:
            with self.subTest(arguments=arguments, user_exists=user_exists), tempfile.TemporaryDirectory() as work:
                self.assertEqual(self.maintainer_script("postinst", work, *arguments, user_exists=user_exists),
                                 expected)

    def test_lintian_reports_no_error(self):
        with tempfile.TemporaryDirectory() as work:
            result = run(["lintian", "--no-tag-display-limit", self.archive], work)
        report = result.stdout.decode()
        errors = [line for line in report.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], report)
        # On lines of their own, after the runner's "test name ... ".
        sys.stderr.write("\nlintian: " + (report.strip().replace("\n", "\nlintian: ") or "no tags") + "\n")


class WindowsZipTest(UnpackedArchive, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.name = f"brixa-query-{VERSION}-win32"
        cls.unpack_once(cls.name + ".zip", cls.name)

    def wine(self, arguments, cwd):
        env = system_environment(cwd)
        env.update({name: os.environ[name] for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")
                    if name in os.environ})
        return run(["wine", os.path.join(self.root, "brixa-host.exe")] + arguments, cwd, env)

    def test_holds_exactly_the_listed_files(self):
        with zipfile.ZipFile(self.archive) as packed:
            files = [name for name in packed.namelist() if not name.endswith("/")]
        self.assertEqual(archive_files(files, self.name), WINDOWS_PROGRAMS | WINDOWS_TEXTS)

    def test_programs_import_system_dlls_alone_and_carry_the_version(self):
        paths = [os.path.join(self.root, name) for name in sorted(WINDOWS_PROGRAMS)]
        self.assertEqual([fault for path in paths for fault in windows_binaries.faults(path, VERSION)], [])

    def test_texts_have_windows_line_ends(self):
        for name in WINDOWS_TEXTS:
            with open(os.path.join(self.root, name), "rb") as text:
                content = text.read()
            self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), name)
        with open(os.path.join(self.root, "if-config.xml"), "rb") as config:
            self.assertIn(b"<dbname>odbc:", config.read())

    def test_the_sample_configuration_works_as_it_is(self):
        with tempfile.TemporaryDirectory() as work:
            folder = demo_folder(work, os.path.join(self.root, "if-config.xml"), os.path.join(self.root, "demo.sql"))
            request = os.path.join(work, "request.xml")
            with open(request, "w", encoding="utf-8") as file:
                file.write(DEMO_REQUEST)
            # Wine's SQLite driver opens Database=demo.db in the process's
            # folder, where --dir puts brixa-host.
            result = self.wine(["call", "--dir", windows_path(folder), "@" + windows_path(request)], folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn(DEMO_ROW, result.stdout.decode(), result.stderr.decode())
            self.assertRegex(stored_password(folder), "^[0-9A-F]{32}$")
            missing = os.path.join(work, "missing")
            os.makedirs(missing)
            with open(os.path.join(folder, "if-config.xml"), "rb") as config:
                with open(os.path.join(missing, "if-config.xml"), "wb") as copy:
                    copy.write(config.read())
            # NoCreat=1: no database there is a refused connect, not a new empty database.
            refused = self.wine(["call", "--dir", windows_path(missing), "@" + windows_path(request)], missing)
            self.assertEqual(refused.returncode, 255, refused.stderr)
            self.assertNotIn("demo.db", os.listdir(missing))

    def test_info_under_wine_from_the_unpacked_folder(self):
        result = self.wine(["info"], self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().replace("\r\n", "\n").splitlines()
        self.assertEqual(lines[:2], [f"brixa-host {VERSION}", "function 1901 brixa_query version 20090806"])
        self.assertRegex(lines[2], r"^library version [A-Z][a-z]{2} [ 123]\d \d{4}$")

    def test_call_under_wine_through_the_odbc_query_library(self):
        with tempfile.TemporaryDirectory() as work:
            cipher = subprocess.run(["wine", os.path.join(self.root, "brixa-passwd.exe"), "encrypt", "--key", KEY,
                                     "-"], input=b"admin-pw\r\n", capture_output=True, timeout=120,
                                    env=dict(os.environ))
            self.assertEqual(cipher.returncode, 0, cipher.stderr)
            database = os.path.join(work, "host", "bo.db")
            # Wine's odbc32.dll hands the connection to the system's unixODBC
            # and its SQLite driver, which opens the database by its POSIX path.
            folder = host_folder(work, "odbc:DRIVER={SQLite3};Database=" + database,
                                 cipher.stdout.decode().strip(), database)
            request = os.path.join(work, "request.xml")
            with open(request, "w", encoding="utf-8") as file:
                file.write(TEMPLATE_REQUEST)
            result = self.wine(["call", "--dir", windows_path(folder), "@" + windows_path(request)], work)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn('<ROW L_FUND_ID="1" VC_FUND_NAME="' + FUND_NAME + '" />', result.stdout.decode(),
                          result.stderr.decode())
            self.assertRegex(stored_password(folder), "^[0-9A-F]{32}$")


def main(argv):
    global DIST, VERSION
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    DIST, VERSION = os.path.abspath(argv[1]), argv[2]
    result = unittest.main(argv=[argv[0], "-v"], exit=False).result
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print(f"{result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
