"""Checks shared by the installed tree and the Debian package: what a prefix must hold after
mctest is installed into it, and that each file works for the tool that reads it."""

import configparser
import gzip
import os
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

# Every file the installation puts under the prefix, and nothing else.
EXPECTED_FILES = {
    "bin/mctest",
    "share/applications/mctest.desktop",
    "share/icons/hicolor/scalable/apps/mctest.svg",
    "share/man/man1/mctest.1.gz",
    "share/doc/mctest/examples/base.in",
    "share/doc/mctest/examples/base-cp1251.in",
}


def files_under(prefix):
    found = set()
    for directory, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), prefix))
    return found


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


class InstalledTreeChecks:
    """Mixed into a unittest.TestCase whose setUpClass sets cls.prefix."""

    def test_installs_exactly_its_files(self):
        self.assertEqual(files_under(self.prefix), EXPECTED_FILES)

    def test_program_is_executable_and_starts(self):
        program = os.path.join(self.prefix, "bin/mctest")
        self.assertTrue(os.access(program, os.X_OK))
        # With no display and no base.in the program must fail its start on stderr alone.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
        with tempfile.TemporaryDirectory() as empty:
            result = run([program], cwd=empty, env=env, stdin=subprocess.DEVNULL)
            self.assertEqual(os.listdir(empty), [])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("File not found", result.stderr)

    def test_desktop_entry_is_valid_and_points_at_installed_files(self):
        path = os.path.join(self.prefix, "share/applications/mctest.desktop")
        result = run(["desktop-file-validate", path])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        entry = configparser.RawConfigParser(interpolation=None)
        entry.optionxform = str  # keys are case-sensitive
        entry.read(path, encoding="utf-8")
        group = entry["Desktop Entry"]
        self.assertEqual(group["Type"], "Application")
        self.assertEqual(group["Terminal"], "false")
        for key in ("Name", "Comment"):
            self.assertTrue(group.get(key, "").isascii(), key)
            self.assertRegex(group.get(key + "[ru]", ""), "[А-Яа-яЁё]", key + "[ru]")
        self.assertEqual(group["Exec"], "mctest")
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "bin", group["Exec"])))
        icons = os.path.join(self.prefix, "share/icons/hicolor/scalable/apps")
        self.assertTrue(os.path.isfile(os.path.join(icons, group["Icon"] + ".svg")), group["Icon"])

    def test_icon_is_a_scalable_svg(self):
        path = os.path.join(self.prefix, "share/icons/hicolor/scalable/apps/mctest.svg")
        root = ElementTree.parse(path).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertIn("viewBox", root.attrib)

    def test_man_page_renders_without_warnings(self):
        page = os.path.join(self.prefix, "share/man/man1/mctest.1.gz")
        with gzip.open(page, "rt", encoding="utf-8") as source:
            text = source.read()
        self.assertTrue(text.startswith(".TH MCTEST 1 "), text[:40])

        # In a UTF-8 terminal, in a plain ASCII one, and in a narrow one.
        for locale, width in (("C.UTF-8", "80"), ("C", "80"), ("C.UTF-8", "40")):
            with self.subTest(locale=locale, width=width):
                env = dict(os.environ, LC_ALL=locale, MANWIDTH=width, MANPAGER="cat",
                           MAN_KEEP_FORMATTING="")
                result = run(["man", "--warnings", "-l", page], env=env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("EXIT STATUS", result.stdout)
        with tempfile.NamedTemporaryFile("w", suffix=".1", encoding="utf-8") as plain:
            plain.write(text)
            plain.flush()
            result = run(["groff", "-K", "utf8", "-T", "utf8", "-man", "-ww", "-b", "-z",
                          plain.name])
        self.assertEqual((result.returncode, result.stderr), (0, ""))

        # whatis and apropos find the page only through a well-formed NAME line.
        result = run(["lexgrog", page])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn('"mctest - ', result.stdout)
