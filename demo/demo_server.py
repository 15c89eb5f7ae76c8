#!/usr/bin/env python3
"""The demo configuration and package server: the same loopback file server
the tests use (GET, HEAD, byte ranges, 127.0.0.1 only), serving the folder
that make_package.py built.

Usage: demo_server.py --root DIR [--port 47810]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "servers"))

import file_server  # noqa: E402

if __name__ == "__main__":
    sys.exit(file_server.main())
