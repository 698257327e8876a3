"""The Python module pranvik._simulation against the program itself: a seeded
controller run in-process and the same one run in lock-step over the wire
give byte-identical records and snapshots; errors carry the program's texts;
a Batch equals its simulations run one by one; the readings are buffers numpy
views without a copy; picture worlds load with no display and no Qt
application.

The program, the source folder and the module come from tests/conftest.py's
options and fixtures (--program or PRANVIK, --source-dir, --with-compiled).
"""

import inspect
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import numpy as np
import pytest

HERE = Path(__file__).resolve()
sys.path[:0] = [str(HERE.parents[2] / "examples"), str(HERE.parents[1] / "support")]

import pranvik  # noqa: E402
import wanderer  # noqa: E402
from lockstep_wire import wire_advance  # noqa: E402

import pranvik as wire  # noqa: E402 - the client, with launch()

TICKS = 300


@pytest.fixture(autouse=True)
def module_built(compiled):
    """Every test here needs pranvik._simulation."""


# (worlds, start, a place partway through or None): the sample worlds, several
# starts, values that are no tenths and a heading beyond 180, and no world.
RUNS = [
    (["room.wld"], (150.0, 50.0, 0.0), None),
    (["room.wld"], (320.5, 400.25, -90.0), (120, (200.07, 250.25, 400.04))),
    (["maze.wld"], (40.0, 40.0, 0.0), None),
    (["maze.wld"], (200.0, 200.0, 45.0), (150, (120.0, 200.0, -135.55))),
    (["arena.bmp"], (100.0, 100.0, 30.0), None),
    (["arena.bmp", "room.wld"], (480.0, 240.0, 180.0), (90, (300.0, 300.0, 90.0))),
    ([], (100.0, 100.0, 10.0), None),  # no world: the window's empty drawing area
]


def drive(robot, advance, seed, place):
    """The seeded wanderer for TICKS ticks, placed once partway when asked."""
    walker = wanderer.Wanderer(seed)
    state = robot.state()
    done = 0
    while done < TICKS:
        if place and done >= place[0]:
            robot.place(*place[1])
            state = robot.state()
            place = None
        speed, turn, hold = walker.act() if walker.planned() else walker.act_on_state(state)
        hold = min(hold, TICKS - done)
        state = advance(robot, speed, turn, hold)
        done += hold
    return state


@pytest.fixture(scope="module")
def lockstep_advance(program, room):
    """advance(robot, speed, turn_rate, ticks) over the wire."""
    return wire_advance(wire, program, str(room))[0]


@pytest.mark.parametrize("number, names, start, place", [(n, *run) for n, run in enumerate(RUNS)],
                         ids=["-".join(run[0]) or "no-world" for run in RUNS])
def test_in_process_and_lockstep_give_the_same_files(program, worlds, scratch, lockstep_advance, number, names,
                                                      start, place):
    paths = [str(worlds / name) for name in names]
    files = {side: (os.path.join(scratch, f"{side}{number}.csv"), os.path.join(scratch, f"{side}{number}.png"))
             for side in ("wire", "here")}
    with wire.launch(paths, pose=start, record=files["wire"][0], snapshot=files["wire"][1],
                     program=program) as robot:
        wire_end = drive(robot, lockstep_advance, number, place)
    with pranvik.Simulation(paths, pose=start) as sim:
        sim.record(files["here"][0])
        here_end = drive(sim, pranvik.Simulation.advance, number, place)
        sim.snapshot(files["here"][1])
    assert here_end == wire_end
    assert here_end.tick == TICKS
    for wire_file, here_file in zip(files["wire"], files["here"]):
        with open(wire_file, "rb") as a, open(here_file, "rb") as b:
            assert a.read() == b.read(), os.path.basename(here_file)


def program_error(program, world):
    """The error the headless program prints for a world."""
    done = subprocess.run([program, "--headless", "--port", "0", "--listen", "127.0.0.1", world],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=30)
    assert done.returncode != 0
    errors = [line for line in done.stderr.splitlines() if line.startswith("pranvik: error: ")]
    assert len(errors) == 1, done.stderr
    return errors[0].removeprefix("pranvik: error: ")


