"""Score functions of the match tests: each receives a trial's figures (a
dictionary a robot) and records (a list of rows a robot) and returns a
number a robot."""


def grade(figures, records):
    """The distance and a tenth of the rows; no grade at all for "slow1"."""
    if any(own["controller"] == "slow1" for own in figures):
        raise ValueError("no grade for slow1")
    return [own["distance"] + len(rows) / 10 for own, rows in zip(figures, records)]
