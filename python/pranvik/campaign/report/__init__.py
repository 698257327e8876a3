"""The campaign's report: report.html, the paths pictures and the comparison
chart, written into the output folder from its results.csv and trial files.

    python -m pranvik.campaign.report OUT     writes OUT/report.html again
"""

from .write import write_report

__all__ = ["write_report"]
