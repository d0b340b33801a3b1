#!/usr/bin/python3
"""The box's figures, measured on the real ktv-box under an X server of its own (Xvfb, Mesa
llvmpipe) with a 100,000-song catalogue, the LAN off and every outside service on a closed
loopback port:

  start    process start (just before exec) to the first drawn frame of the interactive main
           menu with the catalogue in ("ready" in --trace); warm, and cold (page cache dropped,
           empty shader caches; needs root, else skipped)
  key      X key event (xdotool, its own start included) to the drawn frame that shows the
           moved focus ("shown" in --trace)
  idle     CPU of the box on the still main menu, in % of one core, over 10 s
  memory   resident memory on the main menu, and our share above a bare Qt Quick window

Usage: bench/box_figures.py BUILD_DIR   (build with -DKTV_BUILD_BENCH=ON: ktv-box, ktvtool,
bare-quick-window)
"""
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
from xserver import closed_services_settings, start_x  # noqa: E402

build = os.path.abspath(sys.argv[1])
BOX = os.path.join(build, "apps", "box", "ktv-box")
TOOL = os.path.join(build, "tools", "ktvtool")
BARE = os.path.join(build, "bench", "bare-quick-window")
SONGS = 100000

work = os.path.join(build, "bench-box")
assets = os.path.join(work, "assets")
os.makedirs(assets, exist_ok=True)
asset = os.path.join(assets, "BookHolderSong.asset")
if not os.path.exists(asset):
    subprocess.run([TOOL, "gen-catalogue", str(SONGS), "--seed", "1", "-o", asset], check=True, stdout=subprocess.DEVNULL)
config = os.path.join(work, "ktv.toml")
with open(config, "w", encoding="utf-8") as f:
    f.write(closed_services_settings(os.path.join(work, "data"), assets))

xvfb, display = start_x()


class Run:
    """One ktv-box (or bare window) process with its stdout lines as they come."""

    def __init__(self, argv, home):
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_RUNTIME_DIR=home)
        env.pop("QT_QPA_PLATFORM", None)
        self.lines = queue.Queue()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.strip()))

    def wait(self, predicate, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            try:
                at, line = self.lines.get(timeout=0.5)
            except queue.Empty:
                if self.proc.poll() is not None:
                    raise RuntimeError("ended with %s" % self.proc.returncode)
                continue
            try:
                event = json.loads(line) if line.startswith("{") else {"event": line}
            except ValueError:
                continue
            if predicate(event):
                return at, event
        raise RuntimeError("timed out")

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def box_run(home):
    return Run([BOX, "--config", config, "--trace"], home)


def start_ms(home):
    run = box_run(home)
    at, _ = run.wait(lambda e: e.get("event") == "ready")
    return run, (at - run.started) * 1000


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


results = {}
try:
    warm_home = tempfile.mkdtemp(prefix="ktv-bench-warm-")
    run, _ = start_ms(warm_home)  # fills the page cache and the shader caches
    run.stop()
    warm = []
    for _ in range(5):
        run, ms = start_ms(warm_home)
        warm.append(ms)
        run.stop()
    results["start_warm_ms"] = warm

    cold = []
    if os.geteuid() == 0:
        for _ in range(3):
            home = tempfile.mkdtemp(prefix="ktv-bench-cold-")  # no shader caches
            drop_caches()
            run, ms = start_ms(home)
            cold.append(ms)
            run.stop()
            shutil.rmtree(home, ignore_errors=True)
    results["start_cold_ms"] = cold

    run, _ = start_ms(warm_home)
    window = subprocess.run(["xdotool", "search", "--sync", "--pid", str(run.proc.pid)], env=dict(os.environ, DISPLAY=display),
                            check=True, capture_output=True, text=True).stdout.split()[0]
    xenv = dict(os.environ, DISPLAY=display)
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=xenv, check=True)
    time.sleep(1.0)

    # Idle: the still main menu, the core's frames still running.
    time.sleep(2.0)
    c0, t0 = run.cpu_seconds(), time.monotonic()
    time.sleep(10.0)
    c1, t1 = run.cpu_seconds(), time.monotonic()
    results["idle_cpu_percent"] = 100.0 * (c1 - c0) / (t1 - t0)
    results["rss_mb"] = run.rss_kb() / 1024.0

    latencies = []
    for i in range(20):
        key, target = ("Right", "main/menu/ordered") if i % 2 == 0 else ("Left", "main/menu/order")
        t = time.monotonic()
        subprocess.run(["xdotool", "key", "--window", window, key], env=xenv, check=True)
        at, _ = run.wait(lambda e, target=target: e.get("event") == "shown" and e.get("id") == target, timeout=5)
        latencies.append((at - t) * 1000)
        time.sleep(0.3)  # let the 120 ms focus animation end before the next key
    results["key_to_shown_ms"] = latencies
    run.stop()

    bare = Run([BARE], warm_home)
    bare.wait(lambda e: e.get("event") == "ready")
    time.sleep(2.0)
    results["bare_window_rss_mb"] = bare.rss_kb() / 1024.0
    bare.stop()
finally:
    xvfb.terminate()
    xvfb.wait()


def summary(values):
    return "median %.0f, min %.0f, max %.0f (n=%d)" % (statistics.median(values), min(values), max(values), len(values))


print("ktv-box figures, %d songs, Xvfb + llvmpipe, %d cores" % (SONGS, os.cpu_count()))
print("  start to interactive main menu, warm: %s ms" % summary(results["start_warm_ms"]))
if results["start_cold_ms"]:
    print("  start to interactive main menu, cold: %s ms" % summary(results["start_cold_ms"]))
else:
    print("  start, cold: skipped (dropping the page cache needs root)")
print("  key press to the drawn focus: %s ms" % summary(results["key_to_shown_ms"]))
print("  idle CPU on the main menu: %.2f %% of one core" % results["idle_cpu_percent"])
print("  resident memory: %.0f MB; bare Qt Quick window %.0f MB; our share %.0f MB" %
      (results["rss_mb"], results["bare_window_rss_mb"], results["rss_mb"] - results["bare_window_rss_mb"]))
print(json.dumps(results))
