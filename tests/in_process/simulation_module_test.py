"""The Python module pranvik._simulation against the program itself: a seeded
controller run in-process and the same one run in lock-step over the wire
give byte-identical records and snapshots; errors carry the program's texts;
a Batch equals its simulations run one by one; the readings are buffers numpy
views without a copy; picture worlds load with no display and no Qt
application.

Environment: PRANVIK (the program), PRANVIK_SOURCE_DIR; the package and the
module importable (PYTHONPATH holds python/ and build/python/).
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

SOURCE = os.environ["PRANVIK_SOURCE_DIR"]
PROGRAM = os.environ["PRANVIK"]
WORLDS = os.path.join(SOURCE, "worlds")
sys.path[:0] = [os.path.join(SOURCE, "examples"), os.path.join(SOURCE, "tests", "support")]

import pranvik  # noqa: E402
import wanderer  # noqa: E402
from lockstep_wire import wire_advance  # noqa: E402

import pranvik as wire  # noqa: E402 - the client, with launch()

ROOM = os.path.join(WORLDS, "room.wld")
TICKS = 300
# (worlds, start, a place partway through or None): the sample worlds, several
# starts, values that are no tenths and a heading beyond 180, and no world.
RUNS = [
    ([ROOM], (150.0, 50.0, 0.0), None),
    ([ROOM], (320.5, 400.25, -90.0), (120, (200.07, 250.25, 400.04))),
    ([os.path.join(WORLDS, "maze.wld")], (40.0, 40.0, 0.0), None),
    ([os.path.join(WORLDS, "maze.wld")], (200.0, 200.0, 45.0), (150, (120.0, 200.0, -135.55))),
    ([os.path.join(WORLDS, "arena.bmp")], (100.0, 100.0, 30.0), None),
    ([os.path.join(WORLDS, "arena.bmp"), ROOM], (480.0, 240.0, 180.0), (90, (300.0, 300.0, 90.0))),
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


class SameRunTest(unittest.TestCase):
    def test_in_process_and_lockstep_give_the_same_files(self):
        advance, _ = wire_advance(wire, PROGRAM, ROOM)
        with tempfile.TemporaryDirectory() as folder:
            for number, (worlds, start, place) in enumerate(RUNS):
                with self.subTest(worlds=[os.path.basename(w) for w in worlds], start=start):
                    files = {side: (os.path.join(folder, f"{side}{number}.csv"),
                                    os.path.join(folder, f"{side}{number}.png")) for side in ("wire", "here")}
                    with wire.launch(worlds, pose=start, record=files["wire"][0], snapshot=files["wire"][1],
                                     program=PROGRAM) as robot:
                        wire_end = drive(robot, advance, number, place)
                    with pranvik.Simulation(worlds, pose=start) as sim:
                        sim.record(files["here"][0])
                        here_end = drive(sim, pranvik.Simulation.advance, number, place)
                        sim.snapshot(files["here"][1])
                    self.assertEqual(here_end, wire_end)
                    self.assertEqual(here_end.tick, TICKS)
                    for wire_file, here_file in zip(files["wire"], files["here"]):
                        with open(wire_file, "rb") as a, open(here_file, "rb") as b:
                            self.assertEqual(a.read(), b.read(), os.path.basename(here_file))


class ErrorTest(unittest.TestCase):
    def program_error(self, world):
        """The error the headless program prints for a world."""
        done = subprocess.run([PROGRAM, "--headless", "--port", "0", "--listen", "127.0.0.1", world],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=30)
        self.assertNotEqual(done.returncode, 0)
        errors = [line for line in done.stderr.splitlines() if line.startswith("pranvik: error: ")]
        self.assertEqual(len(errors), 1, done.stderr)
        return errors[0].removeprefix("pranvik: error: ")

    def test_a_world_that_does_not_load_raises_the_program_s_message(self):
        with tempfile.TemporaryDirectory() as folder:
            worlds = {"missing.wld": None, "words.wld": b"abc\n", "noise.bmp": b"not a bitmap", "folder.bmp": "",
                      "picture.png": b"\x89PNG\r\n\x1a\n"}
            for name, content in worlds.items():
                path = os.path.join(folder, name)
                if content == "":
                    os.mkdir(path)
                elif content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                with self.subTest(world=name):
                    with self.assertRaises(pranvik.SimulationError) as raised:
                        pranvik.Simulation(path)
                    self.assertEqual(str(raised.exception), self.program_error(path))
            with self.assertRaises(pranvik.SimulationError) as raised:  # a merged world too
                pranvik.Simulation([ROOM, os.path.join(folder, "words.wld")])
            self.assertIn("is not a whole number", str(raised.exception))

    def test_values_no_request_carries_raise_value_error(self):
        cases = [
            (lambda: pranvik.Simulation(ROOM, pose=(float("inf"), 50, 0)),
             "'inf' is out of range: a position and a heading must be finite numbers"),
            (lambda sim: sim.place(100, float("nan"), 0),
             "'nan' is out of range: a position and a heading must be finite numbers"),
            (lambda sim: sim.advance(1000, 0), "speed 1000 does not fit four characters in tenths (-99.9 to 999.9)"),
            (lambda sim: sim.advance(0, -100.0),
             "turn rate -100.0 does not fit four characters in tenths (-99.9 to 999.9)"),
            (lambda sim: sim.advance(0, 0, 0), "ticks 0 is not a whole number of at least 1"),
            (lambda sim: sim.advance(0, 0, True), "ticks True is not a whole number of at least 1"),
        ]
        for call, message in cases:
            with self.subTest(message=message), pranvik.Simulation(ROOM) as sim:
                before = sim.state()
                with self.assertRaises(ValueError) as raised:
                    call(sim) if call.__code__.co_argcount else call()
                self.assertEqual(str(raised.exception), message)
                self.assertEqual(sim.state(), before)

    def test_arguments_of_the_wrong_kind_raise_a_sentence_and_change_nothing(self):
        nul = "has a NUL byte: no file can be named so (the name would end there)"
        with tempfile.TemporaryDirectory() as folder:
            cut = os.path.join(folder, "run")  # where a name cut at its NUL byte would lead
            record, snapshot, world = cut + "\0.csv", os.fsencode(cut) + b"\0.png", ROOM + "\0x"
            not_utf8 = os.fsdecode(os.fsencode(cut) + b"\xff.csv")
            poses = [(150, 50, 0), (320, 240, 90)]
            cases = [
                (lambda sim, batch: sim.record(record), ValueError, f"record path {record!r} {nul}"),
                (lambda sim, batch: sim.snapshot(snapshot), ValueError, f"snapshot path {snapshot!r} {nul}"),
                (lambda sim, batch: pranvik.Simulation([world]), ValueError, f"world {world!r} {nul}"),
                (lambda sim, batch: sim.record(not_utf8), ValueError,
                 f"record path {not_utf8!r} is not UTF-8: the program names its files in UTF-8"),
                (lambda sim, batch: pranvik.Simulation(ROOM, pose="abc"), ValueError,
                 "pose 'abc' is not (x, y, heading)"),
                (lambda sim, batch: pranvik.Simulation(ROOM, pose=(1, "2", 3)), TypeError,
                 "pose (1, '2', 3): y '2' is not a number"),
                (lambda sim, batch: pranvik.Simulation(ROOM, pose=(10**400, 0, 0)), ValueError,
                 "'inf' is out of range: a position and a heading must be finite numbers"),
                (lambda sim, batch: sim.advance("abc", 0), TypeError, "speed 'abc' is not a number"),
                (lambda sim, batch: sim.place(1, None, 0), TypeError, "y None is not a number"),
                (lambda sim, batch: sim.place(-10**400, 1, 0),
                 ValueError, "'-inf' is out of range: a position and a heading must be finite numbers"),
                (lambda sim, batch: pranvik.Batch(ROOM, poses, threads=0), ValueError,
                 "threads 0 is not a whole number of at least 1 (None: one per core)"),
                (lambda sim, batch: pranvik.Batch(ROOM, poses, threads="2"), ValueError,
                 "threads '2' is not a whole number of at least 1 (None: one per core)"),
                (lambda sim, batch: batch.advance(np.array(["1", "2"]), [0, 0]), TypeError,
                 "speeds are not numbers: an array of <U1"),
                (lambda sim, batch: batch.advance([0, 0], [1.5, None]), TypeError,
                 "simulation 1: turn rate None is not a number"),
                (lambda sim, batch: batch.place("1", 100, 100, 0), TypeError, "index '1' is not a whole number"),
                (lambda sim, batch: batch.place(2, 100, 100, 0), IndexError,
                 "simulation 2 is not in the batch of 2"),
            ]
            for call, kind, message in cases:
                with self.subTest(message=message), pranvik.Simulation(ROOM) as sim, \
                        pranvik.Batch(ROOM, poses, threads=1) as batch:
                    before, batch_before = sim.state(), batch.state().states
                    with self.assertRaises(kind) as raised:
                        call(sim, batch)
                    self.assertEqual(str(raised.exception), message)
                    self.assertEqual((sim.state(), batch.state().states), (before, batch_before))
                    self.assertEqual(os.listdir(folder), [])
        # Whole numbers of other types, and more threads than simulations (no more are started).
        with pranvik.Simulation(ROOM) as sim, pranvik.Batch(ROOM, poses, threads=10**12) as batch:
            self.assertEqual(sim.advance(np.float32(10), 0, np.int64(3)).tick, 3)
            self.assertEqual(batch.threads, 2)
            step = batch.advance([10, 10], np.array([0, 0], dtype=np.int8), np.uint8(2))
            self.assertEqual(step.states[1].tick, 2)

    def test_a_closed_simulation_raises(self):
        sim = pranvik.Simulation(ROOM)
        with sim:
            sim.advance(10, 0)
        self.assertTrue(sim.closed)
        sim.close()  # a second close does nothing
        for call in (sim.state, lambda: sim.advance(1, 0), lambda: sim.place(1, 1, 0), sim.exact_pose,
                     lambda: sim.record(os.devnull), lambda: sim.snapshot(os.devnull)):
            with self.assertRaisesRegex(pranvik.SimulationError, "^the simulation has been closed$"):
                call()

    def test_outputs_never_overwrite_a_world_and_report_failed_writes(self):
        with tempfile.TemporaryDirectory() as folder:
            world = os.path.join(folder, "room.wld")
            with open(ROOM, "rb") as f:
                content = f.read()
            with open(world, "wb") as f:
                f.write(content)
            link = os.path.join(folder, "link.png")
            os.symlink(world, link)
            with pranvik.Simulation(world) as sim:
                for call, what, path in ((sim.record, "record", world), (sim.snapshot, "snapshot", link)):
                    with self.assertRaises(pranvik.SimulationError) as raised:
                        call(path)
                    self.assertEqual(str(raised.exception),
                                     f"{what} '{path}' is the world file '{world}': it would be overwritten")
                with self.assertRaisesRegex(pranvik.SimulationError, "^Could not write the picture"):
                    sim.snapshot(os.path.join(folder, "no such folder", "end.png"))
            with open(world, "rb") as f:
                self.assertEqual(f.read(), content)


    def test_a_record_that_fails_raises_at_its_advance_and_the_run_goes_on(self):
        with tempfile.TemporaryDirectory() as folder, pranvik.Simulation(ROOM) as sim:
            fifo = os.path.join(folder, "rows")
            os.mkfifo(fifo)
            reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            sim.record(fifo)
            sim.advance(10, 0, 3)
            self.assertEqual(os.read(reader, 100000).count(b"\n"), 4)  # the header and three rows
            os.close(reader)  # the reader leaves
            with self.assertRaises(pranvik.SimulationError) as raised:
                sim.advance(10, 0)
            self.assertEqual(str(raised.exception), f"Could not write the record to '{fifo}': Broken pipe")
            self.assertEqual(sim.state().tick, 4)
            self.assertEqual(sim.advance(10, 0).tick, 5)  # the run goes on without its record


class BatchTest(unittest.TestCase):
    def test_a_batch_equals_its_simulations_one_by_one(self):
        poses = [(150, 50, 0), (320, 240, 90.5), (100, 400, -45), (500, 100, 180), (33.3, 33.3, 10), (600, 450, 0),
                 (250, 250, 270)]
        rng = np.random.default_rng(7)
        with pranvik.Batch(ROOM, poses, threads=3) as batch, \
                pranvik.Batch(ROOM, poses, threads=1) as one_thread:
            singles = [pranvik.Simulation(ROOM, pose=pose) for pose in poses]
            self.assertEqual((len(batch), batch.threads, one_thread.threads), (7, 3, 1))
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
                self.assertEqual(list(together.states), alone)
                self.assertEqual(one_thread.advance(speeds, turns, ticks).states, together.states)
            self.assertEqual(together.sonars.dtype, np.int32)
            self.assertEqual(together.bumpers.dtype, np.bool_)
            np.testing.assert_array_equal(together.sonars, [s.sonars for s in alone])
            np.testing.assert_array_equal(together.bumpers, [s.bumpers for s in alone])
            np.testing.assert_array_equal(together.poses, [sim.exact_pose() for sim in singles])
            self.assertTrue(together.bumpers.any())  # some ran into a wall
            with self.assertRaisesRegex(ValueError, r"^speeds: 6 values for 7 simulations$"):
                batch.advance(speeds[:6], turns[:6])
            with self.assertRaisesRegex(ValueError, r"^simulation 2: turn rate 1000.0 does not fit"):
                batch.advance(speeds, np.where(np.arange(7) == 2, 1000.0, 0.0))
            self.assertEqual(batch.state().states, together.states)  # nothing moved
            batch.close()
            with self.assertRaisesRegex(pranvik.SimulationError, "closed"):
                batch.advance(speeds, turns)


class ReadingsTest(unittest.TestCase):
    def test_numpy_views_the_readings_without_a_copy(self):
        with pranvik.Simulation(ROOM, pose=(320, 240, 0)) as sim:
            sonars = np.asarray(sim.sonars)
            bumpers = np.asarray(sim.bumpers)
            self.assertEqual((sonars.dtype, sonars.shape, bumpers.dtype, bumpers.shape),
                             (np.dtype(np.intc), (16,), np.dtype(np.bool_), (20,)))
            self.assertFalse(sonars.flags.writeable)
            state = sim.advance(50, 0, 10)
            self.assertEqual(tuple(sonars), state.sonars)  # the same memory, updated
            self.assertEqual(tuple(bumpers), state.bumpers)
            sim.place(10, 240, 180)
            self.assertTrue(bumpers.any())
            self.assertEqual(tuple(bumpers), sim.state().bumpers)
        del sim
        self.assertEqual(sonars.shape, (16,))  # the view keeps what it views alive


class NoDisplayTest(unittest.TestCase):
    def test_picture_worlds_load_in_a_plain_python_without_a_display(self):
        with tempfile.TemporaryDirectory() as folder:
            png = os.path.join(folder, "arena.png")
            with pranvik.Simulation(os.path.join(WORLDS, "arena.bmp"), pose=(-500, -500, 0)) as sim:
                sim.snapshot(png)  # the world alone: the robot is off it
            script = ("import pranvik, sys\n"
                      "for world in sys.argv[1:]:\n"
                      "    with pranvik.Simulation(world, pose=(320, 240, 0)) as sim:\n"
                      "        print(sim.advance(20, 0, 5).sonars)\n")
            env = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
            done = subprocess.run([sys.executable, "-c", script, os.path.join(WORLDS, "arena.bmp"), png],
                                  env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
            lines = done.stdout.splitlines()
            self.assertEqual(len(lines), 2)
            self.assertEqual(lines[0], lines[1])  # the same picture, read the same


class ThreadTest(unittest.TestCase):
    def test_a_long_advance_lets_other_threads_run_and_refuses_a_second_caller(self):
        with pranvik.Simulation(ROOM, pose=(320, 240, 0)) as sim:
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
            self.assertEqual(refused[0], "the simulation is advancing in another thread")


if __name__ == "__main__":
    unittest.main()
