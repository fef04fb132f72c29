"""The netlist of one point: the template with the campaign's .param values
in place, the circuit temperature on its .temp line and the plan's .meas
lines appended before .end.

A name the template assigns gets its value wherever it is assigned: on
.param lines, as a subcircuit's default (`.subckt cell a b params: rg=10`)
and as an X line's override (`X1 a b cell rg=5`), each with its '+'
continuations; inside a subcircuit its own parameter would otherwise hide
a global .param of the same name. Any other name gets a .param line of its
own. hostsim reads .param values as numbers, so values are written as
Python's shortest exact text (1.25e-05), which hostsim reads back bit for bit.
"""

import re

from .plan import TEMPERATURE

# name = value, where the value is a {...} or '...' expression or a plain word.
_ASSIGNMENT = re.compile(r"([A-Za-z_]\w*)(\s*=\s*)(\{[^{}]*\}|'[^']*'|[^\s,;()'{}]+)")
_WORD = re.compile(r"[A-Za-z_]\w*")


def number_text(value):
    return repr(float(value))


def _split_comment(line):
    cut = line.find(";")
    return (line, "") if cut < 0 else (line[:cut], line[cut:])


def render(template, values, measure_lines, note=""):
    """The point's netlist text. values: name -> number; note: a comment line."""
    wanted = {name.lower(): (name, value) for name, value in values.items()}
    temperature = wanted.pop(TEMPERATURE, None)
    placed = set()
    lines = template.splitlines()
    out = lines[:1] + ([f"* {note}"] if note else [])
    def substitute(match):
        key = match.group(1).lower()
        if key in wanted:
            placed.add(key)
            return match.group(1) + match.group(2) + number_text(wanted[key][1])
        return match.group(0)

    assigning = False  # the line being continued assigns parameters
    end_at = None
    for line in lines[1:]:
        stripped = line.strip()
        lower = stripped.lower()
        head = lower.split(None, 1)[0] if lower else ""
        if _assigns(head) or (assigning and stripped.startswith("+")):
            assigning = True
            body, comment = _split_comment(line)
            out.append(_ASSIGNMENT.sub(substitute, body) + comment)
            continue
        if stripped and not stripped.startswith("*"):
            assigning = False
        if head == ".temp" and temperature is not None:
            out.append(f".temp {number_text(temperature[1])}")
            placed.add(TEMPERATURE)
            continue
        if head == ".end" and end_at is None:
            end_at = len(out)
        out.append(line)
    added = [f".param {name}={number_text(value)}" for key, (name, value) in wanted.items()
             if key not in placed]
    if temperature is not None and TEMPERATURE not in placed:
        added.append(f".temp {number_text(temperature[1])}")
    added += list(measure_lines)
    if end_at is None:
        out += added
    else:
        out[end_at:end_at] = added
    return "\n".join(out) + "\n"


def _assigns(head):
    """Lines whose name=value words are parameters: .param, .subckt (its
    params: defaults) and X instances (their overrides). Other elements'
    words (IC=, m=, a plug-in's BN0=) are not the campaign's."""
    return head in (".param", ".subckt") or head.startswith("x")


def unused_names(template, names):
    """Names that no line of the template mentions outside .param lines:
    the netlist would not use them (a typo, most likely)."""
    used = set()
    for line in template.splitlines()[1:]:
        stripped = line.strip()
        if not stripped or stripped.startswith("*") or stripped.lower().startswith(".param"):
            continue
        body, _ = _split_comment(stripped)
        used.update(word.lower() for word in _WORD.findall(body))
    return [name for name in names if name.lower() not in used and name.lower() != TEMPERATURE]
