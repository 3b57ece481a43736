"""Tests of tools/plot --validation: the figure it draws from netsweep-validate's two files,
and the folders it refuses."""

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

CASES = [
    "Nodes;Dense;Buffer;Goals;Goals_size;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Packets;"
    "Replications;Loss_precise;Warmed_up;Fresh_lengths;Seed;Case",
    "10;0.3;10;10;5;3.5e-07;0;3e-05;3e-05;0.0123;0.0456;0.0449;0.0012;100000;10;0;1;1;1;0",
    "10;0.3;10;25;5;0.00121;0.00111;9.8e-05;0;0.0222;0.0771;0.0780;0.0020;1600000;10;1;1;1;1;9",
]
LINKS = [
    "Nodes;Dense;Buffer;Goals;Goals_size;From;To;Capacity;Predicted_utilisation;"
    "Simulated_utilisation;Utilisation_interval;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Warmed_up;Case",
    "10;0.3;10;10;5;1;6;36.2;0.58;0.583;0.003;0.00195;0.00154;0.0004;0;0.01;0.03;0.031;0.001;1;0",
    "10;0.3;10;10;5;2;6;51.0;0.20;0.201;0.002;1e-09;0;3e-05;3e-05;0.001;0.012;0.012;0.0002;1;0",
    "10;0.3;10;25;5;5;1;20.4;0.66;0.659;0.004;0.0054;0.0049;0.0004;0;0.02;0.05;0.049;0.002;1;9",
]


def run_plot(*args):
    return subprocess.run([sys.executable, PLOT] + list(args),
                          capture_output=True, text=True, timeout=120)


class ValidationFigureTest(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name

    def write(self, name, lines):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write("\n".join(lines) + "\n")

    def test_draws_one_figure_into_plots_or_outdir(self):
        self.write("validation_db.txt", CASES)
        self.write("validation_links.txt", LINKS)
        out = os.path.join(self.dir, "out")
        for args, outdir in (([], os.path.join(self.dir, "plots")), (["-o", out], out)):
            with self.subTest(outdir):
                result = run_plot("--validation", self.dir, *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                path = os.path.join(outdir, "validation.png")
                self.assertEqual(result.stdout.strip(), path)
                image = matplotlib.image.imread(path)
                self.assertEqual(image.shape[:2], (900, 1000))
                self.assertGreater(image[..., :3].std(), 0.05)

    def test_refuses_folders_it_cannot_draw(self):
        cases = [
            ("no links file", CASES, None, "validation_links.txt"),
            ("wrong header", CASES, [LINKS[0].replace("From", "Source")] + LINKS[1:],
             "validation_links.txt: the first line is not the header"),
            ("short row", CASES[:2] + ["10;0.3;10;25;5;0.1"], LINKS,
             "validation_db.txt: line 3 is not a row of 20 numbers"),
            ("no cases", CASES[:1], LINKS, "validation_db.txt: no rows"),
        ]
        for name, cases_lines, links_lines, message in cases:
            with self.subTest(name):
                for f in ("validation_db.txt", "validation_links.txt"):
                    if os.path.exists(os.path.join(self.dir, f)):
                        os.remove(os.path.join(self.dir, f))
                self.write("validation_db.txt", cases_lines)
                if links_lines is not None:
                    self.write("validation_links.txt", links_lines)
                result = run_plot("--validation", self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "plots")))

    def test_needs_a_results_file_or_a_folder(self):
        result = run_plot()
        self.assertEqual(result.returncode, 2)
        self.assertIn("a RESULTS_FILE or --validation FOLDER is needed", result.stderr)


if __name__ == "__main__":
    unittest.main()
