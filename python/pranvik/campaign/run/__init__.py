"""Running a campaign's trials: the tasks made from the campaign file, the
pools that run them (local processes or a Dask cluster), each trial isolated
and limited against a simulator of its own or the simulation in-process, the
output folder and the progress shown."""
