"""Tests of tools/plot: the figures it writes from a small results file and from a results
store, the means and intervals it draws, and how it refuses files it cannot plot."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

import matplotlib

matplotlib.use("Agg")
import matplotlib.image  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
PLOT = os.path.join(TOOLS, "plot")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)

import store_fixture  # noqa: E402
from store_fixture import case  # noqa: E402
import sweep_results  # noqa: E402
FIXTURE = os.path.join(HERE, "plot_fixture_test_db.txt")
HEADER = "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time"

METRIC_STEMS = ["goal_func", "transfer_ratio", "time", "share"]
ALL_PARAMS = ["Nodes", "Dense", "Buffer", "Goals", "Goals_size"]


def load_plot_module():
    loader = importlib.machinery.SourceFileLoader("netsweep_plot", PLOT)
    module_spec = importlib.util.spec_from_loader("netsweep_plot", loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module


def run_plot(*args):
    # The interpreter running the tests is the one known to have matplotlib.
    return subprocess.run([sys.executable, PLOT] + list(args),
                          capture_output=True, text=True, timeout=120)


def fixture_lines():
    with open(FIXTURE) as f:
        return f.read().splitlines()


def expected_files(params):
    return sorted("%s_vs_%s.png" % (m, p) for m in METRIC_STEMS for p in params)


class FiguresTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, lines):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("\n".join(lines))
        return path

    def assert_figures(self, result, outdir, names):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(outdir)), names)
        listed = sorted(os.path.basename(line) for line in result.stdout.splitlines())
        self.assertEqual(listed, names, "stdout must list every written file")
        for name in names:
            image = matplotlib.image.imread(os.path.join(outdir, name))
            self.assertEqual(image.shape[:2], (500, 800), name)
            # A figure with axes, lines and text is far from a blank canvas.
            self.assertGreater(image[..., :3].std(), 0.05, name)

    def test_every_metric_against_every_swept_parameter(self):
        outdir = os.path.join(self.dir, "out")
        result = run_plot(FIXTURE, "-o", outdir)
        self.assert_figures(result, outdir, expected_files(ALL_PARAMS))
        self.assertIn("1 of 48 rows stopped early", result.stderr)

    def test_default_outdir_is_plots_beside_the_results_file(self):
        results = self.write("test_db.txt", fixture_lines())
        result = run_plot(results, "--by", "Buffer")
        self.assert_figures(result, os.path.join(self.dir, "plots"), expected_files(ALL_PARAMS))

    def test_parameter_with_one_value_gets_no_figures(self):
        lines = fixture_lines()
        kept = [lines[0]] + [l for l in lines[1:] if l.split(";")[3] == "4"]
        results = self.write("one_goal_count.txt", kept)
        outdir = os.path.join(self.dir, "out")
        result = run_plot(results, "-o", outdir)
        self.assert_figures(result, outdir,
                            expected_files([p for p in ALL_PARAMS if p != "Goals"]))
        # The only stopped-early row has G = 8, so nothing is excluded here.
        self.assertNotIn("stopped early", result.stderr)

    def test_truncated_last_line_is_skipped_with_a_warning(self):
        lines = fixture_lines() + ["20;0.6;100;8"]
        results = self.write("interrupted.txt", lines)
        outdir = os.path.join(self.dir, "out")
        result = run_plot(results, "-o", outdir)
        self.assert_figures(result, outdir, expected_files(ALL_PARAMS))
        self.assertIn("interrupted.txt:50", result.stderr)
        self.assertIn("malformed last line", result.stderr)

    def test_files_that_cannot_be_plotted(self):
        lines = fixture_lines()
        wrong_header = HEADER.replace("Goal_func", "Goal")
        cases = [
            ("missing file", None, "does_not_exist.txt"),
            ("empty file", [], "an empty file"),
            ("wrong header", [wrong_header] + lines[1:], HEADER),
            ("header only", [HEADER], "no rows"),
            ("malformed row inside", lines[:5] + ["10;0.4;x;4;5;0.2;0.7;10;2.5"] + lines[5:],
             ":6: malformed row"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, "does_not_exist.txt")
                if content is not None:
                    path = self.write(name.replace(" ", "_") + ".txt", content)
                outdir = os.path.join(self.dir, "out_" + name.replace(" ", "_"))
                result = run_plot(path, "-o", outdir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(os.path.basename(path), result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                self.assertFalse(os.path.exists(outdir), "no figures for a refused file")


class StoreFiguresTest(unittest.TestCase):
    """Figures from a results store of several replications."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()
        cls.plt = cls.plot.import_pyplot()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def replicated_store(self):
        cases = store_fixture.cases_of_results_file(FIXTURE)
        runs = []
        for seed, shift in ((42, 0.0), (43, 0.02), (44, -0.01)):
            runs.append((seed, [dict(c, Goal_func=c["Goal_func"] + shift
                                     if c["Goal_func"] < 1e40 else c["Goal_func"])
                                for c in cases]))
        return store_fixture.write_store(os.path.join(self.dir, "test_db.sqlite"), runs)

    def test_every_metric_and_the_shares_from_a_store(self):
        store = self.replicated_store()
        result = run_plot(store, "--median")
        FiguresTest.assert_figures(self, result, os.path.join(self.dir, "plots"),
                                   expected_files(ALL_PARAMS))
        self.assertIn("3 of 144 rows stopped early", result.stderr)

    def legend_of(self, results, metric, median):
        drawn = []
        saved = self.plot.save
        self.plot.save = lambda plt, fig, outdir, name: drawn.append(fig)
        try:
            self.plot.plot_metric(self.plt, results, metric, "m", "y", "t", "Dense", "Nodes", 0,
                                  self.dir, median)
        finally:
            self.plot.save = saved
        legend = drawn[0].axes[0].get_legend()
        labels = [t.get_text() for t in legend.get_texts()]
        texts = [t.get_text() for t in drawn[0].axes[0].texts]
        self.plt.close(drawn[0])
        return labels, texts

    def test_lines_without_a_point_are_left_out_of_the_legend(self):
        # Every case with N = 20 stopped early: no goal-function line for it.
        # Unequal case counts (two at d = 0.2) are written beside the points.
        cases = [case(nodes=10, dense=0.2, goal_func=0.1), case(nodes=10, dense=0.4, goal_func=0.3),
                 case(nodes=10, dense=0.2, goal_func=0.2, buffer=20),
                 case(nodes=20, dense=0.2, goal_func=1e40),
                 case(nodes=20, dense=0.4, goal_func=1e40)]
        path = store_fixture.write_store(os.path.join(self.dir, "s.sqlite"), [(42, cases)])
        results = sweep_results.read_results(path, "plot")
        self.assertEqual(self.legend_of(results, "Goal_func", False), (["N = 10"], ["2", "1"]))
        self.assertEqual(self.legend_of(results, "Goal_func", True)[0],
                         ["N = 10", "median of the cases"])
        # The transfer ratio of the stopped runs is a value, so their line stays.
        self.assertEqual(self.legend_of(results, "Transfer_ratio", False)[0],
                         ["N = 10", "N = 20"])

    def figure_of(self, results, metric):
        drawn = []
        saved = self.plot.save
        self.plot.save = lambda plt, fig, outdir, name: drawn.append(fig)
        try:
            self.plot.plot_metric(self.plt, results, metric, "m", "y", "t", "Nodes", None, 0,
                                  self.dir, False)
        finally:
            self.plot.save = saved
        title = drawn[0]._suptitle.get_text()
        subtitle = drawn[0].axes[0].get_title()
        self.plt.close(drawn[0])
        return title, subtitle

    def test_what_a_figure_rests_on_is_in_its_titles(self):
        # An interrupted run, a missing ratio (once a traceback), and a ratio interval of three
        # cases that leaves 0..1 (-0.33 to 1.83), cut to it.
        cases = [case(nodes=10, transfer_ratio=r) for r in (0.25, 1.0, 1.0, "NaN")]
        cases += [case(nodes=20, transfer_ratio=0.5)] * 2
        path = store_fixture.write_store(os.path.join(self.dir, "test_db.sqlite"), [(42, cases)],
                                         run_fields=[{"outcome": "interrupted"}])
        results = sweep_results.read_results(path, "plot")
        title, subtitle = self.figure_of(results, "Transfer_ratio")
        self.assertEqual(title, "t vs node count N (run not finished: 6 cases so far)")
        self.assertIn("bars cut to the range 0..1", subtitle)
        self.assertNotIn("bars cut", self.figure_of(results, "Goal_func")[1])

        result = run_plot(path, "-o", os.path.join(self.dir, "out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr.splitlines(), [
            "plot: warning: %s: the run is not finished (the last run of seed 42 is "
            "'interrupted'); these are the 6 cases done so far" % path,
            "plot: warning: 1 of 6 cases have no Transfer_ratio (NaN, as a 0/0 ratio gives); it "
            "is left out of its statistics"])
        refused = run_plot(path, "--finished-only", "-o", os.path.join(self.dir, "none"))
        self.assertEqual(refused.returncode, 2)
        self.assertIn("--finished-only refuses it", refused.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "none")))

    def test_the_line_parameter_may_be_named_by_its_configuration_key(self):
        # Once refused: --by wanted Goals, the column, where config.txt says Goals_num.
        outdir = os.path.join(self.dir, "out")
        by_key = run_plot(FIXTURE, "--by", "Goals_num", "-o", outdir)
        self.assertEqual(by_key.returncode, 0, by_key.stderr)
        with open(os.path.join(outdir, "goal_func_vs_Nodes.png"), "rb") as f:
            by_key_figure = f.read()
        by_column = run_plot(FIXTURE, "--by", "Goals", "-o", outdir)
        self.assertEqual(by_column.returncode, 0, by_column.stderr)
        with open(os.path.join(outdir, "goal_func_vs_Nodes.png"), "rb") as f:
            self.assertEqual(f.read(), by_key_figure)
        self.assertEqual(run_plot(FIXTURE, "--by", "Goal_num", "-o", outdir).returncode, 2)

    def test_a_reader_that_stops_early_stops_no_figure(self):
        read_end, write_end = os.pipe()
        os.close(read_end)  # the reader is gone before the first name
        outdir = os.path.join(self.dir, "out")
        process = subprocess.run([sys.executable, PLOT, FIXTURE, "-o", outdir], stdout=write_end,
                                 stderr=subprocess.PIPE, text=True, timeout=120)
        os.close(write_end)
        self.assertEqual(process.returncode, 0, process.stderr)
        warnings = [line for line in process.stderr.splitlines() if "warning" in line]
        self.assertEqual(warnings, [])
        self.assertNotIn("Traceback", process.stderr)
        self.assertEqual(sorted(os.listdir(outdir)), expected_files(ALL_PARAMS))


