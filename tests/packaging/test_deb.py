"""The Debian package that CPack builds: its control fields, its files with their owners and
modes, and its installation into a scratch root, where the installed tree passes every check."""

import configparser
import os
import re
import shutil
import sys
import tempfile
import unittest

from installed_tree import (EXPECTED_FILES, HARDENED, InstalledTreeChecks, changelog_fields, deb822,
                            run)


def build_package(build_dir, output_dir):
    result = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                  "-B", output_dir])
    if result.returncode != 0:
        raise AssertionError("cpack failed:\n" + result.stdout + result.stderr)
    packages = [name for name in os.listdir(output_dir) if re.fullmatch(r"mctest_.*\.deb", name)]
    if len(packages) != 1:
        raise AssertionError(f"expected one mctest_*.deb in {output_dir}, found {packages}")
    return os.path.join(output_dir, packages[0])


def install_into_scratch_root(package, root):
    admin = os.path.join(root, "var/lib/dpkg")
    for sub in ("info", "updates", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    for name in ("status", "available"):
        open(os.path.join(admin, name), "w").close()
    # The libraries it depends on are the host's, not the scratch root's; and the host's dpkg
    # settings must not leave out the man page or the examples, as slimmed-down systems do.
    result = run(["dpkg", "--root=" + root, "--log=/dev/null", "--force-depends",
                  "--force-not-root", "--force-unsafe-io", "--path-include=*", "--install",
                  package])
    if result.returncode != 0:
        raise AssertionError("dpkg --install failed:\n" + result.stdout + result.stderr)


def control_fields(package):
    return deb822(run(["dpkg-deb", "--field", package]).stdout)


class DebPackage(InstalledTreeChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="mctest-deb-")
        cls.package = build_package(os.environ["MCTEST_BUILD_DIR"],
                                    os.path.join(cls.scratch, "out"))
        cls.root = os.path.join(cls.scratch, "root")
        install_into_scratch_root(cls.package, cls.root)
        cls.prefix = os.path.join(cls.root, "usr")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_file_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        version = os.environ["MCTEST_VERSION"]
        self.assertEqual(os.path.basename(self.package), f"mctest_{version}_{arch}.deb")
        fields = control_fields(self.package)
        self.assertEqual(fields["Package"], "mctest")
        self.assertEqual(fields["Version"], version)
        self.assertEqual(fields["Architecture"], arch)
        self.assertEqual(fields["Section"], "education")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@]+@[^<>@]+>$")
        self.assertEqual(fields["Maintainer"], changelog_fields(self.prefix)["Maintainer"])
        # There is no web site of the project to point at.
        self.assertNotIn("Homepage", fields)
        self.assertTrue(fields["Description"].strip(), "empty summary")
        self.assertIn("\n", fields["Description"], "no long description")

    def test_lintian_finds_no_error_or_warning(self):
        # Info and pedantic tags are shown too; only errors and warnings fail the package.
        result = run(["lintian", "--no-cfg", "--display-info", "--pedantic",
                      "--fail-on", "error,warning", self.package])
        tags = re.findall(r"(?m)^([EWIPXO]): mctest: (\S+)", result.stdout)
        self.assertEqual([t for t in tags if t[0] in "EW"], [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        if HARDENED:
            self.assertEqual([t for t in tags if t[1].startswith("hardening-")], [], result.stdout)

    def test_depends_come_from_the_linked_libraries(self):
        depends = [d.strip() for d in control_fields(self.package)["Depends"].split(",")]
        names = {re.match(r"[a-z0-9.+-]+", d).group(0) for d in depends}
        for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libc6", "libstdc++6"):
            self.assertIn(needed, names)
        # dpkg-shlibdeps gives each a lower bound on its version.
        widgets = next(d for d in depends if d.startswith("libqt6widgets6"))
        self.assertRegex(widgets, r"^libqt6widgets6 \(>= [0-9][^)]*\)$")

    def test_recommends_the_wayland_plugin_only(self):
        fields = control_fields(self.package)
        self.assertEqual(fields.get("Recommends"), "qt6-wayland")
        depends = {re.match(r"[a-z0-9.+-]+", d.strip()).group(0)
                   for d in fields["Depends"].split(",")}
        self.assertNotIn("qt6-wayland", depends, "X11 users would need it too")

    def test_depends_are_satisfiable_here(self):
        # What `apt-get install ./mctest_*.deb` would do, without doing it; --reinstall, so a
        # machine that has this version installed already still works it out.
        result = run(["apt-get", "--simulate", "-o", "Debug::NoLocking=1", "--reinstall",
                      "install", self.package])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertRegex(result.stdout, r"(?m)^Inst mctest ")

    def test_contents_are_owned_by_root_with_plain_modes(self):
        listing = run(["dpkg-deb", "--contents", self.package]).stdout.splitlines()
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

    def test_program_is_stripped(self):
        sections = run(["readelf", "--section-headers", "--wide",
                        os.path.join(self.prefix, "bin/mctest")]).stdout
        self.assertNotIn(".symtab", sections)
        self.assertNotIn(".debug_info", sections)

    def test_dpkg_knows_every_installed_file(self):
        listed = run(["dpkg", "--root=" + self.root, "--listfiles", "mctest"]).stdout.split()
        for path in EXPECTED_FILES:
            self.assertIn("/usr/" + path, listed)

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