# A world file's name and content: None for no file, "" for a folder.
@pytest.mark.parametrize("name, content", [
    ("missing.wld", None), ("words.wld", b"abc\n"), ("noise.bmp", b"not a bitmap"), ("folder.bmp", ""),
    ("picture.png", b"\x89PNG\r\n\x1a\n"),
])
def test_a_world_that_does_not_load_raises_the_program_s_message(program, scratch, name, content):
    path = os.path.join(scratch, name)
    if content == "":
        os.mkdir(path)
    elif content is not None:
        with open(path, "wb") as f:
            f.write(content)
    with pytest.raises(pranvik.SimulationError) as raised:
        pranvik.Simulation(path)
    assert str(raised.value) == program_error(program, path)


def test_a_merged_world_that_does_not_load_raises(room, scratch):
    words = os.path.join(scratch, "words.wld")
    with open(words, "wb") as f:
        f.write(b"abc\n")
    with pytest.raises(pranvik.SimulationError, match="is not a whole number"):
        pranvik.Simulation([room, words])


# A call and its message: the call takes the simulation (sim), or the room's
# path (room) to make one.
@pytest.mark.parametrize("call, message", [
    (lambda room: pranvik.Simulation(room, pose=(float("inf"), 50, 0)),
     "'inf' is out of range: a position and a heading must be finite numbers"),
    (lambda sim: sim.place(100, float("nan"), 0),
     "'nan' is out of range: a position and a heading must be finite numbers"),
    (lambda sim: sim.advance(1000, 0), "speed 1000 does not fit four characters in tenths (-99.9 to 999.9)"),
    (lambda sim: sim.advance(0, -100.0),
     "turn rate -100.0 does not fit four characters in tenths (-99.9 to 999.9)"),
    (lambda sim: sim.advance(0, 0, 0), "ticks 0 is not a whole number of at least 1"),
    (lambda sim: sim.advance(0, 0, True), "ticks True is not a whole number of at least 1"),
])
def test_values_no_request_carries_raise_value_error(room, call, message):
    with pranvik.Simulation(room) as sim:
        before = sim.state()
        with pytest.raises(ValueError) as raised:
            call(*({"room": room, "sim": sim}[name] for name in inspect.signature(call).parameters))
        assert str(raised.value) == message
        assert sim.state() == before


NUL = "has a NUL byte: no file can be named so (the name would end there)"
POSES = [(150, 50, 0), (320, 240, 90)]


class WrongPaths:
    """Paths a call must refuse, all leading into one folder that must stay
    empty: `cut` is where a name cut at its NUL byte would lead."""

    def __init__(self, folder, room):
        self.cut = os.path.join(folder, "run")
        self.record = self.cut + "\0.csv"
        self.snapshot = os.fsencode(self.cut) + b"\0.png"
        self.world = str(room) + "\0x"
        self.not_utf8 = os.fsdecode(os.fsencode(self.cut) + b"\xff.csv")


