#!/usr/bin/python3
"""Runs a test program with DISPLAY set to an X server of its own (Xvfb), for the tests that
need OpenGL. Usage: with_x.py PROGRAM [ARGS...]"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xserver import start_x  # noqa: E402

server, display = start_x(1280, 720)
try:
    env = dict(os.environ, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    sys.exit(subprocess.run(sys.argv[1:], env=env).returncode)
finally:
    server.terminate()
    server.wait()
