"""Matches through real processes: the campaign runner started as a command
against the real program, with contestants (contestant.py) as commands, each
on its own robot's connection.

  TestTournament  a round robin of four contestants of known speeds: 12
                  matches with every pair in both seats, each robot driven by
                  its seat's controller (its distance tells); the standings,
                  the head-to-head and the report follow from the speeds; two
                  local runs repeat byte for byte, a rerun skips the finished
                  matches and runs a match with a row missing again, and a
                  Dask cluster of two workers gives the same rows
  TestFailures    a controller that crashes, goes silent or never connects
                  ends only its own part (or the match, when the campaign says
                  so); a swarm from random starts; a score function that
                  raises gives error rows that say so; scores in one-controller
                  campaigns; campaign files with mistakes

By hand, from the source folder, with the package importable:

    /usr/bin/python3 -m pytest tests/campaign/test_matches.py --program build/app/pranvik
"""

import csv
import math
import os
import shutil
import subprocess
import sys

import pytest

from test_campaign import (HERE, WAIT, campaign_file, campaigns_in, comparable, read_rows,  # noqa: F401
                           same_file, wait_for_no_marked, campaigns)

SPEEDS = {"s1": 1.0, "s2": 2.0, "s3": 3.0, "s4": 4.0}
TICKS = 100
POSES = [[[100, 150, 0], [100, 330, 0]]]


def contestant(speed, *options):
    return [sys.executable, os.path.join(HERE, "contestant.py"), "%g" % speed, "--port", "{port}",
            "--ticks", str(TICKS), *options]


def match_file(folder, world, controllers, **settings):
    """A campaign file of two-robot matches of TICKS ticks."""
    settings = dict({"seconds": TICKS / 10, "robots": 2, "starts": POSES, "limits": {"trial_seconds": 60}},
                    **settings)
    if settings["starts"] is None:
        del settings["starts"]
    path = campaign_file(folder, world, [(name, what) for name, what, _ in controllers], **settings)
    opponents = [name for name, _, opponent in controllers if opponent]
    if opponents:  # marked in its own table
        with open(path) as f:
            text = f.read()
        text = text.replace(f'name = "{opponents[0]}"\n', f'name = "{opponents[0]}"\nopponent = true\n')
        with open(path, "w") as f:
            f.write(text)
    return path


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def by_match(rows):
    matches = {}
    for row in rows:
        matches.setdefault(int(row["match"]), []).append(row)
    return matches


