"""The Debian packages that dpkg-buildpackage builds from debian/: their control fields, lintian's
verdict on the upload, their files with their owners and modes, the debug symbols, and the
installation into a scratch root, where the installed tree passes every check and the package's
own autopkgtest passes against it."""

import configparser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from installed_tree import (EXPECTED_FILES, HARDENED, InstalledTreeChecks, changelog_fields, deb822,
                            run)

# Parsed output of Debian's tools comes in English; dpkg and its helpers live in the sbin folders,
# which a normal user's PATH may leave out.
TOOLS_ENV = dict(os.environ, LC_ALL="C", PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def tool(args, **kwargs):
    return run(args, env=TOOLS_ENV, **kwargs)


def copy_of_the_source(source, destination):
    """The clone's tracked files, as a fresh clone has them; a tree that is no clone, whole."""
    try:
        listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    except FileNotFoundError:  # no git on the machine: a fresh root has none
        listed = None
    if listed is None or listed.returncode != 0:
        shutil.copytree(source, destination, symlinks=True,
                        ignore=shutil.ignore_patterns("build*", "obj-*", ".git"))
        return
    for name in listed.stdout.decode().split("\0"):
        if name and os.path.lexists(os.path.join(source, name)):
            os.makedirs(os.path.dirname(os.path.join(destination, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(destination, name),
                         follow_symlinks=False)


def build_packages(source, folder, *options, env=None):
    """dpkg-buildpackage in a copy of the source: the files it leaves next to that copy, and
    what it printed."""
    tree = os.path.join(folder, "mctest")
    copy_of_the_source(source, tree)
    jobs = str(min(4, os.cpu_count() or 1))
    result = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-J" + jobs, *options], cwd=tree,
                            env={**TOOLS_ENV, **(env or {})}, capture_output=True, text=True,
                            timeout=800)
    if result.returncode != 0:
        raise AssertionError("dpkg-buildpackage failed:\n" + result.stdout[-6000:]
                             + result.stderr[-6000:])
    files = {name: os.path.join(folder, name) for name in os.listdir(folder)
             if os.path.isfile(os.path.join(folder, name))}
    return files, result.stdout + result.stderr


def ctest_summary(output):
    """What the build's ctest runs said: (tests run, tests failed, {label: tests})."""
    runs = re.findall(r"(?m)^\d+% tests passed, (\d+) tests? failed out of (\d+)$", output)
    labels = dict((label, int(count)) for label, count in
                  re.findall(r"(?m)^(\S+) += +[0-9.]+ sec\*proc \((\d+) tests?\)$", output))
    return [(int(total), int(failed)) for failed, total in runs], labels


def shipping_packages(program):
    """The packages that ship the shared libraries the program links itself (not those they
    link), as dpkg knows them here: {library: package}."""
    dynamic = tool(["readelf", "--dynamic", program]).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic)
    found = dict(re.findall(r"(?m)^\s*(\S+) => (/\S+) \(0x", tool(["ldd", program]).stdout))
    owners = {}
    for library in needed:
        # The file by any of its names: on a merged /usr, dpkg may know it under /lib or /usr/lib,
        # and by its soname's link or the file that link leads to.
        path = found[library]
        folder = os.path.realpath(os.path.dirname(path))
        names = [os.path.join(folder, library), os.path.realpath(path)]
        names += [n.removeprefix("/usr") for n in names]
        owner = tool(["dpkg-query", "--search", *names])
        if not owner.stdout:
            raise AssertionError(f"no package ships {path}: " + owner.stderr)
        owners[library] = owner.stdout.split(":")[0]
    return owners


def install_into_scratch_root(package, root):
    admin = os.path.join(root, "var/lib/dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    # The libraries it depends on are the host's, not the scratch root's; and the host's dpkg
    # settings must not leave out the man page or the examples, as slimmed-down systems do.
    result = tool(["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends",
                   "--force-not-root", "--force-unsafe-io", "--path-include=*", "--install",
                   package])
    if result.returncode != 0:
        raise AssertionError("dpkg --install failed:\n" + result.stdout + result.stderr)


def control_fields(package):
    return deb822(tool(["dpkg-deb", "--field", package]).stdout)


def package_names(field):
    return {re.match(r"[a-z0-9.+-]+", d.strip()).group(0) for d in field.split(",")}


def build_id(program):
    notes = tool(["readelf", "--notes", program]).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)


class DebPackage(InstalledTreeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="mctest-deb-")
        cls.arch = tool(["dpkg", "--print-architecture"]).stdout.strip()
        version = os.environ["MCTEST_VERSION"]
        cls.built, cls.build_output = build_packages(os.environ["MCTEST_SOURCE_DIR"],
                                                     os.path.join(cls.scratch, "out"))
        cls.package = cls.built[f"mctest_{version}_{cls.arch}.deb"]
        cls.dbgsym = cls.built[f"mctest-dbgsym_{version}_{cls.arch}.deb"]
        cls.changes = cls.built[f"mctest_{version}_{cls.arch}.changes"]
        cls.root = os.path.join(cls.scratch, "root")
        install_into_scratch_root(cls.package, cls.root)
        cls.prefix = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_the_upload_holds_the_source_both_packages_and_the_build_record(self):
        version = os.environ["MCTEST_VERSION"]
        expected = {f"mctest_{version}.dsc", f"mctest_{version}.tar.xz",
                    f"mctest_{version}_{self.arch}.deb", f"mctest-dbgsym_{version}_{self.arch}.deb",
                    f"mctest_{version}_{self.arch}.buildinfo"}
        with open(self.changes, encoding="utf-8") as f:
            changes = deb822(f.read())
        listed = {line.split()[-1] for line in changes["Files"].splitlines() if line.strip()}
        self.assertEqual(listed, expected)
        self.assertEqual(changes["Version"], changelog_fields(self.prefix)["Version"])
        self.assertEqual(changes["Binary"].split(), ["mctest", "mctest-dbgsym"])

    def test_control_fields(self):
        version = os.environ["MCTEST_VERSION"]
        fields = control_fields(self.package)
        self.assertEqual(fields["Package"], "mctest")
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Architecture"], self.arch)
        self.assertEqual(fields["Section"], "education")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        self.assertEqual(fields["Maintainer"], changelog_fields(self.prefix)["Maintainer"])
        # There is no web site of the project to point at.
        self.assertNotIn("Homepage", fields)
        self.assertTrue(fields["Description"].strip(), "empty summary")
        self.assertIn("\n", fields["Description"], "no long description")

    def test_lintian_finds_no_error_or_warning_in_the_upload(self):
        # Source and binaries at once; info and pedantic tags are shown too, and none is expected
        # but one: the package follows Debian 13's policy, which Debian 12's lintian does not
        # know, and the override that tells it so goes unused by Debian 13's.
        result = tool(["lintian", "--no-cfg", "--info", "--display-info", "--pedantic",
                       "--fail-on", "error,warning", self.changes])
        tags = re.findall(r"(?m)^([EWIPXO]): (\S+)(?: \S+)?: (\S+(?: \S+)?)", result.stdout)
        unused = ("I", "mctest", "unused-override newer-standards-version")
        self.assertEqual([t for t in tags if t != unused], [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_the_build_runs_the_core_tests(self):
        # dh_auto_test runs the core tests, every one passing; the others need a desktop. That
        # nocheck leaves them out, and the packages the same, tools/reproducible-package.sh shows.
        runs, labels = ctest_summary(self.build_output)
        self.assertEqual(len(runs), 1, self.build_output[-3000:])
        (total, failed), = runs
        self.assertGreater(total, 0)
        self.assertEqual(failed, 0)
        self.assertEqual(labels, {"core": total})

    def test_depends_come_from_the_linked_libraries_and_bring_a_cyrillic_font(self):
        depends = [d.strip() for d in control_fields(self.package)["Depends"].split(",")]
        names = package_names(", ".join(depends))
        # Every library the program links, Qt's among them, by the name of the package that
        # ships it on this release (Debian 13 renamed some, libqt6core6t64).
        owners = shipping_packages(os.path.join(self.prefix, "bin/mctest"))
        for library in ("libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6", "libc.so.6",
                        "libstdc++.so.6"):
            self.assertIn(library, owners)
        for library, package in owners.items():
            with self.subTest(library=library):
                self.assertIn(package, names)
        # dpkg-shlibdeps gives Qt's libraries a lower bound on their version.
        for library in ("libQt6Widgets.so.6", "libQt6Gui.so.6", "libQt6Core.so.6"):
            bound = re.escape(owners[library]) + r" \(>= 6\.[0-9.]+\)"
            self.assertTrue(any(re.fullmatch(bound, d) for d in depends), depends)
        # The captions are Russian: fontconfig's own choice of a font may have no Cyrillic.
        self.assertIn("fonts-dejavu-core", depends)

    def test_recommends_the_wayland_plugin_only(self):
        fields = control_fields(self.package)
        self.assertEqual(fields.get("Recommends"), "qt6-wayland")
        self.assertNotIn("qt6-wayland", package_names(fields["Depends"]), "X11 users need it not")

    def test_depends_are_satisfiable_here(self):
        # What `apt-get install ./mctest_*.deb` would do, without doing it; --reinstall, so a
        # machine that has this version installed already still works it out.
        result = tool(["apt-get", "--simulate", "-o", "Debug::NoLocking=1", "--reinstall",
                       "install", self.package])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"(?m)^Inst mctest ")

    def test_contents_are_owned_by_root_with_plain_modes(self):
        listing = tool(["dpkg-deb", "--contents", self.package]).stdout.splitlines()
        files = set()
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            path = path.removeprefix("./")
            with self.subTest(path=path):
                self.assertEqual(owner, "root/root")
                if mode.startswith("d"):
                    self.assertEqual(mode, "drwxr-xr-x")
                else:
                    files.add(path)
                    expected = "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--"
                    self.assertEqual(mode, expected)
        self.assertEqual(files, {"usr/" + f for f in EXPECTED_FILES})

    def test_program_is_stripped_and_its_symbols_are_in_the_dbgsym_package(self):
        program = os.path.join(self.prefix, "bin/mctest")
        sections = tool(["readelf", "--section-headers", "--wide", program]).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)

        fields = control_fields(self.dbgsym)
        self.assertEqual(fields["Package"], "mctest-dbgsym")
        self.assertEqual(fields["Depends"], f"mctest (= {os.environ['MCTEST_VERSION']})")
        identity = build_id(program)
        debug = f"usr/lib/debug/.build-id/{identity[:2]}/{identity[2:]}.debug"
        symbols = os.path.join(self.scratch, "dbgsym")
        tool(["dpkg-deb", "--extract", self.dbgsym, symbols])
        self.assertTrue(os.path.isfile(os.path.join(symbols, debug)), debug)
        sections = tool(["readelf", "--section-headers", "--wide",
                         os.path.join(symbols, debug)]).stdout
        self.assertIn(".debug_info", sections)
        # -ffile-prefix-map: the build folder is not in the symbols, whose compile units name
        # their folders relative to the source tree (readelf reads the compressed sections).
        units = tool(["readelf", "--debug-dump=info", "--dwarf-depth=1",
                      os.path.join(symbols, debug)]).stdout
        folders = re.findall(r"DW_AT_comp_dir\s*:.*?: (\S+)\s*$", units, re.MULTILINE)
        self.assertTrue(folders, "no compile unit names its folder")
        self.assertEqual([f for f in folders if not f.startswith(".")], [])

    def test_dpkg_knows_every_installed_file(self):
        listed = tool(["dpkg", "--root=" + self.root, "--listfiles", "mctest"]).stdout.split()
        for path in EXPECTED_FILES:
            self.assertIn("/usr/" + path, listed)

    def test_the_autopkgtest_passes_against_the_installed_tree(self):
        script = os.path.join(os.environ["MCTEST_SOURCE_DIR"], "debian/tests/take-the-sample-test")
        with open(os.path.join(os.environ["MCTEST_SOURCE_DIR"], "debian/tests/control"),
                  encoding="utf-8") as f:
            self.assertIn(os.path.basename(script), deb822(f.read().split("\n\n")[-1])["Tests"])
        env = dict(TOOLS_ENV, MCTEST_PREFIX=self.prefix, AUTOPKGTEST_TMP=self.scratch)
        result = subprocess.run([script], env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("eight chosen answers", result.stdout)

    def test_menu_entry_takes_the_sample_test(self):
        # Started by its menu entry's command, the packaged program takes the packaged sample test
        # to its end in a real window, driven as a person would through the end-to-end harness.
        sys.path[:0] = [os.environ["MCTEST_E2E_DIR"],
                        os.path.join(os.environ["MCTEST_SOURCE_DIR"], "tests", "support")]
        from registry import Context
        from questions import answer_line
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.path.join(self.prefix, "share/applications/mctest.desktop"), encoding="utf-8")
        exe = shutil.which(entry["Desktop Entry"]["Exec"], path=os.path.join(self.prefix, "bin"))
        with open(os.path.join(self.prefix, "share/doc/mctest/examples/base.in"), "rb") as f:
            sample = f.read()
        numbers = [2, 1, 3, 2, 1, 3, 2, 1]
        with tempfile.TemporaryDirectory() as work:
            with Context(exe, os.environ["MCTEST_E2E_PROBE"], work, work) as ctx, ctx.x() as x:
                program, window = x.open(sample)
                window.begin(sample)
                expected = window.answer_blocks(sample, numbers[:7])
                window.answer(str(numbers[7]))
                window.press()
                self.assertEqual(program.wait(), 0)
                expected += answer_line(sample, 8, numbers[7])
                self.assertEqual(program.results(), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
