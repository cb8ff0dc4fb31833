#!/usr/bin/env python3
"""Memory and processor use of the desktop program at rest with the overlay shown.

Starts build/native/src/hosts/gtk/quillmar with a private home folder, lets it settle,
then sums the proportional set size (Pss of /proc/PID/smaps_rollup) over its whole
process tree (the program and WebKit's processes) and measures the tree's processor
time over a window. Needs a display; on a machine without one:

    xvfb-run -a dbus-run-session -- python3 bench/desktop_idle.py

Options: --binary PATH, --settle SECONDS (default 20: past the update check at 10 s),
--window SECONDS (default 60), --samples N (memory samples over the window, default 4).
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf('SC_CLK_TCK')


def children_of():
    """Parent pid -> list of child pids, for every process."""
    tree = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                stat = f.read()
        except OSError:
            continue
        # The name may hold spaces and parentheses: the fields follow the last ")".
        fields = stat[stat.rindex(')') + 2:].split()
        tree.setdefault(int(fields[1]), []).append(int(entry))
    return tree


def process_tree(root):
    tree = children_of()
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        found.append(pid)
        queue.extend(tree.get(pid, []))
    return found


def name_of(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def pss_kib(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(')') + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build/native/src/hosts/gtk/quillmar'))
    parser.add_argument('--settle', type=float, default=20)
    parser.add_argument('--window', type=float, default=60)
    parser.add_argument('--samples', type=int, default=4)
    args = parser.parse_args()
    if not os.environ.get('DISPLAY') and not os.environ.get('WAYLAND_DISPLAY'):
        sys.exit('no display: run it under xvfb-run (see the top of this file)')
    if not os.access(args.binary, os.X_OK):
        sys.exit(f'{args.binary} is missing: build the project first')

    home = tempfile.mkdtemp(prefix='quillmar-bench-')
    env = {
        'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
        'DISPLAY': os.environ.get('DISPLAY', ''),
        'HOME': home,
        'XDG_DATA_HOME': os.path.join(home, 'data'),
        'XDG_CONFIG_HOME': os.path.join(home, 'config'),
        'XDG_CACHE_HOME': os.path.join(home, 'cache'),
        'XDG_RUNTIME_DIR': os.environ.get('XDG_RUNTIME_DIR', home),
        'TMPDIR': home,
        'QUILLMAR_LOG': 'error',
    }
    for name in ('XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS'):
        if name in os.environ:
            env[name] = os.environ[name]
    program = subprocess.Popen([args.binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        time.sleep(args.settle)
        if program.poll() is not None:
            sys.exit(f'the program ended with {program.returncode}: '
                     f'{program.stderr.read().decode(errors="replace")}')

        tree = process_tree(program.pid)
        start = {pid: cpu_ticks(pid) for pid in tree}
        began = time.monotonic()
        samples = []
        for n in range(args.samples):
            time.sleep(args.window / args.samples)
            tree = process_tree(program.pid)
            samples.append({pid: pss_kib(pid) for pid in tree})
        elapsed = time.monotonic() - began
        end = {pid: cpu_ticks(pid) for pid in tree}

        print(f'cores: {os.cpu_count()}')
        print(f'processes: {len(tree)}')
        last = samples[-1]
        for pid in tree:
            used = (end.get(pid, 0) - start.get(pid, 0)) / TICKS / elapsed * 100
            print(f'  {name_of(pid):<22} pid {pid:<8} PSS {last[pid] / 1024:7.1f} MiB'
                  f'  CPU {used:5.2f} %')
        totals = [sum(sample.values()) / 1024 for sample in samples]
        busy = sum(end.get(pid, 0) - start.get(pid, 0) for pid in tree) / TICKS
        print(f'PSS of the tree: {min(totals):.1f} to {max(totals):.1f} MiB '
              f'({args.samples} samples over {elapsed:.0f} s)')
        print(f'CPU of the tree at rest: {busy / elapsed * 100:.2f} % of one core')
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == '__main__':
    main()