# A call on a simulation, a Batch of POSES and the wrong paths; its exception
# and message (a function of the paths where it names one).
@pytest.mark.parametrize("call, kind, message", [
    (lambda sim, batch, p: sim.record(p.record), ValueError, lambda p: f"record path {p.record!r} {NUL}"),
    (lambda sim, batch, p: sim.snapshot(p.snapshot), ValueError, lambda p: f"snapshot path {p.snapshot!r} {NUL}"),
    (lambda sim, batch, p: pranvik.Simulation([p.world]), ValueError, lambda p: f"world {p.world!r} {NUL}"),
    (lambda sim, batch, p: sim.record(p.not_utf8), ValueError,
     lambda p: f"record path {p.not_utf8!r} is not UTF-8: the program names its files in UTF-8"),
    (lambda sim, batch, p: pranvik.Simulation(p.room, pose="abc"), ValueError,
     "pose 'abc' is not (x, y, heading)"),
    (lambda sim, batch, p: pranvik.Simulation(p.room, pose=(1, "2", 3)), TypeError,
     "pose (1, '2', 3): y '2' is not a number"),
    (lambda sim, batch, p: pranvik.Simulation(p.room, pose=(10**400, 0, 0)), ValueError,
     "'inf' is out of range: a position and a heading must be finite numbers"),
    (lambda sim, batch, p: sim.advance("abc", 0), TypeError, "speed 'abc' is not a number"),
    (lambda sim, batch, p: sim.place(1, None, 0), TypeError, "y None is not a number"),
    (lambda sim, batch, p: sim.place(-10**400, 1, 0), ValueError,
     "'-inf' is out of range: a position and a heading must be finite numbers"),
    (lambda sim, batch, p: pranvik.Batch(p.room, POSES, threads=0), ValueError,
     "threads 0 is not a whole number of at least 1 (None: one per core)"),
    (lambda sim, batch, p: pranvik.Batch(p.room, POSES, threads="2"), ValueError,
     "threads '2' is not a whole number of at least 1 (None: one per core)"),
    (lambda sim, batch, p: batch.advance(np.array(["1", "2"]), [0, 0]), TypeError,
     "speeds are not numbers: an array of <U1"),
    (lambda sim, batch, p: batch.advance([0, 0], [1.5, None]), TypeError,
     "simulation 1: turn rate None is not a number"),
    (lambda sim, batch, p: batch.place("1", 100, 100, 0), TypeError, "index '1' is not a whole number"),
    (lambda sim, batch, p: batch.place(2, 100, 100, 0), IndexError, "simulation 2 is not in the batch of 2"),
])
def test_arguments_of_the_wrong_kind_raise_a_sentence_and_change_nothing(room, scratch, call, kind, message):
    paths = WrongPaths(scratch, room)
    paths.room = room
    expected = message(paths) if callable(message) else message
    with pranvik.Simulation(room) as sim, pranvik.Batch(room, POSES, threads=1) as batch:
        before, batch_before = sim.state(), batch.state().states
        with pytest.raises(kind) as raised:
            call(sim, batch, paths)
        assert str(raised.value) == expected
        assert (sim.state(), batch.state().states) == (before, batch_before)
        assert os.listdir(scratch) == []


def test_whole_numbers_of_other_types_and_more_threads_than_simulations(room):
    with pranvik.Simulation(room) as sim, pranvik.Batch(room, POSES, threads=10**12) as batch:
        assert sim.advance(np.float32(10), 0, np.int64(3)).tick == 3
        assert batch.threads == 2  # no more threads than simulations are started
        step = batch.advance([10, 10], np.array([0, 0], dtype=np.int8), np.uint8(2))
        assert step.states[1].tick == 2


def test_a_closed_simulation_raises(room):
    sim = pranvik.Simulation(room)
    with sim:
        sim.advance(10, 0)
    assert sim.closed
    sim.close()  # a second close does nothing
    for call in (sim.state, lambda: sim.advance(1, 0), lambda: sim.place(1, 1, 0), sim.exact_pose,
                 lambda: sim.record(os.devnull), lambda: sim.snapshot(os.devnull)):
        with pytest.raises(pranvik.SimulationError, match="^the simulation has been closed$"):
            call()


def test_outputs_never_overwrite_a_world_and_report_failed_writes(room, scratch):
    world = os.path.join(scratch, "room.wld")
    with open(room, "rb") as f:
        content = f.read()
    with open(world, "wb") as f:
        f.write(content)
    link = os.path.join(scratch, "link.png")
    os.symlink(world, link)
    with pranvik.Simulation(world) as sim:
        for call, what, path in ((sim.record, "record", world), (sim.snapshot, "snapshot", link)):
            with pytest.raises(pranvik.SimulationError) as raised:
                call(path)
            assert str(raised.value) == f"{what} '{path}' is the world file '{world}': it would be overwritten"
        with pytest.raises(pranvik.SimulationError, match="^Could not write the picture"):
            sim.snapshot(os.path.join(scratch, "no such folder", "end.png"))
    with open(world, "rb") as f:
        assert f.read() == content


