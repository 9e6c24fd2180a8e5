"""Checks shared by the installed tree and the Debian package: what a prefix must hold after
mctest is installed into it, and that each file works for the tool that reads it."""

import configparser
import datetime
import gzip
import os
import re
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

METAINFO = "share/metainfo/invalid.mctest.mctest.metainfo.xml"
CHANGELOG = "share/doc/mctest/changelog.gz"
COPYRIGHT = "share/doc/mctest/copyright"

# Every file the installation puts under the prefix, and nothing else.
EXPECTED_FILES = {
    "bin/mctest",
    "bin/mctest-kiosk",
    "share/applications/mctest.desktop",
    "share/icons/hicolor/scalable/apps/mctest.svg",
    "share/man/man1/mctest.1.gz",
    "share/man/man1/mctest-kiosk.1.gz",
    "share/doc/mctest/examples/base.in",
    "share/doc/mctest/examples/base-cp1251.in",
    METAINFO,
    CHANGELOG,
    COPYRIGHT,
}

XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"

# Sanitizer and fuzz builds leave the hardening flags out.
HARDENED = os.environ.get("MCTEST_HARDENING") == "1"


def files_under(prefix):
    found = set()
    for directory, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), prefix))
    return found


def tool_env():
    """For the tools whose output is parsed: C's messages, whatever the caller's locale; and the
    folders dpkg finds ldconfig and start-stop-daemon in, which a normal user's PATH lacks."""
    path = os.environ.get("PATH", "").split(":")
    path += [d for d in ("/usr/sbin", "/sbin") if d not in path]
    return {**os.environ, "LC_ALL": "C", "PATH": ":".join(path)}


def run(args, **kwargs):
    kwargs.setdefault("env", tool_env())
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def source_path(relative):
    return os.path.join(os.environ["MCTEST_SOURCE_DIR"], relative)


def desktop_entry(prefix):
    entry = configparser.RawConfigParser(interpolation=None)
    entry.optionxform = str  # keys are case-sensitive
    entry.read(os.path.join(prefix, "share/applications/mctest.desktop"), encoding="utf-8")
    return entry["Desktop Entry"]


def changelog_fields(prefix):
    """The newest entry of the installed changelog, as dpkg-parsechangelog reads it."""
    with gzip.open(os.path.join(prefix, CHANGELOG), "rt", encoding="utf-8") as source:
        text = source.read()
    with tempfile.NamedTemporaryFile("w", encoding="utf-8") as plain:
        plain.write(text)
        plain.flush()
        result = run(["dpkg-parsechangelog", "-l", plain.name])
    if result.returncode != 0:
        raise AssertionError("dpkg-parsechangelog failed:\n" + result.stderr)
    return dict(re.findall(r"(?m)^([A-Za-z-]+): (.*)$", result.stdout))


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", header[16:24])


def deb822(paragraph):
    """One paragraph of a Debian control-style file; continuation lines joined, " ." as blank."""
    fields, key = {}, None
    for line in paragraph.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + ("" if line == " ." else line[1:])
        else:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def changelog_date(fields):
    """The entry's date as AppStream writes it, YYYY-MM-DD."""
    stamp = datetime.datetime.fromtimestamp(int(fields["Timestamp"]), datetime.timezone.utc)
    return stamp.strftime("%Y-%m-%d")


