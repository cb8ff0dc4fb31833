#!/usr/bin/env python3
"""Memory and processor use of the desktop program at rest with the overlay shown.

Starts build/native/src/hosts/gtk/quillmar with a private home folder, lets it settle,
then sums the proportional set size (Pss of /proc/PID/smaps_rollup) over its whole
process tree (the program and WebKit's processes) and measures the tree's processor
time over a window. Needs a display; on a machine without one:

    xvfb-run -a dbus-run-session -- python3 bench/desktop_idle.py

Then it measures build/bench/webview_floor the same way: an empty WebKitGTK window set
up as the program sets up its web views. What that costs is the floor any page shown
through WebKitGTK pays on this machine; the difference is the program's own share.

Each process's Pss is also split by what it maps (from /proc/PID/smaps): the GL driver
(Mesa and the LLVM it links), WebKit and JavaScriptCore, the speech voices WebKit links,
other libraries and files, and heap and anonymous memory.

Options: --binary PATH, --floor PATH (empty: skip the floor), --settle SECONDS (default
20: past the update check at 10 s), --window SECONDS (default 60), --samples N (memory
samples over the window, default 4), --mappings N (also print each process's N largest
mappings by Pss, anonymous memory grouped by kind).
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


def mappings_kib(pid):
    """Pss per mapped file (anonymous memory as [anon], [heap], [stack]...)."""
    sizes = {}
    name = None
    try:
        with open(f'/proc/{pid}/smaps') as f:
            for line in f:
                first = line.split(None, 1)[0]
                if '-' in first and not first.endswith(':'):
                    parts = line.split(None, 5)
                    name = parts[5].strip() if len(parts) > 5 else '[anon]'
                    if name.startswith('/memfd:'):
                        name = '[memfd]'
                elif first == 'Pss:':
                    sizes[name] = sizes.get(name, 0) + int(line.split()[1])
    except OSError:
        pass
    return sizes


KINDS = ('GL driver', 'WebKit, JSC', 'speech voices', 'other files', 'heap, anon')
GL_DRIVER = ('/dri/', 'libLLVM', 'libGL', 'libEGL', 'libglapi', 'libgbm', 'libz3', 'libdrm')


def kind_of(mapping):
    base = os.path.basename(mapping)
    if mapping.startswith('[') or mapping.startswith('/SYSV'):
        return 'heap, anon'
    if '/dri/' in mapping or base.startswith(GL_DRIVER):
        return 'GL driver'
    if base.startswith(('libwebkit2gtk', 'libjavascriptcoregtk', 'WebKit')):
        return 'WebKit, JSC'
    if base.startswith('libflite'):
        return 'speech voices'
    return 'other files'


def kinds_kib(pid):
    sizes = dict.fromkeys(KINDS, 0)
    for mapping, size in mappings_kib(pid).items():
        sizes[kind_of(mapping)] += size
    return sizes


def cpu_ticks(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return 0
    fields = stat[stat.rindex(')') + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def end_processes(processes, timeout=10):
    """Waits for the (pid, name) processes to end, then kills those still running."""
    deadline = time.monotonic() + timeout
    alive = lambda: [(pid, name) for pid, name in processes if name_of(pid) == name]
    while alive() and time.monotonic() < deadline:
        time.sleep(0.1)
    for pid, _ in alive():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    while alive() and time.monotonic() < deadline + 5:
        time.sleep(0.1)


def measure(binary, args):
    """Runs `binary` in a private home, prints its tree's figures, returns the Pss range."""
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
    program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    tree = [program.pid]
    try:
        time.sleep(args.settle)
        if program.poll() is not None:
            sys.exit(f'{binary} ended with {program.returncode}: '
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

        print(f'{binary}: {len(tree)} processes')
        last = samples[-1]
        print(f'  {"process":<22} {"PSS MiB":>8}  {"CPU %":>5}  ' +
              '  '.join(f'{kind:>13}' for kind in KINDS))
        for pid in tree:
            used = (end.get(pid, 0) - start.get(pid, 0)) / TICKS / elapsed * 100
            kinds = kinds_kib(pid)
            print(f'  {name_of(pid):<22} {last[pid] / 1024:8.1f}  {used:5.2f}  ' +
                  '  '.join(f'{kinds[kind] / 1024:13.1f}' for kind in KINDS))
            if args.mappings:
                sizes = mappings_kib(pid)
                for name, size in sorted(sizes.items(), key=lambda item: -item[1])[:args.mappings]:
                    print(f'      {size / 1024:6.1f} MiB  {name}')
        totals = [sum(sample.values()) / 1024 for sample in samples]
        busy = sum(end.get(pid, 0) - start.get(pid, 0) for pid in tree) / TICKS
        print(f'  PSS of the tree: {min(totals):.1f} to {max(totals):.1f} MiB '
              f'({args.samples} samples over {elapsed:.0f} s)')
        print(f'  CPU of the tree at rest: {busy / elapsed * 100:.2f} % of one core')
        return min(totals), max(totals)
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        # WebKit's processes outlive the program for a moment and may still write
        # website data into the home: it is removed once they are gone.
        end_processes([(pid, name_of(pid)) for pid in tree if pid != program.pid])
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--binary', default=os.path.join(ROOT, 'build/native/src/hosts/gtk/quillmar'))
    parser.add_argument('--floor', default=os.path.join(ROOT, 'build/bench/webview_floor'))
    parser.add_argument('--settle', type=float, default=20)
    parser.add_argument('--window', type=float, default=60)
    parser.add_argument('--samples', type=int, default=4)
    parser.add_argument('--mappings', type=int, default=0)
    args = parser.parse_args()
    if not os.environ.get('DISPLAY') and not os.environ.get('WAYLAND_DISPLAY'):
        sys.exit('no display: run it under xvfb-run (see the top of this file)')
    for binary in filter(None, (args.binary, args.floor)):
        if not os.access(binary, os.X_OK):
            sys.exit(f'{binary} is missing: build the project first (the floor needs '
                     f'-DQUILLMAR_BUILD_BENCH=ON and -DQUILLMAR_BUILD_GTK=ON)')

    print(f'cores: {os.cpu_count()}')
    low, high = measure(args.binary, args)
    if args.floor:
        floor_low, floor_high = measure(args.floor, args)
        print(f'the program above the floor: {low - floor_high:.1f} to '
              f'{high - floor_low:.1f} MiB')


if __name__ == '__main__':
    main()
