#!/usr/bin/env python3
"""What publishers read: every language key, environment variable, build
setting and option that the program's sources read is named in the README
and in the manual page's include file (data/brambleton.h2m; the options
reach the manual page through --help).

Usage: docs_test.py SOURCE_DIR
"""
import glob
import os
import re
import sys
import unittest

SOURCE = None
PROGRAM_FOLDERS = ("app", "core", "config", "download", "log", "net", "platform", "seed", "widgets", "window")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def program_sources():
    for folder in PROGRAM_FOLDERS:
        for path in sorted(glob.glob(os.path.join(SOURCE, folder, "*.cpp")) +
                           glob.glob(os.path.join(SOURCE, folder, "*.h"))):
            yield read(path)


def found(pattern, texts):
    names = set()
    for text in texts:
        names.update(re.findall(pattern, text))
    return names


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.readme = read(os.path.join(SOURCE, "README.md"))
        cls.manual = read(os.path.join(SOURCE, "data", "brambleton.h2m"))
        cls.sources = list(program_sources())

    def assertNamed(self, names, where, text):
        self.assertTrue(names, "nothing found to look for")
        missing = sorted(n for n in names if not re.search(r"(?<![A-Z_])" + re.escape(n) + r"(?![A-Z_])", text))
        self.assertEqual(missing, [], "not in " + where)

    def test_language_keys(self):
        keys = found(r'"([EST]_[A-Z][A-Z_]*[A-Z])"', self.sources)
        self.assertIn("S_STOP_KEEP", keys)
        self.assertNamed(keys, "README.md", self.readme)
        self.assertNamed(keys, "data/brambleton.h2m", self.manual)

    def test_environment_variables(self):
        variables = found(r'(?:getenv|FromEnvironment)\("([A-Z_]+)"\)', self.sources)
        self.assertIn("BRAMBLETON_EXTRACT_WORKERS", variables)
        self.assertNamed(variables, "README.md", self.readme)
        self.assertNamed(variables, "data/brambleton.h2m", self.manual)

    def test_build_settings(self):
        cmake = [read(os.path.join(SOURCE, "CMakeLists.txt"))] + \
            [read(p) for p in sorted(glob.glob(os.path.join(SOURCE, "cmake", "*.cmake")))]
        settings = found(r'(?:set|option)\((BRAMBLETON_[A-Z_]+)\s[^)]*?(?:CACHE|"[^"]*"\s+(?:ON|OFF)\))', cmake)
        self.assertIn("BRAMBLETON_MAX_CONNECTIONS", settings)
        self.assertIn("BRAMBLETON_WERROR", settings)
        self.assertNamed(settings, "README.md", self.readme)
        self.assertNamed(settings, "data/brambleton.h2m", self.manual)

    def test_options(self):
        table = read(os.path.join(SOURCE, "app", "command_line.cpp"))
        options = set(re.findall(r'\{"([a-z-]+)", (?:\'.\'|0), G_OPTION_FLAG', table))
        self.assertIn("connections", options)
        self.assertNamed({"--" + o for o in options}, "README.md", self.readme)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    SOURCE = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
