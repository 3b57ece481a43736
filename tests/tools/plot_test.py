"""Tests of tools/plot: the figures it writes from a small results file, the means it
draws, and how it refuses files it cannot plot."""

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
PLOT = os.path.join(HERE, "..", "..", "tools", "plot")
FIXTURE = os.path.join(HERE, "plot_fixture_test_db.txt")
HEADER = "Nodes;Dense;Buffer;Goals;Goals_size;Goal_func;Transfer_ratio;Overall_num_ways;Time"

METRIC_STEMS = ["goal_func", "transfer_ratio", "time"]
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


class MeansTest(unittest.TestCase):
    """The values drawn: means over the parameters not on the axes."""

    @classmethod
    def setUpClass(cls):
        cls.plot = load_plot_module()

    def row(self, nodes, dense, buffer, goal_func, transfer_ratio, time):
        return {"Nodes": nodes, "Dense": dense, "Buffer": buffer, "Goals": 4,
                "Goals_size": 1.0, "Goal_func": goal_func, "Transfer_ratio": transfer_ratio,
                "Overall_num_ways": 5, "Time": time}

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
                xs, lines = self.plot.series(rows, metric, x, by)
                self.assertEqual(xs, sorted({r[x] for r in rows}))
                self.assertEqual(sorted(lines), sorted(expected))
                for key, means in expected.items():
                    self.assertEqual(len(lines[key]), len(means))
                    for got, want in zip(lines[key], means):
                        if want is None:
                            self.assertIsNone(got)
                        else:
                            self.assertAlmostEqual(got, want)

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
