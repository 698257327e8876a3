"""Progress on standard error: a tqdm bar on a terminal (trials done of
all, ok and failed, time left), one plain line per trial otherwise."""

import sys
import time


class Progress:
    def __init__(self, total, done, stream=None, quiet=False, ok=0):
        """done: the trials already done (a rerun's), ok of them ok."""
        self.stream = stream or sys.stderr
        self.total, self.done, self.first = total, done, done
        self.ok, self.failed = ok, done - ok
        self.started = time.monotonic()
        self.quiet = quiet
        self.bar = None
        if not quiet and self.stream.isatty():
            try:
                import tqdm
            except ImportError:
                tqdm = None
            if tqdm is not None:
                self.bar = tqdm.tqdm(total=total, initial=done, unit="trial", file=self.stream,
                                     dynamic_ncols=True, smoothing=0.1)
                self._describe()

    def _describe(self):
        self.bar.set_postfix_str(f"{self.ok} ok, {self.failed} failed", refresh=False)

    def update(self, row):
        self.done += 1
        if row["status"] == "ok":
            self.ok += 1
        else:
            self.failed += 1
        if self.quiet:
            return
        if self.bar is not None:
            self._describe()
            self.bar.update(1)
            return
        this_run = self.done - self.first
        left = (time.monotonic() - self.started) / this_run * (self.total - self.done)
        reason = f" ({row['reason']})" if row["reason"] else ""
        seat = f" m{row['match']} robot {row['robot']}" if row.get("match") else ""
        print(f"campaign: {self.done}/{self.total} {row['controller']} {row['world']} {row['start']} "
              f"r{row['repeat']}{seat}: {row['status']}{reason}; {self.ok} ok, {self.failed} failed, "
              f"{format_seconds(left)} left", file=self.stream, flush=True)

    def write(self, text):
        """A line that does not break the bar."""
        if self.bar is not None:
            self.bar.write(text, file=self.stream)
        else:
            print(text, file=self.stream, flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()


def format_seconds(seconds):
    seconds = int(round(seconds))
    hours, rest = divmod(seconds, 3600)
    return f"{hours}:{rest // 60:02d}:{rest % 60:02d}" if hours else f"{rest // 60:02d}:{rest % 60:02d}"
