"""A Dask cluster on this machine, each part its own command as on a real
cluster: a scheduler and workers on 127.0.0.1 with free ports, ended when the
block ends. For the tests and the benchmark of the --scheduler path.

    with LocalCluster(folder, workers=2, env=env) as address:
        ... --scheduler address ...
"""

import json
import os
import subprocess
import sys
import time

START_WAIT = 60.0  # seconds for the scheduler and the workers to come up


class LocalCluster:
    def __init__(self, folder, workers=2, env=None, python=None):
        self.folder, self.count, self.env = folder, workers, env
        self.python = python or sys.executable
        self.processes = []

    def _start(self, name, arguments):
        log = open(os.path.join(self.folder, f"{name}.log"), "w")
        self.processes.append(subprocess.Popen([self.python, "-m", *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                               stdout=subprocess.DEVNULL, stderr=log))
        log.close()

    def __enter__(self):
        address_file = os.path.join(self.folder, "scheduler.json")
        try:
            self._start("scheduler", ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                      "--no-dashboard", "--scheduler-file", address_file])
            deadline = time.monotonic() + START_WAIT
            address = None
            while address is None:
                if time.monotonic() > deadline or self.processes[0].poll() is not None:
                    raise RuntimeError(f"the Dask scheduler did not start (see {self.folder}/scheduler.log)")
                try:
                    with open(address_file) as f:
                        address = json.load(f)["address"]
                except (OSError, ValueError, KeyError):
                    time.sleep(0.1)
            for number in range(self.count):
                self._start(f"worker{number}", ["distributed.cli.dask_worker", address, "--host", "127.0.0.1",
                                                "--nthreads", "1", "--no-dashboard",
                                                "--local-directory", os.path.join(self.folder, f"worker{number}")])
            import distributed
            with distributed.Client(address, timeout=START_WAIT) as client:
                client.wait_for_workers(self.count, timeout=START_WAIT)
            return address
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.processes = []
