"""Measuring trials: reading a simulator's record, the figures computed from
it, a trial's status and reason, and results.csv (its columns, writing and
reading it)."""