def test_a_record_that_fails_raises_at_its_advance_and_the_run_goes_on(room, scratch):
    with pranvik.Simulation(room) as sim:
        fifo = os.path.join(scratch, "rows")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        sim.record(fifo)
        sim.advance(10, 0, 3)
        assert os.read(reader, 100000).count(b"\n") == 4  # the header and three rows
        os.close(reader)  # the reader leaves
        with pytest.raises(pranvik.SimulationError) as raised:
            sim.advance(10, 0)
        assert str(raised.value) == f"Could not write the record to '{fifo}': Broken pipe"
        assert sim.state().tick == 4
        assert sim.advance(10, 0).tick == 5  # the run goes on without its record


def test_a_batch_equals_its_simulations_one_by_one(room):
    room = str(room)
    poses = [(150, 50, 0), (320, 240, 90.5), (100, 400, -45), (500, 100, 180), (33.3, 33.3, 10), (600, 450, 0),
             (250, 250, 270)]
    rng = np.random.default_rng(7)
    with pranvik.Batch(room, poses, threads=3) as batch, \
            pranvik.Batch(room, poses, threads=1) as one_thread:
        singles = [pranvik.Simulation(room, pose=pose) for pose in poses]
        assert (len(batch), batch.threads, one_thread.threads) == (7, 3, 1)
        for step in range(40):
            speeds = rng.uniform(-20, 60, len(poses)).round(2)
            turns = rng.uniform(-90, 90, len(poses))
            ticks = 1 + step % 3
            if step == 20:
                batch.place(4, 200.04, 300.06, 725)
                one_thread.place(4, 200.04, 300.06, 725)
                singles[4].place(200.04, 300.06, 725)
            together = batch.advance(speeds, list(turns), ticks)
            alone = [sim.advance(s, t, ticks) for sim, s, t in zip(singles, speeds, turns)]
            assert list(together.states) == alone
            assert one_thread.advance(speeds, turns, ticks).states == together.states
        assert together.sonars.dtype == np.int32
        assert together.bumpers.dtype == np.bool_
        np.testing.assert_array_equal(together.sonars, [s.sonars for s in alone])
        np.testing.assert_array_equal(together.bumpers, [s.bumpers for s in alone])
        np.testing.assert_array_equal(together.poses, [sim.exact_pose() for sim in singles])
        assert together.bumpers.any()  # some ran into a wall
        with pytest.raises(ValueError, match=r"^speeds: 6 values for 7 simulations$"):
            batch.advance(speeds[:6], turns[:6])
        with pytest.raises(ValueError, match=r"^simulation 2: turn rate 1000.0 does not fit"):
            batch.advance(speeds, np.where(np.arange(7) == 2, 1000.0, 0.0))
        assert batch.state().states == together.states  # nothing moved
        batch.close()
        with pytest.raises(pranvik.SimulationError, match="closed"):
            batch.advance(speeds, turns)


def test_numpy_views_the_readings_without_a_copy(room):
    with pranvik.Simulation(room, pose=(320, 240, 0)) as sim:
        sonars = np.asarray(sim.sonars)
        bumpers = np.asarray(sim.bumpers)
        assert (sonars.dtype, sonars.shape, bumpers.dtype, bumpers.shape) == \
            (np.dtype(np.intc), (16,), np.dtype(np.bool_), (20,))
        assert not sonars.flags.writeable
        state = sim.advance(50, 0, 10)
        assert tuple(sonars) == state.sonars  # the same memory, updated
        assert tuple(bumpers) == state.bumpers
        sim.place(10, 240, 180)
        assert bumpers.any()
        assert tuple(bumpers) == sim.state().bumpers
    del sim
    assert sonars.shape == (16,)  # the view keeps what it views alive


def test_picture_worlds_load_in_a_plain_python_without_a_display(worlds, scratch):
    png = os.path.join(scratch, "arena.png")
    arena = str(worlds / "arena.bmp")
    with pranvik.Simulation(arena, pose=(-500, -500, 0)) as sim:
        sim.snapshot(png)  # the world alone: the robot is off it
    script = ("import pranvik, sys\n"
              "for world in sys.argv[1:]:\n"
              "    with pranvik.Simulation(world, pose=(320, 240, 0)) as sim:\n"
              "        print(sim.advance(20, 0, 5).sonars)\n")
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    done = subprocess.run([sys.executable, "-c", script, arena, png], env=env, capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stderr) == (0, "")
    lines = done.stdout.splitlines()
    assert len(lines) == 2
    assert lines[0] == lines[1]  # the same picture, read the same


