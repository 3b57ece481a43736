"""Tests of tools/replicate: the replications' folders and seeds, the runs, the join, the
cluster forms and the refusals."""

import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
REPLICATE = os.path.join(ROOT, "tools", "replicate")
SUMMARIZE = os.path.join(ROOT, "tools", "summarize")

# The folder of the built netsweep and netsweep-merge; given by CTest.
BIN = os.environ.get("NETSWEEP_BIN")

# Whether the 2-node networks have a link depends on the seed, and with it which cases the sweep
# has: joining shards must list the cases of their own seed.
GRID = ("# a small sweep\nNodes 2 12 5\nDense 0.2 0.8 0.3\nGoals_num 3 3 1\nBuffer 10 10 10\n"
        "Goals_size 5 15 10\n")


def merge_has_replications():
    usage = subprocess.run([os.path.join(BIN, "netsweep-merge")], capture_output=True, text=True)
    return "--replications" in usage.stdout + usage.stderr


def without_time(text):
    return [line.rsplit(";", 1)[0] for line in text.splitlines()]


@unittest.skipIf(BIN is None, "NETSWEEP_BIN names no folder of built programs")
class ReplicateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.config = self.write("base config.txt", GRID)  # a blank on purpose
        self.run_dir = os.path.join(self.dir, "run dir")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def read(self, *parts):
        with open(os.path.join(*parts)) as f:
            return f.read()

    def replicate(self, *args, bin_dir=None, env=None, cwd=None):
        return subprocess.run(["bash", REPLICATE, "--bin", bin_dir or BIN] + list(args),
                              capture_output=True, text=True, timeout=600, cwd=cwd,
                              env=dict(os.environ, **(env or {})))

    def recording_bin(self):
        """A folder with the real netsweep and a netsweep-merge that records how the join is
        asked for and passes every other call (the shard merge) to the real one."""
        folder = os.path.join(self.dir, "bin")
        os.mkdir(folder)
        os.symlink(os.path.join(BIN, "netsweep"), os.path.join(folder, "netsweep"))
        self.calls = os.path.join(self.dir, "merge calls.txt")
        script = ('#!/usr/bin/env bash\nif [ "$1" = --replications ]; then\n'
                  '  printf "%%s\\n" "$@" >>"%s"; exit 0\nfi\nexec "%s" "$@"\n'
                  % (self.calls, os.path.join(BIN, "netsweep-merge")))
        self.write("bin/netsweep-merge", script, 0o755)
        return folder

    def direct_rows(self, seed):
        """The rows of one ordinary run of the grid with this seed."""
        folder = os.path.join(self.dir, "direct-%d" % seed)
        if os.path.exists(os.path.join(folder, "test_db.txt")):
            return without_time(self.read(folder, "test_db.txt"))
        os.mkdir(folder)
        with open(os.path.join(folder, "config.txt"), "w") as f:
            f.write(GRID + "Seed %d\nNew_rand 0\n" % seed)
        subprocess.run([os.path.join(BIN, "netsweep")], cwd=folder, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True, timeout=300)
        return without_time(self.read(folder, "test_db.txt"))

    def test_each_replication_is_an_ordinary_run_of_its_seed(self):
        # A --bin relative to where replicate is started, not to the replications' folders.
        self.recording_bin()
        result = self.replicate("-r", "3", "-s", "7", "--jobs", "2", self.config, self.run_dir,
                                bin_dir="bin", cwd=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        for seed in (7, 8, 9):
            with self.subTest(seed=seed):
                folder = os.path.join(self.run_dir, "rep-%d" % seed)
                self.assertEqual(self.read(folder, "config.txt"),
                                 GRID + "\nSeed %d\nNew_rand 0\n" % seed)
                self.assertEqual(without_time(self.read(folder, "test_db.txt")),
                                 self.direct_rows(seed))
                # Nothing but the line that ends a finished run.
                self.assertRegex(self.read(folder, "errors.txt"),
                                 r"\Anetsweep: finished [0-9]+/[0-9]+ cases, [^\n]*\n\Z")
        self.assertNotEqual(self.direct_rows(7), self.direct_rows(8))
        # Joined in seed order into the run's store.
        self.assertEqual(self.read(self.calls).splitlines(),
                         ["--replications", os.path.join(self.run_dir, "test_db.sqlite")]
                         + [os.path.join(self.run_dir, "rep-%d" % s) for s in (7, 8, 9)])

    def test_resume_completes_an_interrupted_replication(self):
        bin_dir = self.recording_bin()
        result = self.replicate("-r", "2", self.config, self.run_dir, bin_dir=bin_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        # The second replication as a kill leaves it: two rows and a cut-off third.
        results = os.path.join(self.run_dir, "rep-43", "test_db.txt")
        lines = self.read(results).splitlines(keepends=True)
        with open(results, "w") as f:
            f.write("".join(lines[:3]) + lines[3][:5])
        result = self.replicate("-r", "2", "--resume", self.config, self.run_dir, bin_dir=bin_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        for seed in (42, 43):
            self.assertEqual(without_time(self.read(self.run_dir, "rep-%d" % seed, "test_db.txt")),
                             self.direct_rows(seed))
        self.assertIn("Resuming after 2 finished cases",
                      self.read(self.run_dir, "rep-43", "console.txt"))

    def test_join_alone_takes_the_replication_folders_in_seed_order(self):
        for seed in (10, 9, 100):
            os.makedirs(os.path.join(self.run_dir, "rep-%d" % seed))
        os.makedirs(os.path.join(self.run_dir, "rep-x"))
        result = self.replicate("--join", self.run_dir, bin_dir=self.recording_bin())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(self.calls).splitlines()[2:],
                         [os.path.join(self.run_dir, "rep-%d" % s) for s in (9, 10, 100)])

    def test_replications_as_shards_with_gnu_parallel(self):
        result = self.replicate("-r", "2", "--parallel", "3", self.config, self.run_dir, "--",
                                "--jobs", "3", bin_dir=self.recording_bin())
        self.assertEqual(result.returncode, 0, result.stderr)
        for seed in (42, 43):
            folder = os.path.join(self.run_dir, "rep-%d" % seed)
            self.assertTrue(os.path.isdir(os.path.join(folder, "shard-2")))
            self.assertEqual(without_time(self.read(folder, "test_db.txt")),
                             self.direct_rows(seed))
        self.assertEqual(self.read(self.calls).splitlines()[2:],
                         [os.path.join(self.run_dir, "rep-%d" % s) for s in (42, 43)])

    def test_replications_as_slurm_jobs(self):
        # An sbatch that records its calls and hands out job numbers.
        fake = os.path.join(self.dir, "fake")
        os.mkdir(fake)
        log = os.path.join(self.dir, "sbatch calls.txt")
        self.write("fake/sbatch", '#!/usr/bin/env bash\nprintf "%%s\\n" "$*" >>"%s"\n'
                   'echo $(( $(wc -l <"%s") + 100 ))\n' % (log, log), 0o755)
        result = self.replicate("-r", "2", "-s", "5", "--slurm", "4", self.config, self.run_dir,
                                "--", "--cpus", "2", "--", "--partition=short",
                                env={"PATH": fake + os.pathsep + os.environ["PATH"]})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("tools/replicate --join", result.stdout)
        calls = self.read(log).splitlines()
        self.assertEqual(len(calls), 4)  # an array and a merge job per replication
        for seed, (array, merge) in zip((5, 6), (calls[0:2], calls[2:4])):
            folder = os.path.join(self.run_dir, "rep-%d" % seed)
            self.assertIn("--array=0-3", array)
            self.assertIn("--cpus-per-task=2", array)
            self.assertIn("--partition=short", merge)
            self.assertIn(folder, array)
            self.assertTrue(self.read(folder, "config.txt").endswith(
                "Seed %d\nNew_rand 0\n" % seed))

    def test_refusals(self):
        os.makedirs(self.run_dir)
        existing = os.path.join(self.dir, "existing")
        os.makedirs(existing)
        open(os.path.join(existing, "test_db.sqlite"), "w").close()
        cut_off = self.write("cut off.txt", GRID + "Capacity 10 x\n")
        cases = [
            (["-r", "0", self.config, self.run_dir], 2, "-r must be a whole number from 1"),
            (["-s", "-1", self.config, self.run_dir], 2, "-s must be a whole number"),
            (["-s", "4294967295", "-r", "2", self.config, self.run_dir], 2,
             "the seeds 4294967295 to 4294967296 pass 4294967295"),
            (["--jobs", "x", self.config, self.run_dir], 2, "--jobs must be a whole number"),
            ([os.path.join(self.dir, "none.txt"), self.run_dir], 2, "no such configuration"),
            ([self.config, existing], 2, "test_db.sqlite exists already"),
            (["--join", self.run_dir], 2, "holds no replication folder"),
        ]
        for args, status, message in cases:
            with self.subTest(message):
                result = self.replicate(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        self.assertEqual(os.listdir(self.run_dir), [])

        # Reading stops before the appended Seed line: every replication would take the clock's
        # seed, so netsweep refuses the configuration, naming the keys it would lose. Once this
        # was found only after the replications had run.
        cut = os.path.join(self.dir, "cut")
        result = self.replicate("-r", "2", "--parallel", "2", cut_off, cut)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stderr,
                         "  config.txt: reading stopped at \"x\", which is no valid value for "
                         "Capacity.max (a number); Capacity is now (min: 10, max: 0), and the "
                         "rest of the file, which holds the keys Seed and New_rand, would be "
                         "ignored\n"
                         "replicate: netsweep refuses %s (above); nothing was run\n" % cut_off)
        self.assertEqual(sorted(os.listdir(cut)), ["base-config.txt"])

    def test_a_topology_file_goes_with_the_replications(self):
        # Once "backbone.txt: cannot be opened": each replication ran in a folder of its own.
        self.write("ring.txt", "NODES ( A B C )\nLINKS (\n  L1 ( A B ) 40 0 0 0 ( )\n"
                   "  L2 ( B C ) 25 0 0 0 ( )\n)\n")
        config = self.write("ring config.txt", "Topology ring.txt\nGoals_num 2 2 1\n"
                            "Buffer 10 10 10\nGoals_size 5 10 5\n")
        result = self.replicate("-r", "2", config, self.run_dir, bin_dir=self.recording_bin())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read(self.run_dir, "ring.txt"), self.read(self.dir, "ring.txt"))
        for seed in (42, 43):
            rows = self.read(self.run_dir, "rep-%d" % seed, "test_db.txt").splitlines()
            self.assertEqual(len(rows), 3, rows)
            self.assertEqual(self.read(self.run_dir, "rep-%d" % seed, "errors.txt").count(
                "netsweep: finished 2/2 cases"), 1)


class JoinedReplicationsTest(ReplicateTest):
    """The whole way through the real netsweep-merge --replications; run on its own, as
    `replicate_test.py --joined`, which ends with status 77 (skipped) while netsweep-merge has
    no such option."""

    test_each_replication_is_an_ordinary_run_of_its_seed = None
    test_join_alone_takes_the_replication_folders_in_seed_order = None
    test_resume_completes_an_interrupted_replication = None
    test_replications_as_shards_with_gnu_parallel = None
    test_replications_as_slurm_jobs = None
    test_refusals = None

    def test_replicated_sweep_joins_into_one_store(self):
        result = self.replicate("-r", "3", self.config, self.run_dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        store = os.path.join(self.run_dir, "test_db.sqlite")
        connection = sqlite3.connect(store)
        seeds = [s for (s,) in connection.execute("SELECT seed FROM runs ORDER BY seed")]
        counts = dict(connection.execute("SELECT seed, COUNT(*) FROM cases GROUP BY seed"))
        connection.close()
        self.assertEqual(seeds, [42, 43, 44])
        for seed in seeds:
            self.assertEqual(counts[seed], len(self.direct_rows(seed)) - 1)
        summary = subprocess.run([sys.executable, SUMMARIZE, store], capture_output=True,
                                 text=True, timeout=120)
        self.assertEqual(summary.returncode, 0, summary.stderr)
        self.assertIn("over the means of 3 replications (seeds 42, 43, 44)", summary.stdout)


if __name__ == "__main__":
    if sys.argv[1:] == ["--joined"]:
        if BIN is None or not merge_has_replications():
            print("skipped: netsweep-merge has no --replications to join the replications with",
                  file=sys.stderr)
            sys.exit(77)
        unittest.main(argv=sys.argv[:1], defaultTest="JoinedReplicationsTest")
    else:
        unittest.main(defaultTest="ReplicateTest")
