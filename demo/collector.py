#!/usr/bin/env python3
"""Demo seed collector: decrypts, verifies and prints every seed report.

Usage: demo/collector.py [options of tests/servers/collector.py]

Defaults: HTTPS on 127.0.0.1:47811 with the demo certificate
(demo/certs/collector.pem, issued by demo/certs/ca.pem for IP 127.0.0.1),
the demo collector key (demo/collector_private_key.pem, the private half of
demo/collector_public_key.txt, which is the build's default collector key),
the build's default master-key prefix and IV, a throw interval of 5 seconds,
and every report printed to stdout. Later options override these, e.g.
"--port 0" for any free port (announced as "PORT <n>").

The downloader trusts the demo CA when started with
CURL_CA_BUNDLE=demo/certs/ca.pem. Seed addresses for the game configuration:
  https://127.0.0.1:47811/getthrowinterval   https://127.0.0.1:47811/getseedkey
  https://127.0.0.1:47811/poststart          https://127.0.0.1:47811/postseed
  https://127.0.0.1:47811/postend
"""

import os
import runpy
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULTS = [
    "--private-key", os.path.join(HERE, "collector_private_key.pem"),
    "--cert", os.path.join(HERE, "certs", "collector.pem"),
    "--key", os.path.join(HERE, "certs", "collector.key"),
    "--port", "47811",
    "--interval", "5",
    "--print",
]

if __name__ == "__main__":
    server = os.path.join(HERE, "..", "tests", "servers", "collector.py")
    sys.argv = [server] + DEFAULTS + sys.argv[1:]
    runpy.run_path(server, run_name="__main__")
