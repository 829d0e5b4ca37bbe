#!/usr/bin/python3
"""The library's instructions per qbxI2C_RegisterRead with the debug log off,
counted by callgrind at latency_us=0 (a repeatable count).

    bench/call_cost.py BUILD_DIR [reads, default 2000] [runs, default 5]

and the same with the debug log on, for the ratio of the two.

bench_call_cost runs under callgrind with `reads` and with twice as many
reads; the difference of the two counts, divided by `reads`, is the cost of
one read without the start-up. The count with the log off moves by up to a
fifth from run to run (how the caller and the receiver thread meet differs;
with the log on it holds within a few per cent), so each figure is the
median of `runs` such pairs, and the spread of the runs is printed too.
Each thread is counted on its own: the export on the calling thread and the
connection's receiver and callback threads, with the C and C++ runtime they
call, are the library's; the virtual adapter's part inside them (its
backend's Write and Read) is taken out.
"""
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROW = re.compile(r"^\s*([\d,]+) \([ \d.]+%\)\s+([^:\s]+):(.*) \[")


# Where the library's cost is counted: the export on the calling thread, and
# the connection's own threads.
ENTRIES = re.compile(r"^(qbxI2C_RegisterRead|qbx::link::CQBX_ApiClass::(ReceiverThreadProc|CallbackThreadProc)\(\))$")
# Where the virtual adapter's cost starts, inside the library's.
VIRTUAL = re.compile(r"VirtualConnection::(Write|Read)\(")


def thread_cost(path):
    """The library's instructions in one thread's profile: its entries'
    inclusive count without the virtual adapter's inside them."""
    # Run outside the source tree: there it shortens and splits the names.
    out = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", path],
                         capture_output=True, text=True, check=True, cwd=os.path.dirname(path)).stdout
    entries = 0
    virtual = 0
    for line in out.splitlines():
        if line.startswith("-- Auto-annotated source"):
            break
        m = ROW.match(line)
        if not m:
            continue
        cost = int(m.group(1).replace(",", ""))
        source, function = m.group(2), m.group(3).strip()
        folder = source.split("/")[-2] if "/" in source else ""
        if folder in ("api", "link"):
            if ENTRIES.match(function):
                entries += cost
        if folder == "virtual" and VIRTUAL.search(function):
            virtual += cost
    return entries - virtual


def library_cost(program, reads, workdir, *options):
    prefix = os.path.join(workdir, "cg-%d-%s" % (reads, "-".join(options)))
    subprocess.run(["valgrind", "--tool=callgrind", "--separate-threads=yes",
                    "--callgrind-out-file=" + prefix, program, str(reads), *options],
                   check=True, capture_output=True, cwd=workdir)
    return sum(thread_cost(path) for path in sorted(glob.glob(prefix + "-*")))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = os.path.abspath(os.path.join(sys.argv[1], "bench", "bench_call_cost"))
    reads = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    counts = {}
    spread = {}
    with tempfile.TemporaryDirectory() as workdir:
        for options in ((), ("log",)):
            per_read = []
            for _ in range(runs):
                one = library_cost(program, reads, workdir, *options)
                two = library_cost(program, 2 * reads, workdir, *options)
                per_read.append((two - one) / reads)
            counts[options] = statistics.median(per_read)
            spread[options] = (min(per_read), max(per_read))
    off, on = counts[()], counts[("log",)]
    print("library instructions per qbxI2C_RegisterRead (latency_us=0, median of %d runs)" % runs)
    print("  debug log off: %.0f (runs %.0f to %.0f; goal <= 3000)" % (off, *spread[()]))
    print("  debug log on:  %.0f (runs %.0f to %.0f), %.2fx off (goal <= 2x)" % (on, *spread[("log",)], on / off))
    # The two counts move together with the machine's load (by some hundreds);
    # their difference, the log's own part, holds.
    print("  the debug log's own part: %.0f per read (%.2fx the call with the log off)" % (on - off, (on - off) / off))


if __name__ == "__main__":
    main()
