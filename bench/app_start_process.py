#!/usr/bin/env python3
"""Time from starting the program to its main window being shown, as a whole process, offscreen.

Usage: bench/app_start_process.py BUILD/app/kestrelon [RUNS]

Each run starts the program with fresh, empty user folders under a temporary home and watches its
standard error: Qt's offscreen platform writes a line the moment a top-level window is first shown
(it cannot pass size hints or raise windows), which is the main window at launch. The program is then
ended with SIGTERM, its normal quit path. Prints the median, minimum and maximum in milliseconds.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def one_run(program):
    home = tempfile.mkdtemp(prefix="kn-start-")
    try:
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                   KESTRELON_ROOT=os.path.join(home, "machine"))
        started = time.perf_counter()
        process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        shown = None
        for line in process.stderr:
            if "propagateSizeHints" in line or "raise()" in line:
                shown = (time.perf_counter() - started) * 1000
                break
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return shown
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    times = [t for t in (one_run(sys.argv[1]) for _ in range(runs)) if t is not None]
    if not times:
        sys.exit("the main window was never shown")
    print(f"start to main window shown: median {statistics.median(times):.1f} ms, "
          f"min {min(times):.1f} ms, max {max(times):.1f} ms over {len(times)} runs")


if __name__ == "__main__":
    main()
