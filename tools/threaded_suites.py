#!/usr/bin/env python3
"""Which test suites run code on more than one thread, or share memory with another process.

Runs every CTest test of a build (each one GoogleTest suite, cmake/ZembSuites.cmake) under
strace and counts, per case, the threads started in the test program, the threads started in
the processes it starts, those processes, and the shared mappings either makes. A case is told
from the next by GoogleTest's "[ RUN      ]" line, which it writes and flushes as the case starts.
The ThreadSanitizer step of ./zemb runs only the suites this finds threaded: run it again over
the sanitizer build when a test file starts or stops using threads.

  tools/threaded_suites.py build/test -L 'dsp|platform|runtime' [-j 2] [--cases]

Over the ThreadSanitizer build, leave out what its step leaves out (ZEMB_EXCLUDE_CASES as in
./zemb): a case it stops at hides the cases after it.

Needs strace. Threads a library starts for itself (Mesa's, PipeWire's in its own server) count
too: read a suite before marking it.
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

COUNTS = ("threads", "child_threads", "processes", "shared_maps", "child_shared_maps")


def ctest_tests(build, label):
    shown = json.loads(subprocess.check_output(["ctest", "--show-only=json-v1", "-L", label], cwd=build))
    for test in shown["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        # LeakSanitizer cannot stop the program's threads while strace traces them; its check at
        # exit would fail every test.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        env.update(kv.split("=", 1) for kv in properties.get("ENVIRONMENT", []))
        if "command" in test:
            yield test["name"], test["command"], properties.get("WORKING_DIRECTORY", build), env


def trace(test, folder):
    name, command, cwd, env = test
    log = os.path.join(folder, re.sub(r"[^A-Za-z0-9_.@-]", "_", name) + ".strace")
    done = subprocess.run(["strace", "-f", "-qq", "-s", "200", "-o", log, "-e", "signal=none",
                    "-e", "trace=clone,clone3,fork,vfork,execve,mmap,memfd_create,write"] + command,
                   cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return name, log, done.returncode


def count_cases(log):
    """Per case, what it started and mapped; the first process traced is the test program."""
    line_shape = re.compile(r"^(\d+)\s+(.*)$")
    owner, unfinished = {}, {}  # thread -> its process; thread -> whether its clone makes a thread
    main, case = None, None
    cases = collections.OrderedDict()

    def current():
        return cases.setdefault(case or "(before the first case)", dict.fromkeys(COUNTS, 0) | {"ran": set()})

    with open(log, errors="replace") as lines:
        for raw in lines:
            m = line_shape.match(raw)
            if not m:
                continue
            tid, call = int(m.group(1)), m.group(2)
            main = main or tid
            process = owner.setdefault(tid, tid)
            own = process == main
            if call.startswith("write(1,") and own:
                for case in re.findall(r"\[ RUN      \] ([^\\\"]+)", call):
                    current()
            elif call.startswith(("clone(", "clone3(", "fork(", "vfork(")):
                thread = "CLONE_THREAD" in call
                if thread:
                    current()["threads" if own else "child_threads"] += 1
                else:
                    current()["processes"] += 1
                done = re.search(r"\) = (\d+)\s*$", call)
                if done:
                    owner[int(done.group(1))] = process if thread else int(done.group(1))
                elif "unfinished" in call:
                    unfinished[tid] = thread
            elif call.startswith("<... clone") and tid in unfinished:
                done = re.search(r"= (\d+)", call)
                thread = unfinished.pop(tid)
                if done:
                    owner[int(done.group(1))] = process if thread else int(done.group(1))
            elif call.startswith("execve(") and not own:
                program = re.match(r'execve\("([^"]+)"', call)
                if program:
                    current()["ran"].add(os.path.basename(program.group(1)))
            elif (call.startswith("mmap(") and "MAP_SHARED" in call) or call.startswith("memfd_create("):
                current()["shared_maps" if own else "child_shared_maps"] += 1
    cases.pop("(before the first case)", None)
    return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("-L", dest="label", default=".", help="CTest label expression")
    parser.add_argument("-j", dest="jobs", type=int, default=2)
    parser.add_argument("--cases", action="store_true", help="list each case that starts or maps anything")
    args = parser.parse_args()
    tests = list(ctest_tests(args.build, args.label))
    with tempfile.TemporaryDirectory() as folder, ThreadPoolExecutor(args.jobs) as pool:
        traced = list(pool.map(lambda t: trace(t, folder), tests))
        results = {name: count_cases(log) for name, log, _ in traced}
    failed = {name: code for name, _, code in traced if code != 0}
    print(f"{'suite':44} {'cases':>5} {'threaded':>8} " + " ".join(f"{c:>17}" for c in COUNTS))
    for name, cases in sorted(results.items(), key=lambda r: -sum(c["threads"] + c["child_threads"] for c in r[1].values())):
        totals = {c: sum(case[c] for case in cases.values()) for c in COUNTS}
        threaded = sum(1 for case in cases.values() if case["threads"] or case["child_threads"])
        failure = f"  (exited {failed[name]}: the cases after it are missing)" if name in failed else ""
        print(f"{name:44} {len(cases):5} {threaded:8} " + " ".join(f"{totals[c]:17}" for c in COUNTS) + failure)
        if args.cases:
            for case, counts in cases.items():
                if any(counts[c] for c in COUNTS):
                    ran = f" ran {', '.join(sorted(counts['ran']))}" if counts["ran"] else ""
                    print("    " + case + ": " + ", ".join(f"{c} {counts[c]}" for c in COUNTS if counts[c]) + ran)
    return 0


if __name__ == "__main__":
    sys.exit(main())
