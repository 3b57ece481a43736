"""Tests of tools/summarize: the statistics per swept value, over replications and over cases,
read from results stores and results files, as text and as CSV."""

import csv
import io
import math
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
SUMMARIZE = os.path.join(TOOLS, "summarize")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

import store_fixture  # noqa: E402
from store_fixture import case  # noqa: E402
import sweep_results  # noqa: E402

# netsweep, for the replicated runs; given by CTest.
NETSWEEP = os.environ.get("NETSWEEP_PROGRAM")

T_975_DF2 = 4.302652729883325  # Student's t, 0.975 quantile, 2 degrees of freedom
T_975_DF3 = 3.182446305284263


def run_summarize(*args, stdout=subprocess.PIPE):
    return subprocess.run([sys.executable, SUMMARIZE] + list(args), stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=120)


def csv_rows(result):
    return list(csv.DictReader(io.StringIO(result.stdout)))


class SummaryTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def store(self, runs, name="test_db.sqlite", **kwargs):
        return store_fixture.write_store(os.path.join(self.dir, name), runs, **kwargs)

    def summary(self, path):
        result = run_summarize("--csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return {(r["parameter"], r["value"]): r for r in csv_rows(result)}

    def assert_close(self, text, expected):
        self.assertAlmostEqual(float(text), expected, places=9)

    def test_intervals_over_the_means_of_the_replications(self):
        # Three seeds; at N = 10 their means of the goal function are 0.2, 0.3, 0.4 (mean 0.3,
        # standard deviation 0.1), made of two cases each of unequal spread.
        runs = []
        for seed, (a, b) in zip((5, 6, 7), ((0.1, 0.3), (0.3, 0.3), (0.2, 0.6))):
            runs.append((seed, [case(nodes=10, goal_func=a, transfer_ratio=0.5),
                                case(nodes=10, goal_func=b, transfer_ratio=1.0),
                                case(nodes=20, goal_func=0.05, transfer_ratio=0.9)]))
        rows = self.summary(self.store(runs))
        n10 = rows[("Nodes", "10")]
        self.assertEqual(n10["cases"], "6")
        self.assertEqual(n10["replications"], "3")
        self.assertEqual(n10["interval_over"], "replications")
        self.assert_close(n10["goal_func_mean"], 0.3)
        self.assert_close(n10["goal_func_median"], 0.3)  # of the six pooled cases
        half = T_975_DF2 * 0.1 / math.sqrt(3)
        self.assert_close(n10["goal_func_ci_low"], 0.3 - half)
        self.assert_close(n10["goal_func_ci_high"], 0.3 + half)
        # Every replication has the same transfer ratios: no spread, a zero-width interval.
        self.assert_close(n10["transfer_ratio_mean"], 0.75)
        self.assert_close(n10["transfer_ratio_ci_low"], 0.75)
        self.assert_close(n10["transfer_ratio_ci_high"], 0.75)
        n20 = rows[("Nodes", "20")]
        self.assertEqual(n20["cases"], "3")
        self.assert_close(n20["goal_func_ci_high"], 0.05)
        # Only Nodes varies.
        self.assertEqual(sorted({p for p, _ in rows}), ["Nodes"])

    def test_one_replication_takes_the_interval_over_the_cases_and_says_so(self):
        values = [0.1, 0.2, 0.3, 0.6]
        path = self.store([(42, [case(dense=0.5, goal_func=v) for v in values]
                            + [case(dense=1.0, goal_func=0.5)])])
        rows = self.summary(path)
        half = 0.5 * T_975_DF3 * (sum((v - 0.3) ** 2 for v in values) / 3) ** 0.5
        row = rows[("Dense", "0.5")]
        self.assertEqual(row["interval_over"], "cases")
        self.assert_close(row["goal_func_mean"], 0.3)
        self.assert_close(row["goal_func_median"], 0.25)
        self.assert_close(row["goal_func_ci_low"], 0.3 - half)
        self.assert_close(row["goal_func_ci_high"], 0.3 + half)
        # A single case has no interval: an empty cell, not a number.
        self.assertEqual(rows[("Dense", "1.0")]["goal_func_ci_low"], "")

        text = run_summarize(path)
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = text.stdout.splitlines()
        self.assertIn("5 cases, 1 replication", lines[0])
        self.assertIn("one replication: 95% t-intervals over the cases", lines[1])
        dense_05 = next(line for line in lines if line.split()[:2] == ["0.5", "4"])
        self.assertIn("[%.4g, %.4g]" % (0.3 - half, 0.3 + half), dense_05)

    def test_stopped_early_and_saturated_cases(self):
        # At B = 10: one stopped early (no goal function, transfer ratio 0), one saturated.
        cases = [case(buffer=10, goal_func=1e40, transfer_ratio=0.0),
                 case(buffer=10, goal_func=1.0, transfer_ratio=0.2),
                 case(buffer=10, goal_func=0.2, transfer_ratio=0.8),
                 case(buffer=10, goal_func=0.3, transfer_ratio=1.0),
                 case(buffer=100, goal_func=1e40, transfer_ratio=0.0),
                 case(buffer=1000, goal_func=0.1, transfer_ratio=1.0)]
        rows = self.summary(self.store([(42, cases)]))
        b10 = rows[("Buffer", "10")]
        self.assertEqual(b10["cases"], "4")
        self.assertEqual(b10["goal_func_cases"], "3")
        self.assert_close(b10["goal_func_mean"], 0.5)
        self.assert_close(b10["transfer_ratio_mean"], 0.5)
        self.assertEqual(b10["transfer_ratio_cases"], "4")
        self.assert_close(b10["stopped_share"], 0.25)
        self.assert_close(b10["saturated_share"], 0.25)
        # Every case stopped early: no goal function at all, but the shares and the ratio stand.
        b100 = rows[("Buffer", "100")]
        self.assertEqual((b100["goal_func_cases"], b100["goal_func_mean"]), ("0", ""))
        self.assert_close(b100["stopped_share"], 1.0)
        self.assert_close(b100["transfer_ratio_mean"], 0.0)

    def test_results_file_is_one_replication_with_derived_flags(self):
        path = os.path.join(self.dir, "test_db.txt")
        with open(path, "w") as f:
            f.write(sweep_results.RESULTS_HEADER + "\n"
                    "10;0.5;10;4;5;1e+40;0;0;1.5\n"
                    "10;0.5;10;4;15;1;0.3;4;1.5\n"
                    "20;0.5;10;4;5;0.02;1;4;1.5\n"
                    "20;0.5;10;4;15;0.04;1;4;1.5\n")
        rows = self.summary(path)
        self.assertEqual({r["replications"] for r in rows.values()}, {"1"})
        self.assert_close(rows[("Nodes", "10")]["stopped_share"], 0.5)
        self.assert_close(rows[("Nodes", "10")]["saturated_share"], 0.5)
        self.assert_close(rows[("Goals_size", "15.0")]["goal_func_mean"], 0.52)
        # A run's folder stands for its results.
        self.assertEqual(self.summary(self.dir), rows)

    def test_a_resumed_case_counts_once(self):
        # The resumed run records positions 1 and 2 again; the latest record counts.
        first = [case(goal_func=0.1), case(goal_func=0.9), case(nodes=20, goal_func=0.3)]
        again = [dict(case(goal_func=0.2), position=1), dict(case(nodes=20, goal_func=0.4),
                                                              position=2)]
        rows = self.summary(self.store([(42, first), (42, again, 1)]))
        self.assertEqual(rows[("Nodes", "10")]["cases"], "2")
        self.assert_close(rows[("Nodes", "10")]["goal_func_mean"], 0.15)
        self.assert_close(rows[("Nodes", "20")]["goal_func_mean"], 0.4)

    def test_results_that_cannot_be_summarized(self):
        empty = self.store([], name="empty.sqlite")
        future = self.store([(42, [case()])], name="future.sqlite", user_version=2)
        header_only = os.path.join(self.dir, "header_only.txt")
        with open(header_only, "w") as f:
            f.write(sweep_results.RESULTS_HEADER + "\n")
        cases = [
            (os.path.join(self.dir, "missing.txt"), "cannot read results file"),
            (empty, "the store holds no cases"),
            (future, "results store of version 2; this tool reads version 1"),
            (header_only, "no rows after the header"),
            (self.dir + "/nothing_here", "cannot read results file"),
        ]
        os.mkdir(self.dir + "/nothing_here")
        for path, message in cases:
            with self.subTest(path=os.path.basename(path)):
                result = run_summarize(path)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message if "nothing_here" not in path else
                              "a folder without test_db.sqlite or test_db.txt", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_nan_figure_is_a_missing_value_counted_and_said(self):
        # Once a traceback. The store keeps a NaN as the text 'NaN', the results file as nan.
        store = self.store([(42, [case(nodes=10, transfer_ratio="NaN"),
                                  case(nodes=10, transfer_ratio=0.5),
                                  case(nodes=20, transfer_ratio=0.25)])])
        folder = os.path.join(self.dir, "text")
        os.makedirs(folder)
        results = os.path.join(folder, "test_db.txt")
        with open(results, "w") as f:
            f.write(sweep_results.RESULTS_HEADER + "\n"
                    "10;0.5;10;4;5;0.1;-nan;4;1\n10;0.5;10;4;5;0.1;0.5;4;1\n"
                    "20;0.5;10;4;5;0.1;0.25;4;1\n")
        for path in (store, results):
            with self.subTest(path=os.path.basename(path)):
                result = run_summarize("--csv", path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr,
                                 "summarize: warning: 1 of 3 cases have no Transfer_ratio (NaN, "
                                 "as a 0/0 ratio gives); it is left out of its statistics\n")
                n10 = {r["value"]: r for r in csv_rows(result) if r["parameter"] == "Nodes"}["10"]
                self.assertEqual(n10["transfer_ratio_cases"], "1")
                self.assert_close(n10["transfer_ratio_mean"], 0.5)
                self.assertEqual(n10["goal_func_cases"], "2")
                text = run_summarize(path)
                self.assertIn("\n1 case without a Transfer_ratio (NaN) is left out of it\n",
                              text.stdout)

    def test_an_unfinished_run_is_said_and_refused_on_request(self):
        cases = [case(nodes=n) for n in (10, 20, 30)]
        interrupted = self.store([(42, cases)], name="interrupted.sqlite", run_fields=[
            {"outcome": "interrupted", "message": "stopped by SIGTERM", "ended_utc": None}])
        shard = self.store([(42, cases)], name="shard.sqlite",
                           run_fields=[{"shard_index": 0, "shard_count": 2}])
        for path, why in (
                (interrupted, "the last run of seed 42 is 'interrupted' (stopped by SIGTERM)"),
                (shard, "shard 1 of 2 of seed 42 is missing")):
            with self.subTest(why=why):
                result = run_summarize(path)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr,
                                 "summarize: warning: %s: the run is not finished (%s); these "
                                 "are the 3 cases done so far\n" % (path, why))
                self.assertTrue(result.stdout.splitlines()[0].endswith(
                    "; RUN NOT FINISHED: 3 CASES SO FAR"), result.stdout)
                refused = run_summarize("--finished-only", path)
                self.assertEqual(refused.returncode, 2)
                self.assertEqual(refused.stderr,
                                 "summarize: error: %s: the run is not finished (%s); "
                                 "--finished-only refuses it\n" % (path, why))
                self.assertEqual(refused.stdout, "")
        finished = run_summarize("--finished-only", self.store([(42, cases)]))
        self.assertEqual((finished.returncode, finished.stderr), (0, ""))

    def test_each_interval_says_how_many_replications_it_rests_on(self):
        # At N = 10 seed 7 stopped early: its goal function is no value, its ratio 0 is one.
        runs = [(seed, [case(nodes=10, goal_func=1e40 if seed == 7 else 0.1 * seed,
                             transfer_ratio=0.0 if seed == 7 else 0.9),
                        case(nodes=20, goal_func=0.2, transfer_ratio=0.8)])
                for seed in (5, 6, 7)]
        path = self.store(runs)
        n10 = self.summary(path)[("Nodes", "10")]
        self.assertEqual((n10["goal_func_replications"], n10["transfer_ratio_replications"]),
                         ("2", "3"))
        lines = run_summarize(path).stdout.splitlines()
        row = next(line for line in lines if line.lstrip().startswith("10 "))
        self.assertRegex(row, r"\] n=2 .*\]\*? n=3 ")
        self.assertIn("n: the replications behind each interval", lines[1])

    def test_a_ratios_interval_is_cut_to_its_range_and_marked(self):
        # Three cases: the t-interval of 0.25, 1, 1 runs from -0.33 to 1.83.
        path = self.store([(42, [case(nodes=10, transfer_ratio=r) for r in (0.25, 1.0, 1.0)]
                            + [case(nodes=20, transfer_ratio=0.5)] * 2)])
        n10 = self.summary(path)[("Nodes", "10")]
        self.assertEqual((float(n10["transfer_ratio_ci_low"]),
                          float(n10["transfer_ratio_ci_high"])), (0.0, 1.0))
        self.assertEqual(n10["transfer_ratio_ci_clipped"], "1")
        self.assertEqual(n10["goal_func_ci_clipped"], "0")
        text = run_summarize(path).stdout
        self.assertIn("[0, 1]* n=3", text)
        self.assertIn("*: the t-interval left the range 0..1 of the ratio and is cut to it", text)

    def test_columns_are_found_by_name(self):
        # A header in another order and with a column more, and a store whose cases have one
        # more column, read as the plain ones do.
        plain = os.path.join(self.dir, "plain.txt")
        moved = os.path.join(self.dir, "moved.txt")
        rows = [(10, 0.1, 0.5), (10, 0.3, 1.0), (20, 0.2, 0.75)]
        with open(plain, "w") as f:
            f.write(sweep_results.RESULTS_HEADER + "\n")
            for nodes, goal, ratio in rows:
                f.write("%d;0.5;10;4;5;%g;%g;4;1\n" % (nodes, goal, ratio))
        with open(moved, "w") as f:
            f.write("Time;Goal_func;Extra;Nodes;Dense;Buffer;Goals;Goals_size;Transfer_ratio;"
                    "Overall_num_ways\n")
            for nodes, goal, ratio in rows:
                f.write("1;%g;x;%d;0.5;10;4;5;%g;4\n" % (goal, nodes, ratio))
        store = self.store([(42, [case(nodes=n, goal_func=g, transfer_ratio=r)
                                  for n, g, r in rows])])
        connection = sqlite3.connect(store)
        with connection:
            connection.execute("ALTER TABLE cases ADD COLUMN extra TEXT")
        connection.close()
        expected = run_summarize("--csv", plain).stdout
        self.assertEqual(run_summarize("--csv", moved).stdout, expected)
        self.assertEqual(run_summarize("--csv", store).stdout, expected)

        lacking = self.store([(42, [case()])], name="lacking.sqlite")
        connection = sqlite3.connect(lacking)
        with connection:
            connection.execute("ALTER TABLE cases DROP COLUMN ways")
        connection.close()
        result = run_summarize(lacking)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, "summarize: error: %s: not a results store (its cases "
                                        "lack the column ways)\n" % lacking)

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        path = self.store([(42, [case(nodes=n) for n in (10, 20, 30)])])
        read_end, write_end = os.pipe()
        os.close(read_end)  # the reader is gone before the first line
        process = subprocess.run([sys.executable, SUMMARIZE, path], stdout=write_end,
                                 stderr=subprocess.PIPE, text=True, timeout=120)
        os.close(write_end)
        self.assertEqual(process.returncode, 0, process.stderr)
        # As `head` and `grep -q` expect of a Unix tool: not a word on standard error.
        self.assertEqual(process.stderr, "")

    def test_t_quantiles_without_scipy_match_it(self):
        from scipy import stats
        for df, quantile in sweep_results.T_QUANTILES_95.items():
            with self.subTest(df=df):
                self.assertAlmostEqual(quantile, stats.t.ppf(0.975, df), places=3)


