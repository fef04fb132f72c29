"""The campaign's points: every corner times every combination of the axes'
values times every Monte Carlo draw, numbered in that order (corners
outermost, the first axis before the second, draws innermost).

A draw's values depend on the seed, the draw's number and the parameter's
name only: not on the number of draws, the order of the parameters in the
plan, the point it is used at, nor on which worker runs it or when. Draw k
stands for the same sample device at every axis point and corner.
"""

import dataclasses
import hashlib
import itertools
import math

import numpy

from .formula import FormulaError
from .plan import PlanError


@dataclasses.dataclass
class Point:
    index: int
    corner: str  # "" without corners
    draw: int  # -1 without Monte Carlo
    values: dict  # every parameter the campaign sets at this point, by name


def _stream(name):
    """A stable number per parameter name (Python's hash() changes per process)."""
    return int.from_bytes(hashlib.sha256(name.lower().encode()).digest()[:8], "little")


def draw(distribution, seed, index):
    """The value of one parameter in draw number index."""
    rng = numpy.random.default_rng([seed, index, _stream(distribution.name)])
    args = distribution.args
    if distribution.kind == "uniform":
        return float(args["low"] + (args["high"] - args["low"]) * rng.random())
    z = float(rng.standard_normal())
    if distribution.kind == "normal":
        return float(args["mean"] + args["sigma"] * z)
    return float(args["median"] * math.exp(args["sigma"] * z))


def draws(montecarlo):
    """Every draw as a dict name -> value, draw 0 first."""
    return [{d.name: draw(d, montecarlo.seed, k) for d in montecarlo.params}
            for k in range(montecarlo.draws)]


def derive(plan, values, where=""):
    """values with the plan's derived parameters computed in order."""
    values = dict(values)
    for name, formula in plan.derived:
        try:
            values[name] = formula.evaluate(values)
        except FormulaError as error:
            raise PlanError(f"{plan.path}: derived.{name}: {error}{where}") from None
    return values


def expand(plan):
    """All points of the campaign, derived parameters computed (with a
    boundary, they are computed for each of a point's runs instead)."""
    corners = plan.corners or [None]
    grid = list(itertools.product(*(axis.values for axis in plan.axes)))
    samples = draws(plan.montecarlo) if plan.montecarlo else [None]
    points = []
    for corner in corners:
        for combination in grid:
            for k, sample in enumerate(samples):
                values = dict(plan.params)
                values.update(zip((axis.name for axis in plan.axes), combination))
                if corner:
                    values.update(corner.values)
                if sample:
                    values.update(sample)
                if not plan.boundary:
                    values = derive(plan, values, f" at point {len(points)}" +
                                    (f" (corner {corner.name})" if corner else ""))
                points.append(Point(len(points), corner.name if corner else "",
                                    k if sample is not None else -1, values))
    return points