class TestTournament:
    @pytest.fixture(scope="class")
    def tournament(self, program, package_dir, room):
        with campaigns_in(program, package_dir) as campaigns:
            path = match_file(campaigns.folder, room, [(n, contestant(s), False) for n, s in SPEEDS.items()],
                              match="round-robin", score="distance")
            outs = [os.path.join(campaigns.folder, name) for name in ("first", "second")]
            for out in outs:
                status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
                assert status == 0, f"the tournament ends with status {status}: {err[-2000:]}"
            yield campaigns, path, outs

    def test_every_pair_in_both_seats(self, tournament):
        _, _, outs = tournament
        names, rows = read_rows(outs[0])
        assert names[:3] == ["trial", "match", "robot"] and "opponents" in names and "closest_r2" in names
        matches = by_match(rows)
        assert sorted(matches) == list(range(1, 13)), "12 matches"
        lineups = [tuple(row["controller"] for row in sorted(m, key=lambda r: r["robot"])) for m in matches.values()]
        assert sorted(lineups) == sorted((a, b) for a in SPEEDS for b in SPEEDS if a != b), "each pair in both seats"
        for match in matches.values():
            one, two = sorted(match, key=lambda r: r["robot"])
            assert (one["robot"], two["robot"]) == ("1", "2")
            assert one["opponents"] == two["controller"] and two["opponents"] == one["controller"]
            for row, pose in zip((one, two), POSES[0]):
                assert row["status"] == "ok" and row["ticks"] == str(TICKS), row
                assert float(row["distance"]) == SPEEDS[row["controller"]] * TICKS / 10, \
                    f"robot {row['robot']} driven by {row['controller']}: {row['distance']}"
                assert (float(row["start_x"]), float(row["start_y"])) == tuple(pose[:2])
                assert float(row["score"]) == float(row["distance"])
            # Side by side, 180 apart, the gap between them never changes.
            assert one["closest_r2"] == two["closest_r1"] == one["closest_robot"] == "180.0"
            assert one["closest_r1"] == "" and one["robot_touches"] == "0"

    def test_standings_and_summary(self, tournament):
        _, _, outs = tournament
        summary = read_csv(os.path.join(outs[0], "summary.csv"))
        got = [(r["place"], r["controller"], r["trials"], r["ok_share"], r["mean_score"], r["matches"], r["wins"],
                r["draws"], r["losses"], r["points"]) for r in summary]
        assert got == [("1", "s4", "6", "1.000", "40.000", "6", "6", "0", "0", "12"),
                       ("2", "s3", "6", "1.000", "30.000", "6", "4", "0", "2", "8"),
                       ("3", "s2", "6", "1.000", "20.000", "6", "2", "0", "4", "4"),
                       ("4", "s1", "6", "1.000", "10.000", "6", "0", "0", "6", "0")]
        from pranvik.campaign.measure import summary as standings
        table = standings.head_to_head(read_rows(outs[0])[1])
        assert table[("s3", "s1")] == [2, 0, 0] and table[("s1", "s3")] == [0, 0, 2]

    def test_the_report(self, tournament):
        """Standings first, the head-to-head matrix, and a picture of every match."""
        campaigns, _, outs = tournament
        out = os.path.join(campaigns.folder, "report")
        shutil.copytree(outs[0], out)
        done = subprocess.run([sys.executable, "-m", "pranvik.campaign.report", out], capture_output=True, text=True,
                              env=campaigns.environment(campaigns.mark()), timeout=300)
        assert done.returncode == 0, done.stderr[-2000:]
        with open(os.path.join(out, "report.html"), encoding="utf-8") as f:
            page = f.read()
        sections = [page.index(f'<section id="{name}"') for name in ("standings-section", "head-to-head", "chart",
                                                                      "results", "paths", "matches")]
        assert sections == sorted(sections), "standings first, then the matrix, ..., the matches last"
        standings = page[sections[0]:sections[1]]
        assert [standings.index(f"<td class=\"name\">{name}</td>") for name in ("s4", "s3", "s2", "s1")] == \
            sorted(standings.index(f"<td class=\"name\">{name}</td>") for name in SPEEDS)
        matrix = page[sections[1]:sections[2]]
        assert matrix.count("2&ndash;0&ndash;0") == 6 and matrix.count("0&ndash;0&ndash;2") == 6
        for number in range(1, 13):
            picture = os.path.join(out, "paths", f"match-{number}.png")
            with open(picture, "rb") as f:
                assert f.read(8) == b"\x89PNG\r\n\x1a\n", picture
            assert f'src="paths/match-{number}.png"' in page

    def test_two_runs_repeat_byte_for_byte(self, tournament):
        _, _, outs = tournament
        first, second = (comparable(read_rows(out)[1]) for out in outs)
        assert len(first) == 24 and first == second
        for row in second:
            for kind in ("record", "snapshot"):
                assert same_file(os.path.join(outs[0], row[kind]), os.path.join(outs[1], row[kind])), row[kind]

    def test_rerun_skips_finished_matches(self, tournament):
        campaigns, path, outs = tournament
        out = os.path.join(campaigns.folder, "rerun")
        shutil.copytree(outs[0], out)
        results = os.path.join(out, "results.csv")
        with open(results) as f:
            lines = f.read().splitlines(keepends=True)
        with open(results, "w") as f:
            f.writelines(lines[:1 + 11])  # five matches and one robot of the sixth
        status, _, err = campaigns.run(path, "--out", out, "--workers", "2")
        assert status == 0, err[-2000:]
        assert "10 of 24 trials already done" in err, err[-2000:]
        rows = read_rows(out)[1]
        kept = read_rows(outs[0])[1]
        assert rows[:10] == kept[:10], "the finished matches kept as they were, wall seconds too"
        assert comparable(rows) == comparable(kept)
        status, _, err = campaigns.run(path, "--out", out)
        assert status == 0 and "nothing left to run: all 24 trials" in err, err[-2000:]

    def test_a_dask_cluster_gives_the_same_rows(self, tournament):
        from pranvik.campaign.run.local_cluster import LocalCluster
        campaigns, path, outs = tournament
        out = os.path.join(campaigns.folder, "dask")
        cluster = LocalCluster(campaigns.folder, workers=2, env=campaigns.environment(campaigns.mark()),
                               python="/usr/bin/python3")
        with cluster as address:
            status, _, err = campaigns.run(path, "--out", out, "--scheduler", address)
        assert status == 0, err[-2000:]
        rows = read_rows(out)[1]
        assert comparable(rows) == comparable(read_rows(outs[0])[1])
        for row in rows:
            assert same_file(os.path.join(out, row["record"]), os.path.join(outs[0], row["record"])), row["record"]


