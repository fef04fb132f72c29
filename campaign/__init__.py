"""Characterisation campaigns: many independent hostsim runs over axes,
corners and Monte Carlo draws, run on Dask, gathered in one table and a
report. `python3 -m campaign CAMPAIGN_FILE` runs one; see README.md, "Campaigns"."""