def test_a_long_advance_lets_other_threads_run_and_refuses_a_second_caller(room):
    with pranvik.Simulation(room, pose=(320, 240, 0)) as sim:
        refused = []
        ticking = threading.Event()

        def other():
            ticking.wait()
            while not refused:
                try:
                    sim.state()
                except pranvik.SimulationError as error:
                    refused.append(str(error))
                time.sleep(0.0005)

        thread = threading.Thread(target=other)
        thread.start()
        ticking.set()
        while not refused:
            sim.advance(0, 10, 20000)
        thread.join()
        assert refused[0] == "the simulation is advancing in another thread"


# Many robots in one world.

CROWD = [(150, 50, 0), (190, 50, 180), (320, 240, 90), (320, 275, -90), (100, 400, -45), (600, 450, 0)]


def test_many_robots_are_numpy_views_of_the_simulation_s_arrays(room):
    with pranvik.Simulation(room, poses=np.array(CROWD, dtype=float)) as sim:
        assert sim.robot_count == 6 and sim.threads >= 1  # None: one per core
        robots = sim.robots_state()
        assert (robots.poses.shape, robots.sonars.shape, robots.bumpers.shape) == ((6, 3), (6, 16), (6, 20))
        assert (robots.poses.dtype, robots.sonars.dtype, robots.bumpers.dtype) == (np.float64, np.int32, np.bool_)
        assert not (robots.poses.flags.writeable or robots.sonars.flags.writeable or robots.bumpers.flags.writeable)
        assert robots.sonars[0, 0] < 110  # robot 2's outline ahead of robot 1
        rng = np.random.default_rng(28)
        for step in range(30):
            after = sim.advance_all(rng.uniform(-20, 60, 6), rng.uniform(-90, 90, 6), 1 + step % 3)
            for old, new in zip(robots[1:], after[1:]):
                assert np.shares_memory(old, new)  # the same memory, updated in place
            assert after.tick == sim.state().tick
            for k in range(1, 7):
                state = sim.state(robot=k)
                assert robots.poses[k - 1].tolist() == list(sim.exact_pose(robot=k))
                assert (tuple(robots.sonars[k - 1]), tuple(robots.bumpers[k - 1])) == (state.sonars, state.bumpers)
        x, y, _ = sim.exact_pose(4)
        sim.place(round(x) + 10, round(y), 0, robot=3)  # over robot 4: each touches the other's outline
        assert robots.poses[2].tolist() == [round(x) + 10, round(y), 0]
        sim.advance_all(np.zeros(6), np.zeros(6))
        assert robots.bumpers[2].any() and robots.bumpers[3].any()
    del sim
    assert robots.poses.shape == (6, 3)  # the views keep what they view alive


def test_one_robot_listed_is_the_simulation_of_one(room, scratch):
    files = [os.path.join(scratch, name) for name in ("one.csv", "listed.csv")]
    with pranvik.Simulation(room, pose=(150, 50, 0)) as one, \
            pranvik.Simulation(room, poses=[(150, 50, 0)], threads=2) as listed:
        one.record(files[0])
        listed.record(files[1])
        assert (listed.robot_count, listed.threads) == (1, 1)
        for step in range(40):
            state = one.advance(20, 30 - step, 1 + step % 4)
            robots = listed.advance_all([20], [30 - step], 1 + step % 4)
            assert listed.state() == state
            assert robots.poses[0].tolist() == list(one.exact_pose())
    with open(files[0], "rb") as a, open(files[1], "rb") as b:
        assert a.read() == b.read()


