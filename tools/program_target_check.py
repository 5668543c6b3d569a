#!/usr/bin/env python3
"""Fails when building the given target would build a test program or a benchmark.

Usage: program_target_check.py <build dir> <target>
Reads the commands Ninja would run for the target from nothing, and looks for any output under the
build's tests/ or bench/ folders.
"""
import subprocess
import sys


def main() -> int:
    build_dir, target = sys.argv[1], sys.argv[2]
    run = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", target],
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(f"ninja knows no target {target}: {run.stderr.strip()}")
        return 1
    commands = run.stdout.splitlines()
    offending = [c for c in commands
                 if any(f" -o {d}/" in c or f" -o {build_dir}/{d}/" in c for d in ("tests", "bench"))]
    for line in offending[:10]:
        print("builds:", line[:300])
    if not commands:
        print(f"no commands for {target}")
        return 1
    print(f"{target}: {len(commands)} commands, {len(offending)} for tests or benchmarks")
    return 1 if offending else 0


if __name__ == "__main__":
    sys.exit(main())
