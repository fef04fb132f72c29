#!/usr/bin/env python3
"""Instructions per call from a callgrind output file.

Reads the file itself: the inclusive instruction count of each function (its
own plus everything it called) and the number of times it was called, and
prints instructions per call for the functions named on the command line
(substring match on the demangled name).

  callgrind_counts.py callgrind.out UDMMain64 EvaluateLargeSignal SolveCrossover
"""

import re
import sys
from collections import defaultdict


def parse(path):
    names = {}          # compressed id -> name, separately for fn and cfn (shared table)
    self_cost = defaultdict(int)
    call_cost = defaultdict(int)   # inclusive cost of calls made by fn (to other functions)
    calls = defaultdict(int)       # times fn was called
    callee_cost = defaultdict(int) # inclusive cost of fn as seen from its callers
    fn = cfn = None
    pending_calls = None

    def name_of(text):
        m = re.match(r"\((\d+)\)(?:\s+(.*))?", text)
        if not m:
            return text
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), text)

    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("fn="):
                fn = name_of(line[3:])
            elif line.startswith("cfn="):
                cfn = name_of(line[4:])
            elif line.startswith("calls="):
                pending_calls = int(line[6:].split()[0])
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                parts = line.split()
                if len(parts) < 2:
                    continue
                cost = int(parts[1])
                if pending_calls is not None:
                    calls[cfn] += pending_calls
                    callee_cost[cfn] += cost
                    call_cost[fn] += cost
                    pending_calls = None
                else:
                    self_cost[fn] += cost
    return calls, callee_cost


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    calls, inclusive = parse(sys.argv[1])
    for pattern in sys.argv[2:]:
        matches = [n for n in calls if pattern in n]
        total_calls = sum(calls[n] for n in matches)
        total_cost = sum(inclusive[n] for n in matches)
        per = total_cost / total_calls if total_calls else float("nan")
        print(f"{pattern}\t{total_calls}\t{total_cost}\t{per:.0f}")


if __name__ == "__main__":
    main()