# A call on a simulation of three robots, its exception and its message.
@pytest.mark.parametrize("call, kind, message", [
    (lambda sim, room: sim.advance_all([10, 20], [0, 0, 0]), ValueError, "speeds: 2 values for 3 robots"),
    (lambda sim, room: sim.advance_all([10, 20, 30], np.zeros((3, 1))), ValueError,
     "turn_rates: an array of shape (3, 1), not one value for each of 3 robots"),
    (lambda sim, room: sim.advance_all(20, [0, 0, 0]), ValueError,
     "speeds: an array of shape (), not one value for each of 3 robots"),
    (lambda sim, room: sim.advance_all([10, float("nan"), 30], [0, 0, 0]), ValueError,
     "robot 2: speed nan does not fit four characters in tenths (-99.9 to 999.9)"),
    (lambda sim, room: sim.advance_all([10, 20, 30], [0, 0, 1000]), ValueError,
     "robot 3: turn rate 1000.0 does not fit four characters in tenths (-99.9 to 999.9)"),
    (lambda sim, room: sim.advance_all(["10", "20", "30"], [0, 0, 0]), TypeError,
     "speeds are not numbers: an array of <U2"),
    (lambda sim, room: sim.advance_all([10, "20", 30], [0, 0, 0]), TypeError,
     "speeds are not numbers: an array of <U21"),
    (lambda sim, room: sim.advance_all([10, None, 30], [0, 0, 0]), TypeError, "robot 2: speed None is not a number"),
    (lambda sim, room: sim.advance_all([10, 20, 30], [0, 0, 0], 0), ValueError,
     "ticks 0 is not a whole number of at least 1"),
    (lambda sim, room: sim.state(4), IndexError, "robot 4 is not in the simulation (robots 1 to 3)"),
    (lambda sim, room: sim.place(1, 1, 0, robot=0), IndexError, "robot 0 is not in the simulation (robots 1 to 3)"),
    (lambda sim, room: sim.exact_pose(robot=True), TypeError, "robot True is not a whole number"),
    (lambda sim, room: sim.place(1, 1, 0, robot="2"), TypeError, "robot '2' is not a whole number"),
    (lambda sim, room: pranvik.Simulation(room, poses=[]), ValueError, "no robots: a simulation has 1 to 10000"),
    (lambda sim, room: pranvik.Simulation(room, poses=[(1, 1, 0)] * 10001), ValueError,
     "more than 10000 robots: a simulation has at most 10000"),
    (lambda sim, room: pranvik.Simulation(room, poses=[(1, 1, 0), (2, "y", 0)]), TypeError,
     "robot 2: pose (2, 'y', 0): y 'y' is not a number"),
    (lambda sim, room: pranvik.Simulation(room, poses=[(1, 1, 0), (2, 2)]), ValueError,
     "robot 2: pose (2, 2) is not (x, y, heading)"),
    (lambda sim, room: pranvik.Simulation(room, poses=[(1, 1, 0), (2, 2, float("nan"))]), ValueError,
     "robot 2: 'nan' is out of range: a position and a heading must be finite numbers"),
    (lambda sim, room: pranvik.Simulation(room, poses="abc"), TypeError,
     "poses 'abc' is not a sequence of poses (x, y, heading)"),
    (lambda sim, room: pranvik.Simulation(room, pose=(1, 1, 0), poses=[(1, 1, 0)]), TypeError,
     "give pose or poses, not both"),
    (lambda sim, room: pranvik.Simulation(room, poses=[(1, 1, 0)], threads=0), ValueError,
     "threads 0 is not a whole number of at least 1 (None: one per core)"),
])
def test_wrong_arrays_and_robots_raise_a_sentence_and_change_nothing(room, call, kind, message):
    with pranvik.Simulation(room, poses=[(100, 100, 0), (300, 100, 180), (200, 300, 90)], threads=1) as sim:
        room = room
        sim.advance_all([10, 20, 30], [0, 10, -10], 3)
        before = sim.robots_state().poses.copy()
        with pytest.raises(kind) as raised:
            call(sim, room)
        assert str(raised.value) == message
        np.testing.assert_array_equal(sim.robots_state().poses, before)
        assert sim.state().tick == 3


