"""python3 -m campaign CAMPAIGN_FILE [--scheduler ADDRESS] [--workers N] [--dashboard] ...
python3 -m campaign fit FIT_FILE [--scheduler ADDRESS] [--workers N] ..."""

import argparse
import importlib.util
import os
import sys

# What the runner imports, and the Debian package of each. This file runs
# first and imports none of them, so that a Python without them is told so.
PACKAGES = (("dask", "python3-dask"), ("distributed", "python3-distributed"), ("pandas", "python3-pandas"),
            ("numpy", "python3-numpy"), ("matplotlib", "python3-matplotlib"))
DEBIAN_PYTHON = "/usr/bin/python3"


def python_problem(packages=PACKAGES):
    """What this Python lacks for the runner, as a message; None when nothing."""
    lacking = [(module, package) for module, package in packages if importlib.util.find_spec(module) is None]
    if sys.version_info >= (3, 11) and not lacking:
        return None
    what = ", ".join(module for module, _ in lacking) or "tomllib (Python 3.11)"
    text = (f"the campaign runner needs Python 3.11 or newer with Debian's packages "
            f"{' '.join(package for _, package in packages)}; {sys.executable} "
            f"(Python {sys.version.split()[0]}) lacks {what}.")
    install = f"apt-get install {' '.join(package for _, package in packages)}"
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        text += (f"\nRun it with Debian's Python, {DEBIAN_PYTHON} -m campaign ..., which has them once "
                 f"installed (as root: {install}).")
    else:
        text += f"\nInstall them as root: {install}"
    return text


def _cluster_options(parser, what):
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:8786) "
                             "instead of a LocalCluster on this machine")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="LocalCluster worker processes (default: one per core)")
    parser.add_argument("--dashboard", action="store_true", help="print the Dask dashboard's address")
    parser.add_argument("--hostsim", metavar="PATH", help=f"use this hostsim instead of the {what}'s")
    parser.add_argument("--plugin", metavar="PATH", help=f"use this plug-in instead of the {what}'s")
    parser.add_argument("--output", metavar="DIR", help=f"use this output folder instead of the {what}'s")


def _overrides(args):
    return {name: getattr(args, name) and os.path.abspath(getattr(args, name)) for name in ("hostsim", "output", "plugin")}


def _check_cluster_options(parser, args):
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be at least 1")
    if args.workers is not None and args.scheduler:
        parser.error("--workers sizes the LocalCluster; a --scheduler's cluster has its own workers")


def fit_main(argv):
    parser = argparse.ArgumentParser(
        prog="python3 -m campaign fit",
        description="Fits the plug-in's parameters to measured curves on Dask; writes the card (fit.model), "
                    "the parameters with their intervals and report.html into the fit file's output folder.")
    parser.add_argument("plan", metavar="FIT_FILE", help="the fit file (TOML)")
    _cluster_options(parser, "fit file")
    args = parser.parse_args(argv)
    _check_cluster_options(parser, args)
    problem = python_problem(PACKAGES + (("scipy", "python3-scipy"),))
    if problem:
        print(f"error: {problem}", file=sys.stderr)
        return 2
    from . import fit, fitplan

    def work():
        fit.run(fitplan.load(args.plan, **_overrides(args)), scheduler=args.scheduler, workers=args.workers,
                dashboard=args.dashboard)
    return _guarded(work, args.plan)[0]


def _guarded(work, path):
    """(exit code, what work() gives); what goes wrong is one line on stderr
    and the code: 2 a file that cannot run, 1 a cluster or file system that
    fails it, 130 a stop (Ctrl-C, SIGTERM)."""
    from . import cluster, plan as plan_module
    try:
        return 0, work()
    except plan_module.PlanError as error:
        print(f"error: {error}", file=sys.stderr)
        return 2, None
    except cluster.CampaignError as error:
        print(f"error: {error}", file=sys.stderr)
        return 1, None
    except OSError as error:
        print(f"error: {error.filename or path}: {error.strerror}", file=sys.stderr)
        return 1, None
    except KeyboardInterrupt:
        return 130, None


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    problem = python_problem()
    if problem:
        print(f"error: {problem}", file=sys.stderr)
        return 2
    if argv[:1] == ["fit"]:
        return fit_main(argv[1:])
    parser = argparse.ArgumentParser(
        prog="python3 -m campaign",
        description="Runs a characterisation campaign of hostsim points on Dask, "
                    "writes results.csv and report.html into the campaign file's output folder.")
    parser.add_argument("plan", metavar="CAMPAIGN_FILE", help="the campaign file (TOML); "
                        "'python3 -m campaign fit FIT_FILE' fits a model card instead")
    _cluster_options(parser, "campaign file")
    parser.add_argument("--retry-failed", action="store_true",
                        help="run the points recorded as failed again")
    parser.add_argument("--resume", action="store_true",
                        help="go on with the table in the output folder; refuse rather than start a new one "
                             "(none there, or made from another plan)")
    parser.add_argument("--report-only", action="store_true",
                        help="make the report from the table as it is; run nothing")
    parser.add_argument("--no-report", action="store_true", help="write the table only")
    args = parser.parse_args(argv)
    _check_cluster_options(parser, args)

    from . import engine, report, plan as plan_module

    def work():
        plan = plan_module.load(args.plan, **_overrides(args))
        if not args.report_only:
            engine.run(plan, scheduler=args.scheduler, workers=args.workers, dashboard=args.dashboard,
                       retry_failed=args.retry_failed, resume=args.resume)
        return plan
    code, plan = _guarded(work, args.plan)
    if code:
        return code
    if not args.no_report:
        try:
            path = report.write(plan)
        except OSError as error:
            print(f"error: cannot write the report: {error.filename or plan.output}: {error.strerror}",
                  file=sys.stderr)
            return 1
        if path:
            print(f"report: {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
