#!/usr/bin/env python3
"""Builds the demo server's folder: the documents, the banner, and a package
made of a zip split into volumes (holding an installer script packed
executable) with a configuration document that lists every file with its
size and SHA-256 digest. With --sign-key the two documents are signed
(DOCUMENT.sig beside each) by the brambleton-sign tool named with --signer.

Usage: make_package.py --out DIR [--server URL] [--collector URL]
                       [--payload-kb N] [--volumes N] [--version V]
                       [--sign-key PEM --signer PATH]
"""
import argparse
import datetime
import hashlib
import os
import random
import shutil
import stat
import subprocess
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def add_tree(archive, root):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            info = zipfile.ZipInfo(rel, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3  # Unix: keep the permission bits
            info.external_attr = (stat.S_IFREG | os.stat(path).st_mode & 0o777) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--server", default="http://127.0.0.1:47810")
    parser.add_argument("--collector", default="https://127.0.0.1:47811")
    parser.add_argument("--payload-kb", type=int, default=24 * 1024)
    parser.add_argument("--volumes", type=int, default=3)
    parser.add_argument("--version", default="1.0")
    parser.add_argument("--sign-key")
    parser.add_argument("--signer")
    args = parser.parse_args()
    if bool(args.sign_key) != bool(args.signer):
        parser.error("--sign-key and --signer go together")

    out = os.path.abspath(args.out)
    www = os.path.join(HERE, "www")
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(www, out, ignore=shutil.ignore_patterns("*.in"))

    # The package: the bundled files plus an incompressible payload, so the
    # download takes long enough to watch.
    staging = os.path.join(out, ".staging")
    shutil.copytree(os.path.join(HERE, "package"), staging)
    rng = random.Random(20261215)
    with open(os.path.join(staging, "data", "world.pak"), "wb") as payload:
        for _ in range(args.payload_kb):
            payload.write(rng.randbytes(1024))
    archive_path = os.path.join(out, "game.zip")
    with zipfile.ZipFile(archive_path, "w") as archive:
        add_tree(archive, staging)
    shutil.rmtree(staging)

    with open(archive_path, "rb") as source:
        data = source.read()
    os.remove(archive_path)
    count = max(1, args.volumes)
    step = (len(data) + count - 1) // count
    names = []
    for k in range(count):
        name = "game.zip.%03d" % (k + 1)
        with open(os.path.join(out, name), "wb") as volume:
            volume.write(data[k * step:(k + 1) * step])
        names.append(name)

    def sha256(name):
        with open(os.path.join(out, name), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    files = "\n".join(
        '    <file group="game" url="%s/%s" hash="%d" id="%d" sha256="%s"/>'
        % (args.server, name, os.path.getsize(os.path.join(out, name)), i + 1, sha256(name))
        for i, name in enumerate(names))
    with open(os.path.join(www, "config", "tolvo_ex_ket.xml.in"), encoding="utf-8") as template:
        text = template.read()
    text = (text.replace("@FILES@", files).replace("@ARCHIVE@", names[0])
            .replace("@SERVER@", args.server).replace("@COLLECTOR@", args.collector)
            .replace('version="1.0"', 'version="%s"' % args.version))
    with open(os.path.join(out, "config", "tolvo_ex_ket.xml"), "w", encoding="utf-8") as config:
        config.write(text)
    if args.sign_key:
        # Signed last: a document changed after signing no longer verifies.
        documents = [os.path.join(out, "config", name)
                     for name in ("tolvo_ex_multi_lang.xml", "tolvo_ex_ket.xml")]
        # The program never takes a release lower than one it took before, nor
        # the same release with other bytes: the time in seconds only grows
        # between runs. Good for 30 days.
        release = str(int(time.time()))
        expires = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)).strftime("%Y-%m-%d")
        subprocess.run([args.signer, "sign", "--release", release, "--expires", expires, args.sign_key] + documents,
                       check=True, stdout=subprocess.DEVNULL)
    print(out)


if __name__ == "__main__":
    sys.exit(main())