class TestFailures:
    def test_a_crash_ends_only_its_own_part(self, campaigns, room):
        path = match_file(campaigns.folder, room, [("steady", contestant(3), False),
                                                   ("crasher", contestant(2, "--crash-at", "30"), True),
                                                   ("absent", contestant(1, "--never-connect"), False)],
                          match="opponent", score="-touches", limits={"trial_seconds": 60, "connect_seconds": 1})
        mark = campaigns.mark()
        process = campaigns.start(path, "--workers", "2", "--out", os.path.join(campaigns.folder, "out"), mark=mark)
        _, err = process.communicate(timeout=WAIT)
        assert process.returncode == 0, err[-2000:]
        assert wait_for_no_marked(mark, 5) == [], "no controller, simulator or worker is left"
        rows = read_rows(os.path.join(campaigns.folder, "out"))[1]
        lineups = [tuple(r["controller"] for r in m) for m in by_match(rows).values()]
        assert lineups == [("steady", "crasher"), ("crasher", "steady"), ("absent", "crasher"),
                           ("crasher", "absent")]
        for row in rows:
            if row["controller"] == "steady":
                assert (row["status"], row["ticks"], row["distance"]) == ("ok", str(TICKS), "30.0"), row
            elif row["controller"] == "crasher" and row["opponents"] == "steady":
                assert row["status"] == "crashed" and row["reason"] == "exit status 3: gave up at tick 30", row
                assert row["distance"] == "6.0", "its robot stopped where its controller left it"
            elif row["controller"] == "absent":
                assert row["status"] == "never-connected" and row["distance"] == "0.0", row
            else:  # the crasher against one that never came: its robot stood in for
                assert row["status"] == "crashed" and row["distance"] == "6.0", row
        summary = read_csv(os.path.join(campaigns.folder, "out", "summary.csv"))
        assert [(r["controller"], r["trials"], r["ok_share"]) for r in summary][0] == ("steady", "2", "1.000")

    def test_a_silent_controller_is_disconnected_alone(self, campaigns, room):
        silent = [sys.executable, os.path.join(HERE, "misbehave.py"), "never-return", "--port", "{port}"]
        path = match_file(campaigns.folder, room, [("silent", silent, True), ("steady", contestant(3), False)],
                          match="opponent", limits={"trial_seconds": 60, "reply_seconds": 1})
        status, _, err = campaigns.run(path, "--workers", "2", "--out", os.path.join(campaigns.folder, "out"))
        assert status == 0, err[-2000:]
        rows = read_rows(os.path.join(campaigns.folder, "out"))[1]
        assert [(r["controller"], r["status"], r["reason"], r["ticks"], r["distance"]) for r in rows] == [
            ("steady", "ok", "", str(TICKS), "30.0"),
            ("silent", "timed-out", "sent nothing for 1 s (limits.reply_seconds)", str(TICKS), "10.0"),
            ("silent", "timed-out", "sent nothing for 1 s (limits.reply_seconds)", str(TICKS), "10.0"),
            ("steady", "ok", "", str(TICKS), "30.0")]

    def test_a_swarm_from_random_starts(self, campaigns, room):
        """Three copies of a controller from random starts, two radii and the
        clearance apart."""
        path = match_file(campaigns.folder, room, [("two", contestant(2), False)], robots=3, match="swarm",
                          starts=None, random_starts=2, clearance=15)
        status, _, err = campaigns.run(path, "--workers", "2", "--out", os.path.join(campaigns.folder, "out"))
        assert status == 0, err[-2000:]
        rows = read_rows(os.path.join(campaigns.folder, "out"))[1]
        assert [(r["match"], r["robot"], r["controller"], r["opponents"]) for r in rows] == \
            [(str(m), str(k), "two", "two two") for m in (1, 2) for k in (1, 2, 3)]
        for row in rows:
            assert (row["status"], row["distance"]) == ("ok", "20.0"), row
        for match in by_match(rows).values():
            starts = [(float(r["start_x"]), float(r["start_y"])) for r in match]
            assert all(math.dist(a, b) >= 2 * 10 + 15 for a in starts for b in starts if a is not b), starts

    def test_a_failure_that_ends_the_match(self, campaigns, room):
        path = match_file(campaigns.folder, room, [("steady", contestant(3), False),
                                                   ("crasher", contestant(2, "--crash-at", "30"), True)],
                          match="opponent", end_match_on_failure=True)
        status, _, err = campaigns.run(path, "--workers", "2", "--out", os.path.join(campaigns.folder, "out"))
        assert status == 0, err[-2000:]
        rows = read_rows(os.path.join(campaigns.folder, "out"))[1]
        assert [(r["controller"], r["status"], r["reason"]) for r in rows] == [
            ("steady", "short", "ended with the match when robot 2's controller failed"),
            ("crasher", "crashed", "exit status 3: gave up at tick 30"),
            ("crasher", "crashed", "exit status 3: gave up at tick 30"),
            ("steady", "short", "ended with the match when robot 1's controller failed")]

    def test_a_score_function_that_raises(self, campaigns, room):
        path = match_file(campaigns.folder, room, [("fast", contestant(4), False), ("slow1", contestant(1), False),
                                                   ("mid", contestant(2), False)],
                          score="scoring:grade")
        status, _, err = campaigns.run(path, "--workers", "2", "--out", os.path.join(campaigns.folder, "out"))
        assert status == 0, err[-2000:]
        rows = read_rows(os.path.join(campaigns.folder, "out"))[1]
        assert len(rows) == 12
        for row in rows:
            if "slow1" in (row["controller"], row["opponents"]):
                assert row["status"] == "error" and row["score"] == "", row
                assert row["reason"] == ("the score function scoring:grade raised ValueError: no grade for slow1 "
                                         "(the trial was ok)"), row["reason"]
            else:
                assert row["status"] == "ok"
                assert float(row["score"]) == float(row["distance"]) + TICKS / 10, row

    def test_a_score_in_one_controller_campaigns(self, campaigns, room):
        from pranvik.campaign.measure import results
        path = campaign_file(campaigns.folder, room, [("two", contestant(2))], seconds=TICKS / 10,
                             starts=[[100, 150, 0]], score="-distance")
        status, _, err = campaigns.run(path, "--out", os.path.join(campaigns.folder, "out"))
        assert status == 0, err[-2000:]
        names, rows = read_rows(os.path.join(campaigns.folder, "out"))
        assert names == results.COLUMNS[:-3] + ["score"] + results.COLUMNS[-3:]
        assert rows[0]["score"] == "-20.000"

    @pytest.mark.parametrize("settings, message", [
        ({"robots": 2, "starts": [[100, 150, 0]]}, "each a list of 2 poses"),
        ({"match": "swarm"}, "match needs robots above 1"),
        ({"robots": 2, "match": "league"}, "match must be one of round-robin, opponent, swarm"),
        ({"robots": 2, "match": "opponent"}, "exactly one [[controller]] with opponent = true"),
        ({"robots": 3, "starts": [[[100, 150, 0], [100, 330, 0], [300, 240, 0]]]}, "needs at least 3 controllers"),
        ({"score": "speed"}, "score 'speed': no such figure"),
        ({"score": "nowhere:grade"}, "score nowhere:grade cannot be imported"),
    ])
    def test_bad_campaigns(self, campaigns, room, settings, message):
        robots = settings.get("robots", 1)
        starts = settings.pop("starts", POSES if robots > 1 else [[100, 150, 0]])
        path = campaign_file(campaigns.folder, room, [("a", contestant(1)), ("b", contestant(2))], seconds=1,
                             starts=starts, **settings)
        status, _, err = campaigns.run(path)
        assert status == 2 and message in err, err[-1000:]