@unittest.skipIf(NETSWEEP is None, "NETSWEEP_PROGRAM names no netsweep to run")
class ReplicatedRunsTest(unittest.TestCase):
    """Real runs of a small sweep, one per seed: the intervals narrow as replications are
    added."""

    # Small buffers and large goals, so that the losses, and with them the goal function,
    # differ from network to network.
    GRID = ("Nodes 10 30 20\nDense 0.3 0.6 0.3\nGoals_num 10 25 15\nBuffer 10 100 10\n"
            "Goals_size 5 25 20\nNew_rand 0\n")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.cases = {}
        for seed in range(1, 9):
            folder = os.path.join(cls.tmp.name, "rep-%d" % seed)
            os.mkdir(folder)
            with open(os.path.join(folder, "config.txt"), "w") as f:
                f.write(cls.GRID + "Seed %d\n" % seed)
            subprocess.run([NETSWEEP], cwd=folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=300)
            cls.cases[seed] = store_fixture.cases_of_results_file(
                os.path.join(folder, "test_db.txt"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def widths(self, replications):
        path = os.path.join(self.tmp.name, "r%d.sqlite" % replications)
        store_fixture.write_store(path, [(s, self.cases[s]) for s in range(1, replications + 1)])
        result = run_summarize("--csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = csv_rows(result)
        self.assertEqual({r["replications"] for r in rows}, {str(replications)})
        return [float(r["goal_func_ci_high"]) - float(r["goal_func_ci_low"]) for r in rows]

    def test_intervals_narrow_with_more_replications(self):
        self.assertNotEqual(self.cases[1], self.cases[2], "the seeds must draw other networks")
        two, four, eight = self.widths(2), self.widths(4), self.widths(8)
        self.assertEqual(len(two), 10)  # two values of each of the five parameters
        mean = lambda widths: sum(widths) / len(widths)  # noqa: E731
        self.assertGreater(mean(two), mean(four))
        self.assertGreater(mean(four), mean(eight))
        print("mean 95%% interval widths of the goal function: %.4g, %.4g, %.4g for 2, 4, 8 "
              "replications" % (mean(two), mean(four), mean(eight)), file=sys.stderr)
        self.assertGreater(mean(eight), 0)

if __name__ == "__main__":
    unittest.main()
