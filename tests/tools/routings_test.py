"""Tests of tools/summarize --by-routing and tools/plot --by-routing: baseline routings compared
with the optimizer case by case, from a routings file, a results store and a run's folder."""

import csv
import importlib.machinery
import importlib.util
import io
import math
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402
from scipy import stats  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
SUMMARIZE = os.path.join(TOOLS, "summarize")
PLOT = os.path.join(TOOLS, "plot")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

import store_fixture  # noqa: E402
from store_fixture import case, routed_case, routing  # noqa: E402
import sweep_results  # noqa: E402


def run(tool, *args):
    return subprocess.run([sys.executable, tool] + list(args), capture_output=True, text=True,
                          timeout=120)


def t975(df):
    return float(stats.t.ppf(0.975, df))


def one_replication():
    """One run, Nodes 10 and 20.

    At N = 10 hops' goal function is the optimizer's plus 0.05 in every case and ecmp's twice
    it; a fifth case stopped early (1e+40), so it has no goal function to compare but its
    transfer ratio 0 is one. At N = 20 one of hops' delays is NaN and one of ecmp's
    utilisations infinite.
    """
    cases = []
    for q, ratio, hops_ratio in ((0.2, 0.9, 0.8), (0.25, 0.8, 0.6), (0.3, 0.7, 0.6),
                                 (0.35, 0.5, 0.2)):
        cases.append(routed_case([("queueing", routing(q, ratio, mean_delay=2.0)),
                                  ("hops", routing(q + 0.05, hops_ratio, mean_delay=1.5)),
                                  ("ecmp", routing(2 * q, ratio, mean_delay=2.5))], nodes=10))
    cases.append(routed_case([("queueing", routing(1e40, 0.0, 0.0, 0.0, 0.0, 0, 1.0)),
                              ("hops", routing(0.5, 0.5)), ("ecmp", routing(0.4, 0.6))],
                             nodes=10))
    for delay, utilisation in ((2.0, 0.9), (float("nan"), float("inf")), (4.0, 0.7)):
        cases.append(routed_case([("queueing", routing(0.2, mean_delay=3.0)),
                                  ("hops", routing(0.3, mean_delay=delay)),
                                  ("ecmp", routing(0.25, max_utilisation=utilisation))],
                                 nodes=20))
    return cases


class ComparisonTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        path = os.path.join(self.dir, *names)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        return path

    def summary(self, path):
        result = run(SUMMARIZE, "--by-routing", "--csv", path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return {(r["parameter"], r["value"], r["metric"], r["routing"]): r
                for r in csv.DictReader(io.StringIO(result.stdout))}

    def assert_close(self, text, expected):
        self.assertAlmostEqual(float(text), expected, places=9)

    def test_paired_intervals_over_the_cases_of_one_replication(self):
        rows = self.summary(store_fixture.write_routings_file(
            self.path("routings_db.txt"), one_replication()))
        # A constant difference has no spread: a zero-width interval at it.
        hops = rows[("Nodes", "10", "Goal_func", "hops")]
        self.assertEqual((hops["interval_over"], hops["cases"], hops["pairs"],
                          hops["left_out_stopped"]), ("cases", "5", "4", "1"))
        self.assert_close(hops["routing_mean"], 0.325)
        self.assert_close(hops["queueing_mean"], 0.275)
        for field in ("difference", "difference_ci_low", "difference_ci_high"):
            self.assert_close(hops[field], 0.05)
        self.assert_close(hops["ratio"], 0.325 / 0.275)
        # A constant ratio likewise: Fieller's interval shrinks to it.
        ecmp = rows[("Nodes", "10", "Goal_func", "ecmp")]
        for field in ("ratio", "ratio_ci_low", "ratio_ci_high"):
            self.assert_close(ecmp[field], 2.0)
        self.assertEqual(ecmp["ratio_ci_unbounded"], "0")

        # The stopped case's transfer ratio counts: differences -0.1, -0.2, -0.1, -0.3, 0.5.
        ratio = rows[("Nodes", "10", "Transfer_ratio", "hops")]
        differences = [-0.1, -0.2, -0.1, -0.3, 0.5]
        mean = sum(differences) / 5
        sd = math.sqrt(sum((d - mean) ** 2 for d in differences) / 4)
        half = t975(4) * sd / math.sqrt(5)
        self.assertEqual((ratio["pairs"], ratio["left_out_stopped"]), ("5", "0"))
        self.assert_close(ratio["difference"], mean)
        self.assert_close(ratio["difference_ci_low"], mean - half)
        self.assert_close(ratio["difference_ci_high"], mean + half)

        # NaN and infinity are no values: their cases are left out of that pair only.
        delay = rows[("Nodes", "20", "Mean_delay", "hops")]
        self.assertEqual((delay["pairs"], delay["left_out_missing"]), ("2", "1"))
        self.assert_close(delay["difference"], 0.0)
        utilisation = rows[("Nodes", "20", "Max_utilisation", "ecmp")]
        self.assertEqual((utilisation["pairs"], utilisation["left_out_missing"]), ("2", "1"))
        self.assertEqual(rows[("Nodes", "20", "Mean_delay", "ecmp")]["pairs"], "3")
        # The optimizer's delays are all 3 at N = 20: a ratio bounded at once.
        self.assertEqual(rows[("Nodes", "20", "Mean_delay", "ecmp")]["ratio_ci_unbounded"], "0")

    def test_intervals_over_the_replications_means(self):
        # Three seeds at N = 10; each replication's means (hops, queueing) over its two cases are
        # (0.5, 0.25), (0.6, 0.3), (0.8, 0.35), the cases within one unequal.
        means = {1: (0.5, 0.25), 2: (0.6, 0.3), 3: (0.8, 0.35)}
        # At N = 20 the optimizer's means 0.01, 0.2, 0.001 are not clearly away from 0.
        small = {1: 0.01, 2: 0.2, 3: 0.001}
        runs = []
        for seed, (h, q) in means.items():
            runs.append((seed, [
                routed_case([("queueing", routing(q - 0.05)), ("hops", routing(h + 0.1))],
                            nodes=10),
                routed_case([("queueing", routing(q + 0.05)), ("hops", routing(h - 0.1))],
                            nodes=10),
                routed_case([("queueing", routing(small[seed])), ("hops", routing(0.3))],
                            nodes=20)]))
        path = store_fixture.write_routings_store(self.path("test_db.sqlite"), runs)
        rows = self.summary(path)
        row = rows[("Nodes", "10", "Goal_func", "hops")]
        self.assertEqual((row["interval_over"], row["replications"], row["pairs"]),
                         ("replications", "3", "6"))
        differences = [h - q for h, q in means.values()]
        mean = sum(differences) / 3
        half = t975(2) * math.sqrt(sum((d - mean) ** 2 for d in differences) / 2) / math.sqrt(3)
        self.assert_close(row["difference"], mean)
        self.assert_close(row["difference_ci_low"], mean - half)
        self.assert_close(row["difference_ci_high"], mean + half)
        self.assert_close(row["routing_mean"], 1.9 / 3)
        self.assert_close(row["queueing_mean"], 0.3)
        self.assert_close(row["ratio"], 1.9 / 0.9)
        # Fieller's bounds are the ratios r at which the replications' hops - r * queueing has
        # a t statistic of exactly t(0.975, 2).
        low, high = float(row["ratio_ci_low"]), float(row["ratio_ci_high"])
        self.assertLess(low, 1.9 / 0.9)
        self.assertGreater(high, 1.9 / 0.9)
        for bound in (low, high):
            u = [h - bound * q for h, q in means.values()]
            u_mean = sum(u) / 3
            u_sd = math.sqrt(sum((v - u_mean) ** 2 for v in u) / 2)
            self.assertAlmostEqual(abs(u_mean) / (u_sd / math.sqrt(3)), t975(2), places=6)

        unbounded = rows[("Nodes", "20", "Goal_func", "hops")]
        self.assertEqual((unbounded["ratio_ci_unbounded"], unbounded["ratio_ci_low"]), ("1", ""))
        text = run(SUMMARIZE, "--by-routing", path)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("95% intervals over 3 replications (seeds 1, 2, 3)", text.stdout)
        line = next(l for l in text.stdout.splitlines() if l.split()[:2] == ["20", "hops"])
        self.assertIn("unbounded n=3", line)

    def test_the_routings_file_the_store_and_the_folder_read_the_same(self):
        cases = one_replication()
        text = store_fixture.write_routings_file(self.path("text", "routings_db.txt"), cases)
        store = store_fixture.write_routings_store(self.path("store", "test_db.sqlite"),
                                                   [(42, cases)])
        # An interrupted run may leave its last line cut short.
        cut = store_fixture.write_routings_file(self.path("cut", "routings_db.txt"), cases,
                                                extra_lines=["20;0.5;10;4;5.0;hops;0.3"])
        expected = run(SUMMARIZE, "--by-routing", "--csv", text)
        self.assertEqual(expected.returncode, 0, expected.stderr)
        for path in (store, os.path.dirname(text), os.path.dirname(store), cut):
            with self.subTest(path=os.path.relpath(path, self.dir)):
                result = run(SUMMARIZE, "--by-routing", "--csv", path)
                self.assertEqual(result.stdout, expected.stdout)
        self.assertIn("routings_db.txt:26: skipping malformed last line",
                      run(SUMMARIZE, "--by-routing", cut).stderr)
        # The text tables agree too, but for the first line, which names the input.
        as_text = run(SUMMARIZE, "--by-routing", text).stdout.splitlines()
        as_store = run(SUMMARIZE, "--by-routing", store).stdout.splitlines()
        self.assertIn("(routings file): 8 cases, 1 replication; baselines hops, ecmp",
                      as_text[0])
        self.assertIn("(results store): 8 cases", as_store[0])
        self.assertEqual(as_text[1:], as_store[1:])
        self.assertIn("Goal_func: 1 case left out where hops or queueing stopped early (1e+40)",
                      as_text)

    def test_inputs_without_routings_or_with_broken_ones_are_refused(self):
        header = store_fixture.ROUTINGS_HEADER
        q = "10;0.5;10;4;5;queueing;0.1;1;0;1;0.5;4;1"
        h = "10;0.5;10;4;5;hops;0.2;1;0;1;0.5;4;1"
        plain = store_fixture.write_store(self.path("plain", "test_db.sqlite"), [(42, [case()])])
        results = self.path("results", "test_db.txt")
        with open(results, "w") as f:
            f.write(sweep_results.RESULTS_HEADER + "\n10;0.5;10;4;5;0.1;1;4;1\n")
        unknown = store_fixture.write_routings_store(
            self.path("unknown", "test_db.sqlite"),
            [(42, [routed_case([("queueing", routing(0.1)), ("hops", routing(0.2))])])])
        connection = sqlite3.connect(unknown)
        with connection:
            connection.execute("UPDATE routing_cases SET routing = 'widest' "
                               "WHERE routing = 'hops'")
        connection.close()
        orphan = store_fixture.write_routings_store(
            self.path("orphan", "test_db.sqlite"),
            [(42, [routed_case([("queueing", routing(0.1)), ("hops", routing(0.2))])])])
        connection = sqlite3.connect(orphan)
        with connection:
            connection.execute("DELETE FROM routing_cases WHERE routing = 'queueing'")
        connection.close()
        files = {
            "no_queueing_first": ([header, h, q], ":2: a case without its queueing row"),
            "unknown_routing": ([header, q, h, q.replace("queueing", "shortest")],
                                ":4: unknown routing 'shortest'"),
            "twice": ([header, q, h, h], ":4: a case without its queueing row: a second hops"),
            "other_parameters": ([header, q, h.replace("10;0.5", "20;0.5", 1)],
                                 ":3: a case without its queueing row: the hops row's "
                                 "parameters are not those of line 2's"),
            "malformed": ([header, q, h.replace(";4;1", ";x;1"), q], ":3: malformed row"),
            "header": ([header.replace("Lost_share", "Loss"), q], "wrong header"),
        }
        refusals = [
            (plain, "has no routing_cases table: the run computed no baseline routings"),
            (os.path.dirname(plain), "no routings here"),
            (results, "(a results file, which holds no routings"),
            (os.path.dirname(results), "no routings here"),
            (unknown, "routing_cases holds the unknown routing 'widest'"),
            (orphan, "the case of seed 42 at position 0 has routings but no queueing row"),
        ]
        for name, (lines, message) in files.items():
            path = self.path("files", name + ".txt")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            refusals.append((path, message))
        for path, message in refusals:
            for tool in (SUMMARIZE, PLOT):
                with self.subTest(path=os.path.relpath(path, self.dir),
                                  tool=os.path.basename(tool)):
                    outdir = self.path("out", "figures")
                    result = run(tool, "--by-routing", path, *(["-o", outdir]
                                                               if tool == PLOT else []))
                    self.assertEqual(result.returncode, 2, result.stderr)
                    self.assertIn(path, result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(outdir))


class FiguresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        loader = importlib.machinery.SourceFileLoader("netsweep_plot", PLOT)
        module = importlib.util.module_from_spec(
            importlib.util.spec_from_loader("netsweep_plot", loader))
        loader.exec_module(module)
        cls.plot = module

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_figure_per_metric_and_parameter_with_the_paired_differences(self):
        # Nodes and Goals_size vary.
        cases = one_replication()
        cases += [routed_case([("queueing", routing(0.4)), ("hops", routing(0.5)),
                               ("ecmp", routing(0.3))], nodes=n, goals_size=15.0)
                  for n in (10, 20)]
        store = store_fixture.write_routings_store(os.path.join(self.dir, "test_db.sqlite"),
                                                   [(42, cases)])
        result = run(PLOT, "--by-routing", self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        outdir = os.path.join(self.dir, "plots")
        names = sorted("routing_%s_vs_%s.png" % (stem, param)
                       for stem in ("goal_func", "transfer_ratio", "lost_share", "mean_delay",
                                    "max_utilisation", "time")
                       for param in ("Nodes", "Goals_size"))
        self.assertEqual(sorted(os.listdir(outdir)), names)
        self.assertEqual(sorted(os.path.basename(l) for l in result.stdout.splitlines()), names)
        for name in names:
            image = matplotlib.image.imread(os.path.join(outdir, name))
            self.assertEqual(image.shape[:2], (800, 800), name)
            self.assertGreater(image[..., :3].std(), 0.05, name)

        # The lower panel draws the paired differences and their intervals, as summarize gives
        # them: hops at N = 10 is the optimizer plus 0.05 in four cases and 0.1 in a fifth.
        plt = self.plot.import_pyplot()
        drawn = []
        saved = self.plot.save
        self.plot.save = lambda plt, fig, outdir, name: drawn.append(fig)
        try:
            self.plot.plot_routing_metric(plt, sweep_results.read_routings(store, "plot"),
                                          "Goal_func", "goal_func", "y", "t", "Nodes", self.dir)
        finally:
            self.plot.save = saved
        top, bottom = drawn[0].axes
        self.assertEqual([l.get_label() for l in top.get_lines()], ["queueing", "hops", "ecmp"])
        hops = bottom.containers[0]
        self.assertEqual(hops.get_label(), "hops - queueing")
        differences = [0.05] * 4 + [0.1]
        mean = sum(differences) / 5
        half = t975(4) * math.sqrt(sum((d - mean) ** 2 for d in differences) / 4) / math.sqrt(5)
        self.assertAlmostEqual(hops.lines[0].get_ydata()[0], mean)
        (_, low), (_, high) = hops.lines[2][0].get_segments()[0]
        self.assertAlmostEqual(low, mean - half)
        self.assertAlmostEqual(high, mean + half)
        plt.close(drawn[0])


if __name__ == "__main__":
    unittest.main()
