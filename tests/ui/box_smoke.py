#!/usr/bin/python3
"""The real ktv-box end to end under Xvfb, with real X key events (xdotool) and the LAN off.

Starts its own X server, a demo catalogue made by ktvtool and settings that keep the box to
this machine; follows the box's --trace lines after each key; leaves screenshots.
Usage: box_smoke.py KTV_BOX KTVTOOL SCREENSHOT_DIR
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xserver import closed_services_settings, start_x  # noqa: E402

BOX, TOOL, SHOTS = sys.argv[1], sys.argv[2], sys.argv[3]


def fail(message):
    print("box_smoke: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


for tool in ("Xvfb", "xdotool", "import"):
    if not shutil.which(tool):
        fail(tool + " is missing (scripts/install-deps.sh test)")

work = tempfile.mkdtemp(prefix="ktv-box-smoke-")
os.makedirs(SHOTS, exist_ok=True)
assets = os.path.join(work, "assets")
os.makedirs(assets)
subprocess.run([TOOL, "gen-catalogue", "300", "--seed", "3", "-o", os.path.join(assets, "BookHolderSong.asset")],
               check=True, stdout=subprocess.DEVNULL)
config = os.path.join(work, "ktv.toml")
with open(config, "w", encoding="utf-8") as f:
    f.write(closed_services_settings(os.path.join(work, "data"), assets))

try:
    xvfb, display = start_x()
except RuntimeError as e:
    fail(str(e))
env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=work, HOME=work)
env.pop("QT_QPA_PLATFORM", None)

box = subprocess.Popen([BOX, "--config", config, "--trace"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=env, text=True)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l) for l in box.stdout], daemon=True).start()
seen = []


def wait_for(predicate, what, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        try:
            line = lines.get(timeout=0.2)
        except queue.Empty:
            if box.poll() is not None:
                fail("ktv-box ended (%s) while waiting for %s; stderr: %s" % (box.returncode, what, box.stderr.read()))
            continue
        try:
            event = json.loads(line)
        except ValueError:
            fail("not a JSON trace line: " + line)
        seen.append(event)
        if predicate(event):
            return event
    fail("no %s within %ss; trace so far: %s" % (what, timeout, seen[-10:]))


def focus_is(control):
    return lambda e: e.get("event") == "focus" and e.get("id") == control


def xdo(*args):
    return subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True, text=True).stdout


def key(name):
    xdo("key", "--window", window, name)


def shot(name):
    subprocess.run(["import", "-display", display, "-window", "root", os.path.join(SHOTS, name + ".png")],
                   env=env, check=True)


try:
    wait_for(focus_is("main/menu/order"), "the first focus")
    ready = wait_for(lambda e: e.get("event") == "ready", "the ready main menu")
    print("box_smoke: ready after %.0f ms" % ready["ms"])
    window = xdo("search", "--sync", "--pid", str(box.pid)).split()[0]
    # No window manager: the window gets the keys only once focused.
    xdo("windowfocus", "--sync", window)

    for name, control in (("Right", "main/menu/ordered"), ("Right", "main/menu/singer"), ("Down", "main/menu/talent"),
                          ("Down", "main/menu/feedback"), ("Right", "main/menu/network"), ("Right", "main/menu/cache"),
                          ("Right", "main/menu/keypadTest")):
        key(name)
        wait_for(focus_is(control), "focus on " + control + " after " + name)
    time.sleep(0.4)  # the focus frame fades in over 120 ms; llvmpipe draws a frame in tens of ms
    shot("box-smoke-main")
    key("Left")
    wait_for(focus_is("main/menu/cache"), "focus back on the cache button")
    key("Return")
    wait_for(lambda e: e.get("event") == "toast" and e.get("text"), "the toast of a later step")
    key("Right")
    wait_for(focus_is("main/menu/keypadTest"), "focus on the key-pad button")
    key("Return")
    wait_for(lambda e: e.get("event") == "open" and e.get("id") == "page/keypad", "the key-pad page opening")
    wait_for(focus_is("search/key0"), "focus on the first key")
    key("Return")
    wait_for(focus_is("search/pad/close"), "the pad's centre")
    key("Up")
    wait_for(lambda e: e.get("event") == "log" and "OnValueChange" in e.get("text", ""), "the typed character")
    time.sleep(0.3)
    shot("box-smoke-keypad")
    key("Escape")
    wait_for(lambda e: e.get("event") == "close" and e.get("id") == "page/keypad", "the page closing on Back")
    wait_for(focus_is("main/menu/keypadTest"), "the focus back on the button that opened the page")
    # Back twice on the main menu quits.
    key("Escape")
    wait_for(lambda e: e.get("event") == "toast", "the quit hint")
    key("Escape")
    try:
        rc = box.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail("Back twice did not quit")
    if rc != 0:
        fail("ktv-box ended with %s: %s" % (rc, box.stderr.read()))
    print("box_smoke: ok (%d trace lines)" % len(seen))
finally:
    if box.poll() is None:
        box.kill()
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(work, ignore_errors=True)