class InstalledTreeChecks:
    """Mixed into a unittest.TestCase whose setUpClass sets cls.prefix."""

    def test_installs_exactly_its_files(self):
        self.assertEqual(files_under(self.prefix), EXPECTED_FILES)

    def test_program_is_executable_and_starts(self):
        program = os.path.join(self.prefix, "bin/mctest")
        self.assertTrue(os.access(program, os.X_OK))
        # With no display the program must refuse to start on stderr alone, before it looks for
        # base.in or touches results.txt.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
        with tempfile.TemporaryDirectory() as empty:
            result = run([program], cwd=empty, env=env, stdin=subprocess.DEVNULL)
            self.assertEqual(os.listdir(empty), [])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("cannot open a display", result.stderr)

    def test_desktop_entry_is_valid_and_points_at_installed_files(self):
        path = os.path.join(self.prefix, "share/applications/mctest.desktop")
        result = run(["desktop-file-validate", path])
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

        group = desktop_entry(self.prefix)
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
        # The page's date is the release's, the date of the changelog's newest entry.
        self.assertEqual(text.split('"')[1], changelog_date(changelog_fields(self.prefix)))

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

    @unittest.skipUnless(HARDENED, "built without the hardening flags")
    def test_program_is_hardened(self):
        # What dpkg-buildflags gives with hardening=+all: PIE, relro with bind-now, the stack
        # protector and fortified calls.
        program = os.path.join(self.prefix, "bin/mctest")
        header = run(["readelf", "--file-header", "--program-headers", "--dynamic", "--wide",
                      program]).stdout
        elf_type = re.search(r"(?m)^\s*Type:\s+(\S+)", header).group(1)
        segments = re.findall(r"(?m)^\s+([A-Z_]+)\s+0x", header)
        dynamic = dict(re.findall(r"(?m)^\s*0x[0-9a-f]+ \((\w+)\)\s+(.*)$", header))
        self.assertEqual(elf_type, "DYN")
        self.assertIn("GNU_RELRO", segments)
        self.assertEqual(dynamic.get("FLAGS_1", "").split(), ["Flags:", "NOW", "PIE"])
        self.assertEqual({"RPATH", "RUNPATH"} & set(dynamic), set())
        imports = run(["nm", "--dynamic", "--undefined-only", program]).stdout
        self.assertIn("__stack_chk_fail", imports)
        self.assertRegex(imports, r"__\w+_chk@")

    def test_metainfo_is_valid_and_matches_the_desktop_entry(self):
        path = os.path.join(self.prefix, METAINFO)
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic", path])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # The notes left are infos: the id's top-level domain is .invalid, which claims no one's
        # name; and the developer is named in both AppStream 1.0's form and the older one, of
        # which each release's validator calls one unknown or deprecated.
        notes = re.findall(r"(?m)^([EWIP]): [^:\s]+(?::\d+)?: (\S+)(?: (\S+))?", result.stdout)
        self.assertIn(("I", "cid-maybe-not-rdns", "invalid.mctest.mctest"), notes, result.stdout)
        self.assertLessEqual(set(notes), {("I", "cid-maybe-not-rdns", "invalid.mctest.mctest"),
                                          ("I", "unknown-tag", "developer"),
                                          ("I", "developer-name-tag-deprecated", "")},
                             result.stdout)

        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id") + ".metainfo.xml", os.path.basename(path))
        self.assertEqual(component.findtext("project_license"), "MIT")
        self.assertEqual(component.findtext("metadata_license"), "CC0-1.0")
        self.assertEqual(component.find("content_rating").get("type"), "oars-1.1")
        self.assertTrue(component.findtext("description/p").strip())
        self.assertEqual(component.findtext("developer/name"), component.findtext("developer_name"))
        self.assertTrue(component.findtext("developer_name"))
        # The project has no site: its address, like the screenshot's, claims no one's domain.
        self.assertRegex(component.findtext("url[@type='homepage']"), r"^https://[^/]+\.invalid/")

        entry = desktop_entry(self.prefix)
        for key in ("name", "summary"):
            texts = {e.get(XML_LANG): e.text for e in component.findall(key)}
            self.assertEqual(set(texts), {None, "ru"}, key)
            self.assertTrue(texts[None].isascii(), key)
            self.assertRegex(texts["ru"], "[А-Яа-яЁё]", key)
        names = {e.get(XML_LANG): e.text for e in component.findall("name")}
        self.assertEqual(names, {None: entry["Name"], "ru": entry["Name[ru]"]})

        launchable = component.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "share/applications",
                                                    launchable.text)))
        self.assertEqual([c.text for c in component.findall("categories/category")],
                         [c for c in entry["Categories"].split(";") if c])
        self.assertEqual(component.findtext("provides/binary"), entry["Exec"])

        image = component.find("screenshots/screenshot[@type='default']/image")
        self.assertTrue(image.text.endswith("/window.png"), image.text)
        self.assertEqual((int(image.get("width")), int(image.get("height"))),
                         png_size(source_path("docs/window.png")))

        release = component.find("releases/release")
        changelog = changelog_fields(self.prefix)
        self.assertEqual(release.get("version"), os.environ["MCTEST_VERSION"])
        self.assertEqual(release.get("version"), changelog["Version"])
        self.assertEqual(release.get("date"), changelog_date(changelog))

    def test_changelog_names_this_version_and_the_project(self):
        fields = changelog_fields(self.prefix)
        self.assertEqual(fields["Version"], os.environ["MCTEST_VERSION"])
        self.assertEqual(fields["Maintainer"], "mctest developers <mctest@mctest.invalid>")
        with open(os.path.join(self.prefix, CHANGELOG), "rb") as f:
            # gzip -n: no name and no time stamp, so the package builds the same each time.
            self.assertEqual(f.read(8)[4:8], b"\0\0\0\0")

    def test_copyright_is_machine_readable_and_carries_the_licence(self):
        with open(os.path.join(self.prefix, COPYRIGHT), encoding="utf-8") as f:
            paragraphs = [p for p in f.read().split("\n\n") if p.strip()]
        header, files, licence = (deb822(p) for p in paragraphs)
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "mctest")
        self.assertEqual(files["Files"], "*")
        self.assertEqual(files["Copyright"], "2026 The mctest developers")
        self.assertEqual(files["License"], "Expat")

        name, _, text = licence["License"].partition("\n")
        self.assertEqual(name, "Expat")
        with open(source_path("LICENSE"), encoding="utf-8") as f:
            source = f.read()
        self.assertIn("Copyright (c) " + files["Copyright"] + "\n", source)
        notice = source.split("\n\n", 2)[2].strip()
        self.assertEqual(text, notice)