def test_thread_counts_give_the_same_run(maze, scratch):
    poses = [(40, 40, 0), (80, 40, 180), (200, 200, 45), (215, 215, 225), (280, 280, -90), (440, 440, 0),
             (440, 460, 0), (300, 100, 30), (320, 100, 210)]
    rng = np.random.default_rng(2)
    speeds, turns = rng.uniform(-20, 60, (50, len(poses))), rng.uniform(-90, 90, (50, len(poses)))
    written = []
    for threads in (1, 2, 3):
        record = os.path.join(scratch, f"threads{threads}.csv")
        with pranvik.Simulation(maze, poses=poses, threads=threads) as sim:
            assert sim.threads == threads
            sim.record(record)
            for step in range(50):
                robots = sim.advance_all(speeds[step], turns[step], 1 + step % 4)
            sim.snapshot(record + ".png")
            ends = robots.poses.copy(), robots.sonars.copy(), robots.bumpers.copy()
        with open(record, "rb") as r, open(record + ".png", "rb") as p:
            written.append((r.read(), p.read(), *(a.tobytes() for a in ends)))
    assert written[0][0].startswith(b"robot,")
    assert written[1] == written[0]
    assert written[2] == written[0]


def test_records_of_many_robots_one_file_or_one_each(room, scratch):
    with pranvik.Simulation(room, poses=CROWD[:3]) as all_in_one, pranvik.Simulation(room, poses=CROWD[:3]) as each:
        all_in_one.record(os.path.join(scratch, "all.csv"))
        each.record(os.path.join(scratch, "robot{robot}.csv"))
        for step in range(10):
            all_in_one.advance_all([20, 10, 0], [step, 0, 45])
            each.advance_all([20, 10, 0], [step, 0, 45])
    with open(os.path.join(scratch, "all.csv")) as f:
        header, *rows = f.read().splitlines()
    assert header.startswith("robot,tick,")
    assert [row.split(",")[0] for row in rows] == ["1", "2", "3"] * 10
    for k in (1, 2, 3):
        with open(os.path.join(scratch, f"robot{k}.csv")) as f:
            assert f.read().splitlines() == [header.removeprefix("robot,")] + [
                row.split(",", 1)[1] for row in rows if row.startswith(f"{k},")]


def test_a_batch_of_two_robot_worlds_equals_its_simulations_one_by_one(room):
    worlds = [[(150, 50, 0), (190, 50, 180)], [(320, 240, 90), (320, 275, -90)], [(100, 400, -45), (110, 400, 0)]]
    rng = np.random.default_rng(11)
    with pranvik.Batch(room, np.array(worlds, dtype=float), threads=2) as batch:
        singles = [pranvik.Simulation(room, poses=poses, threads=1) for poses in worlds]
        assert (len(batch), batch.robot_count, batch.threads) == (3, 6, 2)
        for step in range(30):
            speeds, turns = rng.uniform(-20, 60, (3, 2)), rng.uniform(-90, 90, (3, 2))
            if step == 15:
                batch.place(1, 320, 250, 0, robot=2)
                singles[1].place(320, 250, 0, robot=2)
            # a row per simulation, or one value per robot
            together = batch.advance(speeds, turns.ravel() if step % 2 else turns, 1 + step % 3)
            alone = [sim.advance_all(s, t, 1 + step % 3) for sim, s, t in zip(singles, speeds, turns)]
            assert together.states == tuple(sim.state(k) for sim in singles for k in (1, 2))
            for name in ("poses", "sonars", "bumpers"):
                np.testing.assert_array_equal(getattr(together, name),
                                              np.concatenate([getattr(robots, name) for robots in alone]))
        with pytest.raises(ValueError, match=r"^speeds: 5 values for 6 robots$"):
            batch.advance(np.zeros(5), np.zeros(6))
        with pytest.raises(ValueError, match=r"^simulation 2, robot 1: turn rate 1000.0 does not fit"):
            batch.advance(np.zeros(6), np.where(np.arange(6) == 4, 1000.0, 0.0))
        assert batch.state().states == together.states  # nothing moved
        for sim in singles:
            sim.close()
