#!/usr/bin/python3
"""Measured curves made by the project: the model with a given card at the
points of a fit file's data files, with relative Gaussian noise, written
over the y columns of those files (or into another folder).

  fit_data.py FIT_FILE CARD [--noise 0.01] [--seed 1] [--into DIR] [--workers N]

CARD is NAME=VALUE,... The tests make their curves this way from cards the
fits never see."""

import argparse
import csv
import io
import os
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(os.path.dirname(HERE)))

from campaign import cluster, fit, fitplan  # noqa: E402


def model_curves(plan, card, workers=2, client=None):
    """{curve name: model values at its measured points} with the card."""
    def evaluate(client):
        batches = cluster.Batches(client, plan, False, os.path.join(plan.output, "data-runs"), "data")
        fitter = fit.Fitter(plan, batches, io.StringIO())
        models = fitter.evaluate([card], plan.curves)[0]
        for curve in plan.curves:
            if models[curve.name].messages:
                raise SystemExit(f"{curve.name}: {models[curve.name].messages[0]}")
        return {name: model.values for name, model in models.items()}
    if client is not None:
        return evaluate(client)
    with cluster.connect(workers=workers) as client:
        return evaluate(client)


def write_curves(plan, values, noise, seed, into=None):
    """Writes each curve's data file with its y column replaced by values
    times (1 + noise * N(0, 1)) (curves may share a file); returns the paths
    written."""
    rng = numpy.random.default_rng(seed)
    files = {}
    for curve in plan.curves:
        target = os.path.join(into, os.path.basename(curve.data)) if into else curve.data
        rows = files.setdefault(target, [dict(point) for point in curve.points])
        noisy = values[curve.name] * (1 + noise * rng.standard_normal(len(curve.points)))
        for row, y in zip(rows, noisy):
            row[curve.y] = float(f"{y:.5g}")
    for target, rows in files.items():
        with open(target, "w", newline="") as handle:
            writer = csv.writer(handle, lineterminator="\n")
            writer.writerow(list(rows[0]))
            writer.writerows([[repr(value) for value in row.values()] for row in rows])
    return list(files)


def parse_card(text):
    card = {}
    for item in text.split(","):
        name, value = item.split("=")
        card[name.strip()] = float(value)
    return card


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("plan")
    parser.add_argument("card")
    parser.add_argument("--noise", type=float, default=0.01)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--into")
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    plan = fitplan.load(args.plan)
    values = model_curves(plan, parse_card(args.card), args.workers)
    for path in write_curves(plan, values, args.noise, args.seed, args.into):
        print(path)


if __name__ == "__main__":
    main()