class MeansTest(unittest.TestCase):
    """The values drawn: means over the parameters not on the axes, with their intervals."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()

    def results(self, runs):
        with tempfile.TemporaryDirectory() as folder:
            path = store_fixture.write_store(os.path.join(folder, "test_db.sqlite"), runs)
            return sweep_results.read_results(path, "plot")

    def row(self, nodes, dense, buffer, goal_func, transfer_ratio, time):
        return case(nodes=nodes, dense=dense, buffer=buffer, goal_func=goal_func,
                    transfer_ratio=transfer_ratio, time=time)

    def test_means_per_line_and_point(self):
        rows = [
            self.row(10, 0.2, 8, 0.4, 0.5, 2.0),
            self.row(10, 0.2, 64, 0.2, 0.7, 4.0),
            self.row(10, 0.4, 8, 1e40, 0.0, 1.0),
            self.row(10, 0.4, 64, 0.1, 0.9, 5.0),
            self.row(20, 0.2, 8, 1e40, 0.1, 3.0),
            self.row(20, 0.2, 64, 1e40, 0.2, 7.0),
            self.row(20, 0.4, 8, 0.3, 0.6, 10.0),
            self.row(20, 0.4, 64, 0.5, 0.8, 20.0),
        ]
        results = self.results([(42, rows)])
        cases = [
            # Stopped-early runs are left out of the goal function; a point with only
            # such runs has no value.
            ("Goal_func", "Dense", "Nodes", {10: [0.3, 0.1], 20: [None, 0.4]}),
            # They still count for the transfer ratio and the time.
            ("Transfer_ratio", "Dense", "Nodes", {10: [0.6, 0.45], 20: [0.15, 0.7]}),
            ("Time", "Buffer", "Dense", {0.2: [2.5, 5.5], 0.4: [5.5, 12.5]}),
            ("Time", "Nodes", None, {None: [3.0, 10.0]}),
        ]
        for metric, x, by, expected in cases:
            with self.subTest(metric=metric, x=x, by=by):
                xs, lines = self.plot.series(results, metric, x, by)
                self.assertEqual(xs, sorted({r[x] for r in rows}))
                self.assertEqual(sorted(lines), sorted(expected))
                for key, means in expected.items():
                    table = lines[key]
                    for xv, want in zip(xs, means):
                        if want is None:
                            self.assertNotIn(xv, table.index)
                        else:
                            self.assertAlmostEqual(table.loc[xv, "mean"], want)

    def test_intervals_over_replications_and_over_cases(self):
        # At N = 10, d = 0.2 the two seeds have means 0.2 and 0.4 of two cases each.
        runs = [(1, [self.row(10, 0.2, 8, 0.1, 1, 1), self.row(10, 0.2, 64, 0.3, 1, 1),
                     self.row(20, 0.2, 8, 0.5, 1, 1)]),
                (2, [self.row(10, 0.2, 8, 0.4, 1, 1), self.row(10, 0.2, 64, 0.4, 1, 1),
                     self.row(20, 0.2, 8, 0.5, 1, 1)])]
        _, lines = self.plot.series(self.results(runs), "Goal_func", "Nodes", "Dense")
        point = lines[0.2].loc[10]
        half = 12.706204736174696 * (0.02 ** 0.5) / (2 ** 0.5)  # t(1) times sd / sqrt(2)
        self.assertEqual((point["cases"], point["replications"]), (4, 2))
        self.assertAlmostEqual(point["mean"], 0.3)
        self.assertAlmostEqual(point["ci_low"], 0.3 - half)
        self.assertAlmostEqual(point["ci_high"], 0.3 + half)
        self.assertAlmostEqual(point["median"], 0.35)
        # The first seed alone: the interval over its two cases.
        _, lines = self.plot.series(self.results(runs[:1]), "Goal_func", "Nodes", "Dense")
        point = lines[0.2].loc[10]
        self.assertEqual((point["cases"], point["replications"]), (2, 1))
        self.assertAlmostEqual(point["ci_high"], 0.2 + 12.706204736174696 * 0.1)

    def test_line_parameter(self):
        varying = ["Nodes", "Dense", "Buffer"]
        cases = [
            ("Dense", None, "Nodes"),
            ("Nodes", None, "Dense"),
            ("Nodes", "Buffer", "Buffer"),
            # Plotting against the requested parameter itself falls back to the default.
            ("Buffer", "Buffer", "Nodes"),
            # The fallback skips parameters that do not vary.
            ("Nodes", None, "Buffer", ["Nodes", "Buffer"]),
            ("Nodes", None, None, ["Nodes"]),
        ]
        for x, requested, expected, *given in cases:
            with self.subTest(x=x, requested=requested):
                self.assertEqual(self.plot.choose_by(x, requested, given[0] if given else varying),
                                 expected)


if __name__ == "__main__":
    unittest.main()
