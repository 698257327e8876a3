#!/usr/bin/env python3
"""The Python side of inprocess_bench: the same controller loop run in this
process (pranvik.Simulation) and in lock-step over the wire (a simulator of
its own, through the client), a Batch of 256 simulations on one thread and
on two, and 256 simulations of the maze from the same starts, as a Batch on
one thread and as a Python loop over 256 Simulation objects. The benchmark
asks for blocks in turn, on standard input:

    inprocess N       N ticks of the loop in-process
    lockstep N        N ticks of the loop over the wire
    batch THREADS N   N advances of the Batch with that many threads
    mazebatch N       N advances of the maze's Batch (one thread)
    mazeloop N        N rounds of the loop over the maze's Simulations, each
                      advanced once a round
    robotsopen WORLD  the world of the benchmark's robots (as inprocess_bench
                      places them), on two threads
    robots N          N ticks of all of them, with advance_all()
    quit

and reads each block's seconds (wall clock) from a line of standard output.
The first line out says "ready" and how the wire loop asks: "G" (one request
a tick) or "VTQ" (velocity, step, state).
"""

import argparse
import os
import sys
import time

import numpy as np

import pranvik

BATCH_SIZE = 256


def run_loop(advance, state, ticks):
    """The controller: on at 20 in/s, or turning away from what is near ahead."""
    for _ in range(ticks):
        if min(state.sonars[15], state.sonars[0], state.sonars[1]) < 30:
            state = advance(5.0, 90.0)
        else:
            state = advance(20.0, 0.0)
    return state


def run_batch(batch, step, advances):
    for _ in range(advances):
        sonars = step.sonars
        near = np.minimum(np.minimum(sonars[:, 15], sonars[:, 0]), sonars[:, 1]) < 30
        step = batch.advance(np.where(near, 5.0, 20.0), np.where(near, 90.0, 0.0))
    return step


def run_simulations(simulations, states, rounds):
    """The controller of run_batch, simulation by simulation."""
    for _ in range(rounds):
        for i, sim in enumerate(simulations):
            sonars = states[i].sonars
            if min(sonars[15], sonars[0], sonars[1]) < 30:
                states[i] = sim.advance(5.0, 90.0)
            else:
                states[i] = sim.advance(20.0, 0.0)
    return states


def run_robots(sim, robots, ticks):
    """The controller of run_batch, robot by robot in one world."""
    for _ in range(ticks):
        sonars = robots.sonars
        near = np.minimum(np.minimum(sonars[:, 15], sonars[:, 0]), sonars[:, 1]) < 30
        robots = sim.advance_all(np.where(near, 5.0, 20.0), np.where(near, 90.0, 0.0))
    return robots


def robot_poses():
    """inprocess_bench's 1,000 robots: 40 columns of 25, in eight headings."""
    return [(60.0 + 48 * (k % 40), 60.0 + 76 * (k // 40), 45.0 * (k % 8)) for k in range(1000)]


def maze_poses():
    """BATCH_SIZE starts in the maze: the middles of its 48 cells, 80 pixels
    apart between its walls, in eight headings."""
    cells = [(40.0 + 80 * i, 40.0 + 80 * j) for j in range(6) for i in range(8)]
    return [(*cells[k % len(cells)], float(k * 45 % 360)) for k in range(BATCH_SIZE)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    world = os.path.join(args.source, "worlds", "room.wld")
    sys.path[:0] = [os.path.join(args.source, "examples"), os.path.join(args.source, "tests", "support")]
    from lockstep_wire import wire_advance
    client = pranvik  # the client, with launch()
    advance, combined = wire_advance(client, args.program, world)
    xs, ys = np.meshgrid(np.linspace(60, 580, 16), np.linspace(60, 420, BATCH_SIZE // 16))
    poses = [(float(x), float(y), float(i % 8) * 45) for i, (x, y) in enumerate(zip(xs.ravel(), ys.ravel()))]
    batches = {threads: pranvik.Batch(world, poses, threads=threads) for threads in (1, 2)}
    steps = {threads: batch.state() for threads, batch in batches.items()}
    maze = os.path.join(args.source, "worlds", "maze.wld")
    maze_batch = pranvik.Batch(maze, maze_poses(), threads=1)
    maze_step = maze_batch.state()
    maze_simulations = [pranvik.Simulation(maze, pose=pose) for pose in maze_poses()]
    maze_states = [sim.state() for sim in maze_simulations]
    robots_sim = robots = None

    with pranvik.Simulation(world, pose=(150, 50, 0)) as sim, \
            client.launch([world], pose=(150, 50, 0), program=args.program) as robot:
        here_state, wire_state = sim.state(), robot.state()
        print("ready", "G" if combined else "VTQ", flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words or words[0] == "quit":
                break
            start = time.perf_counter()
            if words[0] == "inprocess":
                here_state = run_loop(sim.advance, here_state, int(words[1]))
            elif words[0] == "lockstep":
                wire_state = run_loop(lambda speed, turn_rate: advance(robot, speed, turn_rate), wire_state,
                                      int(words[1]))
            elif words[0] == "batch":
                threads = int(words[1])
                steps[threads] = run_batch(batches[threads], steps[threads], int(words[2]))
            elif words[0] == "mazebatch":
                maze_step = run_batch(maze_batch, maze_step, int(words[1]))
            elif words[0] == "mazeloop":
                maze_states = run_simulations(maze_simulations, maze_states, int(words[1]))
            elif words[0] == "robotsopen":
                robots_sim = pranvik.Simulation(words[1], poses=robot_poses(), threads=2)
                robots = robots_sim.robots_state()
            elif words[0] == "robots":
                robots = run_robots(robots_sim, robots, int(words[1]))
            print(time.perf_counter() - start, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
