#!/usr/bin/python3
"""Start-up of the build's programs: each started N times, medians printed.

Per program: the shared libraries it loads; through startup_probe (preloaded), the wall time
until its main is entered and the peak resident memory until then and until its exit; the
whole process's wall time from separate runs without the probe. The time to main is what a
program pays before doing anything: exec, the dynamic loader, the libraries' initialisers.

Usage: bench/startup.py BUILD_DIR [--runs N] [--asset ASSET] [--probe FILE] [--only NAME...]
  BUILD_DIR  a build folder holding tools/ and tests/ (build-bench, or build with --probe)
  --asset    also time `ktvtool catalogue ASSET` (e.g. one from `ktvtool gen-catalogue 100000`)
  --probe    startup_probe's file (default: BUILD_DIR/bench/startup_probe.so)
  --only     time only the programs whose label contains one of these words
"""
import argparse
import glob
import os
import statistics
import subprocess
import sys
import time


def programs(build, asset):
    tool = os.path.join(build, "tools", "ktvtool")
    found = [("ktvtool --help", [tool, "--help"])]
    if asset:
        found.append(("ktvtool catalogue", [tool, "catalogue", asset]))
    found.append(("operator-sim --help", [os.path.join(build, "tools", "operator-sim", "operator-sim"), "--help"]))
    tests = sorted(glob.glob(os.path.join(build, "tests", "ktv_tests_*")) +
                   glob.glob(os.path.join(build, "tests", "*", "ktv_tests_*")))
    for path in tests:
        if os.path.isfile(path) and os.access(path, os.X_OK):
            found.append((os.path.basename(path) + " --gtest_list_tests", [path, "--gtest_list_tests"]))
    return found


def library_count(argv):
    env = dict(os.environ, LD_TRACE_LOADED_OBJECTS="1")
    out = subprocess.run([argv[0]], env=env, capture_output=True, text=True).stdout
    return sum(1 for line in out.splitlines() if line.strip())


def spawn(argv, env):
    """One run: (start ns, wall ns, exit status)."""
    quiet = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
             (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0),
             (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0)]
    start = time.monotonic_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=quiet)
    _, status, _ = os.wait4(pid, 0)
    end = time.monotonic_ns()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit(f"{' '.join(argv)}: exit status {status}")
    return start, end - start


def time_program(argv, runs, probe):
    """Medians: time to main (ms), peak RSS at main and at exit (MiB), whole wall time (ms); min to main."""
    wall, to_main, rss_main, rss_exit = [], [], [], []
    for _ in range(runs):
        # The wall time without the probe, so it is the program's alone.
        wall.append(spawn(argv, os.environ)[1])

        r, w = os.pipe()
        os.set_inheritable(w, True)
        env = dict(os.environ, LD_PRELOAD=probe, KTV_STARTUP_FD=str(w))
        start, _ = spawn(argv, env)
        os.close(w)
        with os.fdopen(r) as f:
            report = {fields[0]: fields[1:] for fields in (line.split() for line in f) if len(fields) == 3}
        if "main" not in report or "exit" not in report:
            raise SystemExit(f"{' '.join(argv)}: the probe reported {report} (not preloaded?)")
        to_main.append(int(report["main"][0]) - start)
        rss_main.append(int(report["main"][1]))
        rss_exit.append(int(report["exit"][1]))
    med = statistics.median
    return med(to_main) / 1e6, med(rss_main) / 1024, med(wall) / 1e6, med(rss_exit) / 1024, min(to_main) / 1e6


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--asset")
    ap.add_argument("--probe")
    ap.add_argument("--only", nargs="*")
    a = ap.parse_args()
    probe = os.path.abspath(a.probe or os.path.join(a.build, "bench", "startup_probe.so"))
    if not os.path.exists(probe):
        sys.exit(f"{probe} is missing: build the startup_probe target (a build with -DKTV_BUILD_BENCH=ON)")

    print(f"{os.cpu_count()} cores, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}; "
          f"{a.runs} runs each, medians")
    print(f"{'program':44} {'libs':>5} {'to main ms':>11} {'(min)':>7} {'RSS at main MB':>15} "
          f"{'whole ms':>9} {'peak RSS MB':>12}")
    for label, argv in programs(a.build, a.asset):
        if a.only and not any(word in label for word in a.only):
            continue
        if not os.path.exists(argv[0]):
            continue
        main_ms, main_mb, wall_ms, peak_mb, min_ms = time_program(argv, a.runs, probe)
        print(f"{label:44} {library_count(argv):5d} {main_ms:11.2f} {min_ms:7.2f} {main_mb:15.1f} "
              f"{wall_ms:9.2f} {peak_mb:12.1f}", flush=True)
    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


main()
