"""The task of one hostsim run of a campaign point, as a worker gets it."""

import os

from .netlist import render


def task(plan, point, values, point_dir, tools, run_id="", slots_by_host=None):
    """The task of one run of a point at values (its own, or with a search's value).
    tools: (hostsim, plug-in) as the workers see them; run_id: this run of the
    campaign, so that a point's second attempt in it never replaces its first;
    slots_by_host: the cluster's task slots per host, which share its cores
    (worker.child_threads)."""
    note = f"campaign point {point.index}" + (f", corner {point.corner}" if point.corner else "") + (
        f", draw {point.draw}" if point.draw >= 0 else "")
    return {
        "index": point.index,
        "netlist_text": render(plan.template, values, [m.line for m in plan.measures], note),
        "hostsim": tools[0], "plugin": tools[1], "point_dir": point_dir,
        "timeout": plan.timeout, "measures": [m.name for m in plan.measures],
        "keep_waveforms": plan.keep_waveforms, "hostsim_args": list(plan.hostsim_args),
        "run_id": run_id, "slots_by_host": slots_by_host,
    }


def point_folder(plan, distributed, total, index):
    """A point's folder as the workers see it; total: the campaign's points."""
    return os.path.join(plan.tools(distributed)[2], f"{index:0{max(6, len(str(total - 1)))}d}")
