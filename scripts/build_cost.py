#!/usr/bin/env python3
"""Where a build's time went, read from the build folder's ninja log and dependency log.

    scripts/build_cost.py [build]                 steps of the last build: wall time, objects, links
    scripts/build_cost.py [build] --headers 25    also the headers by what their inclusion costs

Times come from the last build recorded in the log (a cold build gives the whole picture; an incremental
one shows only what it rebuilt). A header's cost is the compile time of a file that includes only that
header, measured here with the flags of an object that includes it, times the number of objects that
include it: what every object pays again for it.
"""
import argparse
import collections
import json
import os
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def last_build(log_path):
    """The steps (start ms, end ms, output) of the last build in a ninja log."""
    steps = []
    with open(log_path) as log:
        for line in log:
            if line.startswith('#'):
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 4:
                continue
            start, end, output = int(parts[0]), int(parts[1]), parts[3]
            # Each run of ninja restarts its clock and logs steps as they end: an end before the
            # previous step's end begins a new run.
            if steps and end < steps[-1][1]:
                steps = []
            steps.append((start, end, output))
    # A later run of the same output replaces the earlier one.
    by_output = {}
    for step in steps:
        by_output[step[2]] = step
    return list(by_output.values())


def is_link(output):
    return not output.endswith(('.o', '.a', '.gch', '.pch')) and '/CMakeFiles/' not in output


def show_steps(steps, top):
    objects = [(e - s, o) for s, e, o in steps if o.endswith('.o')]
    links = [(e - s, o) for s, e, o in steps if is_link(o)]
    wall = (max(e for _, e, _ in steps) - min(s for s, _, _ in steps)) / 1000 if steps else 0
    print(f'steps {len(steps)}, wall {wall:.0f} s')
    if objects:
        times = sorted(t for t, _ in objects)
        print(f'objects {len(objects)}: median {statistics.median(times) / 1000:.1f} s, '
              f'90th {times[int(len(times) * 0.9)] / 1000:.1f} s, sum {sum(times) / 1000:.0f} s')
    if links:
        times = sorted(t for t, _ in links)
        print(f'links {len(links)}: median {statistics.median(times) / 1000:.1f} s, '
              f'slowest {times[-1] / 1000:.1f} s, sum {sum(times) / 1000:.0f} s')
    for title, rows in (('slowest objects', objects), ('slowest links', links)):
        print(f'\n{title}:')
        for t, o in sorted(rows, reverse=True)[:top]:
            print(f'  {t / 1000:6.1f} s  {o}')


def header_users(build):
    """header -> objects that include it, from ninja's dependency log."""
    out = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True,
                         check=True).stdout
    users = collections.defaultdict(set)
    current = None
    for line in out.splitlines():
        if line and not line.startswith(' '):
            current = line.split(':')[0]
        elif line.strip() and current:
            users[os.path.normpath(os.path.join(build, line.strip()))].add(current)
    return users


def compile_command(build, obj):
    with open(os.path.join(build, 'compile_commands.json')) as f:
        for entry in json.load(f):
            if entry.get('output', '') == obj or re.search(r'-o ' + re.escape(obj) + r'( |$)', entry['command']):
                return entry
    return None


def time_header(entry, header):
    args = shlex.split(entry['command'])
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ('-o', '-c'):
            skip = True
            continue
        if a.endswith('ccache'):
            continue
        kept.append(a)
    with tempfile.NamedTemporaryFile('w', suffix='.cpp', delete=False) as src:
        src.write(f'#include "{header}"\n')
    try:
        start = time.monotonic()
        done = subprocess.run(kept + ['-fsyntax-only', src.name], cwd=entry['directory'],
                              capture_output=True)
        return time.monotonic() - start if done.returncode == 0 else None
    finally:
        os.unlink(src.name)


def show_headers(build, count):
    users = header_users(build)
    # The candidates: the headers most objects include, ours and the libraries' alike.
    ranked = sorted(users.items(), key=lambda kv: len(kv[1]), reverse=True)
    candidates = [(h, objs) for h, objs in ranked if h.endswith(('.h', '.hpp', '.hxx')) or '/include/c++/' in h
                  or re.search(r'/Q[A-Za-z]+$', h)][:count * 3]
    costs = []
    for header, objs in candidates:
        entry = compile_command(build, sorted(objs)[0])
        if entry is None:
            continue
        seconds = time_header(entry, header)
        if seconds is not None:
            costs.append((seconds * len(objs), seconds, len(objs), header))
    print('\nheaders by what their inclusion costs (alone, times the objects that include it):')
    for total, seconds, n, header in sorted(costs, reverse=True)[:count]:
        print(f'  {total:7.0f} s = {seconds:5.2f} s x {n:4d}  {header}')


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', nargs='?', default='build')
    parser.add_argument('--top', type=int, default=15, help='rows of the slowest objects and links')
    parser.add_argument('--headers', type=int, default=0, help='also rank this many headers by cost')
    args = parser.parse_args()
    log = os.path.join(args.build, '.ninja_log')
    if not os.path.exists(log):
        sys.exit(f'{log}: no ninja log; build first')
    show_steps(last_build(log), args.top)
    if args.headers:
        show_headers(args.build, args.headers)


if __name__ == '__main__':
    main()
