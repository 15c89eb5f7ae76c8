#!/usr/bin/env python3
"""The Debian package as a user gets it: built with cpack from the build
folder (into a temporary folder), unpacked with dpkg-deb -x, and checked:
the file list, the control fields, the desktop entry and AppStream
validators, lintian, the Debian documents and the manual page, the icon
sizes, and the unpacked program's --version without a display.

Usage: package_test.py BUILD_DIR VERSION
"""
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD = None
VERSION = None
SIZES = (16, 32, 48, 64, 128, 256)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="brambleton-package-")
        # The test build has the demo's settings: packed for this test only.
        made = run(["cpack", "-G", "DEB", "-D", "CPACK_BRAMBLETON_ALLOW_DEMO_PACKAGE=ON",
                    "-B", os.path.join(cls.temp, "out")], cwd=BUILD)
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        cls.deb = os.path.join(cls.temp, "out", "brambleton_%s_amd64.deb" % VERSION)
        if not os.path.isfile(cls.deb):
            raise AssertionError("no %s; cpack said:\n%s" % (cls.deb, made.stdout))
        cls.root = os.path.join(cls.temp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def metainfo(self):
        folder = self.path("usr/share/metainfo")
        names = os.listdir(folder)
        self.assertEqual(len(names), 1, names)
        self.assertTrue(names[0].endswith(".metainfo.xml"), names)
        return os.path.join(folder, names[0])

    def test_holds_the_program_and_its_desktop_files_only(self):
        files = set()
        for folder, _, names in os.walk(self.root):
            for name in names:
                files.add(os.path.relpath(os.path.join(folder, name), self.root))
        expected = {
            "usr/bin/brambleton",
            "usr/share/applications/brambleton.desktop",
            "usr/share/doc/brambleton/copyright",
            "usr/share/doc/brambleton/changelog.gz",
            "usr/share/man/man1/brambleton.1.gz",
            "usr/share/icons/hicolor/scalable/apps/brambleton.svg",
            os.path.relpath(self.metainfo(), self.root),
        } | {"usr/share/icons/hicolor/%dx%d/apps/brambleton.png" % (s, s) for s in SIZES}
        self.assertEqual(files, expected)
        self.assertTrue(os.access(self.path("usr/bin/brambleton"), os.X_OK))

    def test_control_fields_name_the_version_and_the_libraries(self):
        fields = {}
        for field in ("Package", "Version", "Architecture", "Depends", "Section", "Homepage"):
            fields[field] = run(["dpkg-deb", "-f", self.deb, field]).stdout.strip()
        self.assertEqual(fields["Package"], "brambleton")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], "amd64")
        # The section of a program in /usr/bin (games belong in /usr/games).
        self.assertEqual(fields["Section"], "net")
        self.assertTrue(fields["Homepage"].startswith("https://"), fields["Homepage"])
        # Worked out from the shared libraries the program links.
        for library in ("libwxgtk3.2-1", "libwxgtk-webview3.2-1", "libcurl4", "libssl3", "libjsoncpp",
                        "libminizip1", "libglib2.0-0", "libc6"):
            self.assertIn(library, fields["Depends"])

    def test_a_build_with_the_demo_settings_is_not_packed_without_the_switch(self):
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            cache = f.read()
        server = re.search(r"^BRAMBLETON_CONFIG_SERVER:STRING=(.*)$", cache, re.M).group(1)
        if not re.match(r"^(127\.|localhost)", server):
            self.skipTest("this build has a server of its own: " + server)
        out = os.path.join(self.temp, "refused")
        made = run(["cpack", "-G", "DEB", "-B", out], cwd=BUILD)
        said = made.stdout + made.stderr
        self.assertNotEqual(made.returncode, 0, said)
        self.assertIn("This build has the demo's settings", said)
        self.assertIn("-DBRAMBLETON_CONFIG_SERVER=<host[:port]> (now %s, a loopback address)" % server, said)
        self.assertIn("-DBRAMBLETON_ALLOW_DEMO_PACKAGE=ON", said)
        self.assertFalse([n for n in os.listdir(out) if n.endswith(".deb")] if os.path.isdir(out) else [])

    def test_lintian_reports_no_errors_or_warnings(self):
        checked = run(["lintian", "--tag-display-limit", "0", self.deb])
        found = [line for line in checked.stdout.splitlines() if line.startswith(("E:", "W:"))]
        self.assertEqual(found, [], checked.stdout + checked.stderr)
        self.assertNotIn("E:", checked.stderr)

    def test_debian_documents_and_manual_page(self):
        with open(self.path("usr/share/doc/brambleton/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), copyright_text)
        self.assertRegex(copyright_text, r"\nFiles: \*\nCopyright: \S.*\nLicense: \S+\n")
        with gzip.open(self.path("usr/share/doc/brambleton/changelog.gz"), "rt", encoding="utf-8") as f:
            changelog = f.read()
        self.assertTrue(changelog.startswith("brambleton (%s) unstable; urgency=medium\n" % VERSION), changelog)
        self.assertRegex(changelog, r"\n -- .+ <.+>  \w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} \+0000\n$")
        with gzip.open(self.path("usr/share/man/man1/brambleton.1.gz"), "rt", encoding="utf-8") as f:
            manual = f.read()
        self.assertIn(".TH BRAMBLETON \"1\"", manual)
        for words in ("\\-\\-max\\-speed", "\\-\\-connections", "from 1 to 99", "Progress reports", "machine id",
                      ".SH ENVIRONMENT", ".SH FILES", "BRAMBLETON_EXTRACT_WORKERS", "resumer.xml",
                      ".SH \"LANGUAGE TEXTS\"", ".SH \"BUILD SETTINGS\""):
            self.assertIn(words, manual)

    def test_desktop_entry_is_valid_and_names_the_program_icon_and_window_class(self):
        entry = self.path("usr/share/applications/brambleton.desktop")
        checked = run(["desktop-file-validate", entry])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout + checked.stderr, "")
        with open(entry, encoding="utf-8") as f:
            text = f.read()
        for line in ("Type=Application", "Name=Brambleton", "Exec=brambleton", "Icon=brambleton",
                     "Categories=Game;", "StartupWMClass=brambleton"):
            self.assertIn("\n" + line + "\n", text)
        self.assertRegex(text, r"\nComment=\S")

    def test_metainfo_is_valid_and_names_this_release(self):
        path = self.metainfo()
        checked = run(["appstreamcli", "validate", "--no-net", path])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        root = ElementTree.parse(path).getroot()
        self.assertEqual(os.path.basename(path), root.findtext("id") + ".metainfo.xml")
        self.assertEqual(root.find("launchable").text, "brambleton.desktop")
        self.assertEqual([r.get("version") for r in root.iter("release")], [VERSION])
        self.assertTrue(root.findtext("project_license"))
        self.assertTrue(root.findtext("developer_name"))
        self.assertTrue(root.find("url[@type='homepage']").text.startswith("https://"))
        # What the progress reports hold is said where software centres show it.
        description = " ".join("".join(p.itertext()) for p in root.find("description").iter("p"))
        for words in ("progress reports", "collector", "operating system", "machine id"):
            self.assertIn(words, " ".join(description.split()))

    def test_icons_have_their_sizes(self):
        for size in SIZES:
            with self.subTest(size=size):
                with open(self.path("usr/share/icons/hicolor/%dx%d/apps/brambleton.png" % (size, size)), "rb") as f:
                    head = f.read(33)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(head[12:16], b"IHDR")
                self.assertEqual(struct.unpack(">II", head[16:24]), (size, size))
                self.assertEqual(head[25], 6, "RGBA, so the icon is transparent around the berry")
        svg = ElementTree.parse(self.path("usr/share/icons/hicolor/scalable/apps/brambleton.svg")).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def test_unpacked_program_answers_without_a_display(self):
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        program = self.path("usr/bin/brambleton")
        version = run([program, "--version"], env=environment)
        self.assertEqual((version.returncode, version.stdout, version.stderr), (0, "brambleton %s\n" % VERSION, ""))
        usage = run([program, "--help"], env=environment)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertTrue(re.match(r"Usage:\n +brambleton ", usage.stdout), usage.stdout)
        self.assertIn("Progress reports:", usage.stdout)
        self.assertIn("machine id", usage.stdout)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    BUILD, VERSION = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
