#!/usr/bin/env python3
"""Runs in a terminal for bench_arrival: puts the terminal in raw mode and
writes each read's monotonic time in nanoseconds and its bytes, escaped, to
the file named first, one line each. Raw, so a pasted ^V shows as itself."""
import os
import sys
import time
import tty

from arrival_escape import escaped


with open(sys.argv[1], "a", encoding="utf-8") as log:
    tty.setraw(0)
    log.write("%d ready\n" % time.monotonic_ns())
    log.flush()
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        log.write("%d %s\n" % (time.monotonic_ns(), escaped(data)))
        log.flush()
