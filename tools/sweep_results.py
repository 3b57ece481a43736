"""Reading netsweep results, a results file (test_db.txt) or a results store (test_db.sqlite),
into one table of cases, and the statistics of a metric over the replications of a sweep.

A replication is one run of the sweep with its own seed. With several replications every
statistic is taken over the replications' own means, which are independent; with a single one it
can only be taken over the cases, which share networks and goal sets and so understate the
spread.

Shared by tools/summarize and tools/plot. Importing this module needs only the standard
library; require() switches to the interpreter that has pandas and the rest.
"""

import importlib
import math
import os
import sqlite3
import sys

# The results file's columns that the tools read, by name, with their types; the program's column
# table is the file's own (a test holds these names against it).
CONVERTERS = {
    "Nodes": int, "Dense": float, "Buffer": int, "Goals": int, "Goals_size": float,
    "Goal_func": float, "Transfer_ratio": float, "Overall_num_ways": int, "Time": float,
}
RESULTS_COLUMNS = list(CONVERTERS)
RESULTS_HEADER = ";".join(RESULTS_COLUMNS)

# Swept parameters in sweep order (Nodes outermost), with axis labels and legend symbols.
PARAMS = ["Nodes", "Dense", "Goals", "Buffer", "Goals_size"]
PARAM_LABEL = {
    "Nodes": "node count N",
    "Dense": "link density d",
    "Buffer": "buffer size B [packets]",
    "Goals": "goal count G",
    "Goals_size": "goal size S [capacity units]",
}
PARAM_SYMBOL = {"Nodes": "N", "Dense": "d", "Buffer": "B", "Goals": "G", "Goals_size": "S"}
# The configuration's key of each swept parameter, where it differs from the column's name.
PARAM_KEYS = {"Goals_num": "Goals"}

# The figures that may be missing (NaN), as a 0/0 transfer ratio is; the swept parameters never.
METRIC_COLUMNS = ["Goal_func", "Transfer_ratio", "Time"]
# Metrics that are shares of a whole: their intervals are kept within 0..1.
BOUNDED_METRICS = {"Transfer_ratio": (0.0, 1.0)}

# The optimizer writes this goal function when a goal's target is unreachable and it stops
# before iterating; 1 means its last loading did not settle, its lost traffic counted as
# unbounded (saturated), whatever share of the traffic it admitted.
STOPPED_EARLY = 1e40
SATURATED = 1.0

# The store's columns under the results file's names.
STORE_COLUMNS = [
    ("nodes", "Nodes"), ("dense", "Dense"), ("buffer", "Buffer"), ("goals", "Goals"),
    ("goals_size", "Goals_size"), ("goal_function", "Goal_func"),
    ("transfer_ratio", "Transfer_ratio"), ("ways", "Overall_num_ways"), ("time_mean", "Time"),
    ("seed", "seed"), ("stopped_early", "stopped_early"), ("saturated", "saturated"),
]
STORE_VERSION = 1
SQLITE_MAGIC = b"SQLite format 3\x00"

CONFIDENCE = 0.95
# Two-sided 95 % quantiles of Student's t by degrees of freedom, for when scipy is missing.
# Between the listed ones the next smaller is taken, which widens the interval slightly.
T_QUANTILES_95 = {
    1: 12.706, 2: 4.303, 3: 3.182, 4: 2.776, 5: 2.571, 6: 2.447, 7: 2.365, 8: 2.306, 9: 2.262,
    10: 2.228, 11: 2.201, 12: 2.179, 13: 2.160, 14: 2.145, 15: 2.131, 16: 2.120, 17: 2.110,
    18: 2.101, 19: 2.093, 20: 2.086, 21: 2.080, 22: 2.074, 23: 2.069, 24: 2.064, 25: 2.060,
    26: 2.056, 27: 2.052, 28: 2.048, 29: 2.045, 30: 2.042, 40: 2.021, 60: 2.000, 120: 1.980,
    1000: 1.962,
}
NORMAL_QUANTILE_95 = 1.959964


class InputError(Exception):
    """Results that cannot be read; the tools report it with exit status 2."""


def require(tool, *modules):
    """Imports `modules`, or runs the tool again under the system interpreter.

    The Debian packages install pandas, scipy and matplotlib for /usr/bin/python3, which need not
    be the python3 found first on PATH.
    """
    try:
        return [importlib.import_module(m) for m in modules]
    except ImportError as missing:
        system = "/usr/bin/python3"
        if (os.environ.get("NETSWEEP_TOOLS_REEXEC") is None and os.path.exists(system)
                and os.path.realpath(sys.executable) != os.path.realpath(system)):
            os.environ["NETSWEEP_TOOLS_REEXEC"] = "1"
            sys.stdout.flush()
            os.execv(system, [system] + sys.argv)
        package = "python3-" + (missing.name or modules[0]).split(".")[0]
        raise InputError("%s needs %s; install %s (tools/install-deps does)"
                         % (tool, missing.name or modules[0], package))


def t_quantile(degrees_of_freedom):
    """The 0.975 quantile of Student's t: half the width of a 95 % interval in standard errors."""
    try:
        from scipy import stats
    except ImportError:
        listed = [d for d in T_QUANTILES_95 if d <= degrees_of_freedom]
        return T_QUANTILES_95[max(listed)] if degrees_of_freedom < 1000 else NORMAL_QUANTILE_95
    return float(stats.t.ppf(0.5 + CONFIDENCE / 2, degrees_of_freedom))


class Results:
    """The cases of a sweep as a pandas DataFrame with the results file's columns plus `seed`,
    `stopped_early` and `saturated`, and where they came from.

    `unfinished` says why the run is not complete (its last run was cut off, or a shard is
    missing), None when it is or when nothing tells; `missing` counts the cases without a value
    of each metric (NaN)."""

    def __init__(self, cases, path, from_store, unfinished=None):
        self.cases = cases
        self.path = path
        self.from_store = from_store
        self.unfinished = unfinished
        self.missing = {m: int(cases[m].isna().sum()) for m in METRIC_COLUMNS
                        if m in cases and int(cases[m].isna().sum())}

    @property
    def seeds(self):
        return sorted(self.cases["seed"].unique())

    @property
    def replications(self):
        return len(self.seeds)


def is_store(path):
    try:
        with open(path, "rb") as f:
            return f.read(len(SQLITE_MAGIC)) == SQLITE_MAGIC
    except OSError:
        return False


def resolve(path):
    """A run's folder stands for its store, or its results file when it has no store."""
    if os.path.isdir(path):
        for name in ("test_db.sqlite", "test_db.txt"):
            candidate = os.path.join(path, name)
            if os.path.exists(candidate):
                return candidate
        raise InputError("%s: a folder without test_db.sqlite or test_db.txt" % path)
    return path


def param_name(name):
    """A swept parameter's column from its column name or its configuration key (Goals_num)."""
    return PARAM_KEYS.get(name, name)


def read_results(path, tool):
    """Reads a store or a results file; `tool` names the program in warnings."""
    import pandas as pd

    path = resolve(path)
    if is_store(path):
        cases = read_store(path)
        from_store = True
        unfinished = unfinished_run(path)
    else:
        rows = read_results_file(path, tool)
        cases = pd.DataFrame(rows, columns=RESULTS_COLUMNS)
        # A results file is one run: one replication, and only the printed six digits, so a goal
        # function that prints as 1 counts as saturated.
        cases["seed"] = 0
        cases["stopped_early"] = cases["Goal_func"] >= STOPPED_EARLY
        cases["saturated"] = cases["Goal_func"] == SATURATED
        from_store = False
        # The store beside a results file tells whether its run finished.
        beside = os.path.join(os.path.dirname(path), "test_db.sqlite")
        unfinished = unfinished_run(beside) if is_store(beside) else None
    cases["stopped_early"] = cases["stopped_early"].astype(bool)
    cases["saturated"] = cases["saturated"].astype(bool)
    return Results(cases, path, from_store, unfinished)


def store_columns(connection, table):
    return [row[1] for row in connection.execute("PRAGMA table_info(%s)" % table)]


def unfinished_run(path):
    """Why the sweep in the store `path` is not complete: per seed, every shard must be there and
    its last run finished. None when it is, or when the store cannot tell."""
    try:
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    except sqlite3.Error:
        return None
    try:
        if not {"run_id", "seed", "outcome", "message", "shard_index",
                "shard_count"} <= set(store_columns(connection, "runs")):
            return None
        runs = connection.execute(
            "SELECT seed, shard_index, shard_count, outcome, message FROM runs "
            "ORDER BY run_id").fetchall()
    except sqlite3.Error:
        return None
    finally:
        connection.close()
    last = {}
    for seed, index, count, outcome, message in runs:
        last[(seed, index)] = (count, outcome, message)
    for (seed, index), (count, outcome, message) in sorted(last.items()):
        if outcome != "finished":
            return ("the last run of seed %d%s is '%s'%s"
                    % (seed, " shard %d of %d" % (index, count) if count > 1 else "", outcome,
                       " (%s)" % message if message else ""))
    for seed in sorted({seed for seed, _ in last}):
        counts = {count for (s, _), (count, _, _) in last.items() if s == seed}
        indices = {index for (s, index) in last if s == seed}
        for count in sorted(counts):
            missing = sorted(set(range(count)) - indices)
            if missing:
                return ("shard %s of %d of seed %d is missing"
                        % (", ".join(str(m) for m in missing), count, seed))
    return None


def unfinished_title(results):
    """The words a title gets for a run that is not finished, empty for one that is."""
    if results.unfinished is None:
        return ""
    return "run not finished: %d cases so far" % len(results.cases)


def warn_of_gaps(results, tool, finished_only):
    """Says on standard error what the results lack: an unfinished run and missing values.
    Raises InputError for an unfinished run when `finished_only`."""
    if results.unfinished is not None:
        if finished_only:
            raise InputError("%s: the run is not finished (%s); --finished-only refuses it"
                             % (results.path, results.unfinished))
        print("%s: warning: %s: the run is not finished (%s); these are the %d cases done so far"
              % (tool, results.path, results.unfinished, len(results.cases)), file=sys.stderr)
    for metric, count in results.missing.items():
        print("%s: warning: %d of %d cases have no %s (NaN, as a 0/0 ratio gives); %s left "
              "out of its statistics" % (tool, count, len(results.cases), metric,
                                         "it is" if count == 1 else "they are"),
              file=sys.stderr)


def read_store(path):
    import pandas as pd

    try:
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    except sqlite3.Error as e:
        raise InputError("cannot open results store %s: %s" % (path, e))
    try:
        version = connection.execute("PRAGMA user_version").fetchone()[0]
        if version != STORE_VERSION:
            raise InputError("%s: results store of version %d; this tool reads version %d"
                             % (path, version, STORE_VERSION))
        # Columns by name: a store with other columns or another order reads the same.
        absent = [column for column, _ in STORE_COLUMNS
                  if column not in store_columns(connection, "cases")]
        if absent:
            raise InputError("%s: not a results store (its cases lack the column%s %s)"
                             % (path, "" if len(absent) == 1 else "s", ", ".join(absent)))
        # A resumed run records its cases again under its own run; a case is (seed, position),
        # and the latest record of it counts.
        selected = ", ".join("c.%s AS %s" % (column, name) for column, name in STORE_COLUMNS)
        query = ("SELECT %s FROM cases c JOIN (SELECT seed, position, MAX(run_id) AS run_id "
                 "FROM cases GROUP BY seed, position) latest USING (run_id, seed, position) "
                 "ORDER BY c.seed, c.position" % selected)
        cases = pd.read_sql_query(query, connection)
    except (sqlite3.Error, pd.errors.DatabaseError) as e:
        raise InputError("%s: not a results store (%s)" % (path, e))
    finally:
        connection.close()
    if cases.empty:
        raise InputError("%s: the store holds no cases; nothing to show" % path)
    # The store keeps a NaN figure as the text 'NaN'; it is a missing value.
    for _, name in STORE_COLUMNS:
        if name in METRIC_COLUMNS:
            cases[name] = pd.to_numeric(cases[name], errors="coerce")
    return cases


def read_results_file(path, tool):
    """The rows of a results file as lists of typed values.

    A malformed last line is what an interrupted run can leave; it is skipped with a warning. A
    malformed line before the last one means the file is not a results file, and is an error.
    """
    try:
        with open(path, newline="") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError("cannot read results file %s: %s" % (path, e.strerror or e))
    except UnicodeDecodeError:
        raise InputError("%s is not a text file; expected a results file whose first line is\n  %s"
                         % (path, RESULTS_HEADER))

    # Columns by name: a header with its columns in another order, or with more of them, reads
    # the same.
    header = lines[0].strip().split(";") if lines else []
    if not set(RESULTS_COLUMNS) <= set(header) or len(set(header)) != len(header):
        found = repr(lines[0]) if lines else "an empty file"
        raise InputError("%s: wrong header: found %s, expected the first line\n  %s"
                         % (path, found, RESULTS_HEADER))

    # Blank lines at the end carry nothing; ignore them before finding the last row.
    while len(lines) > 1 and not lines[-1].strip():
        lines.pop()

    rows = []
    for number, line in enumerate(lines[1:], start=2):
        try:
            rows.append(parse_row(line, header))
        except ValueError as e:
            if number == len(lines):
                print("%s: warning: %s:%d: skipping malformed last line (%s), "
                      "probably from an interrupted run" % (tool, path, number, e), file=sys.stderr)
            else:
                raise InputError("%s:%d: malformed row (%s)" % (path, number, e))
    if not rows:
        raise InputError("%s: no rows after the header; nothing to show" % path)
    return rows


def parse_row(line, header=RESULTS_COLUMNS):
    """The results file's columns of a row, found by the names of `header`, in RESULTS_COLUMNS
    order. A metric may be NaN (missing); a swept parameter may not."""
    fields = line.strip().split(";")
    if len(fields) != len(header):
        raise ValueError("%d fields instead of %d" % (len(fields), len(header)))
    by_name = dict(zip(header, fields))
    row = []
    for name in RESULTS_COLUMNS:
        text = by_name[name]
        try:
            value = CONVERTERS[name](text)
        except ValueError:
            raise ValueError("%s is %r" % (name, text))
        if isinstance(value, float) and math.isnan(value) and name not in METRIC_COLUMNS:
            raise ValueError("%s is NaN" % name)
        row.append(value)
    return row


def varying_params(cases):
    """Swept parameters that take more than one value, in sweep order."""
    return [p for p in PARAMS if cases[p].nunique() > 1]


def usable(cases, metric):
    """The cases that carry a value of `metric`: a run that stopped early has no goal function
    (its 1e40 is a marker), but its transfer ratio 0 and its time are real."""
    if metric == "Goal_func":
        cases = cases[~cases["stopped_early"]]
    return cases[~cases[metric].isna()]


def interval(values, bounds=None):
    """Mean and 95 % t-interval of independent values; the interval is NaN for fewer than two.
    With `bounds` (low, high), the range the values lie in, an interval that leaves it is
    clipped to it: the fourth value says whether it was."""
    n = len(values)
    mean = float(values.mean()) if n else math.nan
    if n < 2:
        return mean, math.nan, math.nan, False
    half = t_quantile(n - 1) * float(values.std(ddof=1)) / math.sqrt(n)
    low, high = mean - half, mean + half
    clipped = False
    if bounds is not None and (low < bounds[0] or high > bounds[1]):
        low, high, clipped = max(low, bounds[0]), min(high, bounds[1]), True
    return mean, low, high, clipped


def grouping(groups):
    # A single column groups by its values rather than by 1-tuples of them.
    return groups[0] if len(groups) == 1 else list(groups)


def metric_statistics(cases, groups, metric, replications):
    """Per value of the `groups` columns: the cases used, their median, and the mean with its
    95 % interval: over the replications' means when there are several, else over the cases.

    Returns a DataFrame indexed by the groups with the columns cases, replications (those that
    have a case there: the count behind the interval when there are several), mean, median,
    ci_low, ci_high and clipped (the interval left the metric's range and was cut to it). Groups
    whose cases all lack the metric are absent.
    """
    import pandas as pd

    kept = usable(cases, metric)
    bounds = BOUNDED_METRICS.get(metric)
    rows = []
    for key, group in kept.groupby(grouping(groups), sort=True):
        if replications > 1:
            per_replication = group.groupby("seed")[metric].mean()
            mean, low, high, clipped = interval(per_replication, bounds)
            used_replications = len(per_replication)
        else:
            mean, low, high, clipped = interval(group[metric], bounds)
            used_replications = 1
        rows.append((key if isinstance(key, tuple) else (key,))
                    + (len(group), used_replications, mean, float(group[metric].median()),
                       low, high, clipped))
    columns = list(groups) + ["cases", "replications", "mean", "median", "ci_low", "ci_high",
                              "clipped"]
    table = pd.DataFrame(rows, columns=columns)
    return table.set_index(list(groups))


def share_statistics(cases, groups):
    """Per value of the `groups` columns: the cases and the shares that stopped early and that
    saturated."""
    grouped = cases.groupby(grouping(groups), sort=True)
    table = grouped.size().to_frame("cases")
    table["stopped_share"] = grouped["stopped_early"].mean()
    table["saturated_share"] = grouped["saturated"].mean()
    return table


def interval_basis(results):
    """One line saying over what the intervals are taken."""
    seeds = results.seeds
    if len(seeds) > 1:
        shown = ", ".join(str(s) for s in seeds[:6]) + (", ..." if len(seeds) > 6 else "")
        return ("95%% t-intervals over the means of %d replications (seeds %s)"
                % (len(seeds), shown))
    return ("one replication: 95% t-intervals over the cases, which share networks and goal "
            "sets, so they understate the spread between replications")


class LineOutput:
    """Standard output for lines that a reader such as `head` may stop taking.

    Once the reader has gone, the rest of the output is dropped without a word, and the
    interpreter is kept from failing on it again at exit.
    """

    def __init__(self):
        self.closed = False

    def line(self, text):
        if self.closed:
            return
        try:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()
        except BrokenPipeError:
            # As Unix tools do: a reader that has what it wants ends the output, quietly.
            self.closed = True
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
            os.close(devnull)


# --- Baseline routings beside the optimizer, compared case by case. ---

# The routings a run may compute, in the order a case's rows come: the optimizer first.
OPTIMIZER = "queueing"
ROUTINGS = [OPTIMIZER, "hops", "ecmp", "min_delay", "max_flow"]

# The routings file's columns, by name, with their types.
ROUTING_CONVERTERS = {
    "Nodes": int, "Dense": float, "Buffer": int, "Goals": int, "Goals_size": float,
    "Routing": str, "Goal_func": float, "Transfer_ratio": float, "Lost_share": float,
    "Mean_delay": float, "Max_utilisation": float, "Ways": int, "Time": float,
}
ROUTING_COLUMNS = list(ROUTING_CONVERTERS)
ROUTING_HEADER = ";".join(ROUTING_COLUMNS)
ROUTINGS_FILE = "routings_db.txt"
ROUTINGS_TABLE = "routing_cases"

# The store's routing columns under the routings file's names.
ROUTING_STORE_COLUMNS = [
    ("routing", "Routing"), ("goal_function", "Goal_func"), ("transfer_ratio", "Transfer_ratio"),
    ("lost_share", "Lost_share"), ("mean_delay", "Mean_delay"),
    ("max_utilisation", "Max_utilisation"), ("ways", "Ways"), ("time", "Time"),
]

# The figures compared between routings; all may be missing or infinite.
ROUTING_METRICS = ["Goal_func", "Transfer_ratio", "Lost_share", "Mean_delay",
                   "Max_utilisation", "Time"]
# A difference of two shares lies in -1..1.
DIFFERENCE_BOUNDS = {"Transfer_ratio": (-1.0, 1.0), "Lost_share": (-1.0, 1.0)}


class Routings:
    """The rows of a run's routings as a DataFrame, one per case and routing, with the routings
    file's columns plus `case` (the same number for all rows of a case), `seed` and
    `stopped_early` (this routing's goal function is the 1e40 marker).

    `cases` holds the optimizer's rows, one per case; `baselines` the other routings present, in
    their order."""

    def __init__(self, rows, path, from_store, unfinished=None):
        self.rows = rows
        self.path = path
        self.from_store = from_store
        self.unfinished = unfinished
        self.cases = rows[rows["Routing"] == OPTIMIZER]
        present = set(rows["Routing"])
        self.baselines = [r for r in ROUTINGS[1:] if r in present]
        self.missing = {}

    @property
    def seeds(self):
        return sorted(self.rows["seed"].unique())

    @property
    def replications(self):
        return len(self.seeds)


def read_routings(path, tool):
    """Reads a run's routings: a store with the table routing_cases, a routings file, or a run's
    folder holding either (its store first)."""
    import pandas as pd

    if os.path.isdir(path):
        store = os.path.join(path, "test_db.sqlite")
        text = os.path.join(path, ROUTINGS_FILE)
        if is_store(store) and has_routings_table(store):
            path = store
        elif os.path.exists(text):
            path = text
        else:
            raise InputError("%s: no routings here: neither a %s table in test_db.sqlite nor a "
                             "%s (a run without baseline routings)"
                             % (path, ROUTINGS_TABLE, ROUTINGS_FILE))
    if is_store(path):
        rows = read_routings_store(path)
        from_store = True
        unfinished = unfinished_run(path)
    else:
        records = read_routings_file(path, tool)
        rows = pd.DataFrame(records, columns=ROUTING_COLUMNS + ["case"])
        rows["seed"] = 0
        from_store = False
        beside = os.path.join(os.path.dirname(path), "test_db.sqlite")
        unfinished = unfinished_run(beside) if is_store(beside) else None
    rows["stopped_early"] = (rows["Goal_func"] >= STOPPED_EARLY).astype(bool)
    return Routings(rows, path, from_store, unfinished)


def has_routings_table(path):
    try:
        connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    except sqlite3.Error:
        return False
    try:
        return connection.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                  "name = ?", (ROUTINGS_TABLE,)).fetchone() is not None
    except sqlite3.Error:
        return False
    finally:
        connection.close()


def read_routings_store(path):
    """The routings of the latest record of every case, in sweep order."""
    import pandas as pd

    # The cases' own checks first: a store of another version or without cases says so.
    read_store(path)
    if not has_routings_table(path):
        raise InputError("%s: the store has no %s table: the run computed no baseline "
                         "routings" % (path, ROUTINGS_TABLE))
    connection = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        absent = [column for column, _ in ROUTING_STORE_COLUMNS
                  if column not in store_columns(connection, ROUTINGS_TABLE)]
        if absent:
            raise InputError("%s: its %s table lacks the column%s %s"
                             % (path, ROUTINGS_TABLE, "" if len(absent) == 1 else "s",
                                ", ".join(absent)))
        params = [(column, name) for column, name in STORE_COLUMNS if name in PARAMS]
        selected = ", ".join(["c.%s AS %s" % (column, name) for column, name in params]
                             + ["r.%s AS %s" % (column, name)
                                for column, name in ROUTING_STORE_COLUMNS]
                             + ["c.seed AS seed", "c.position AS position"])
        order = " ".join("WHEN '%s' THEN %d" % (r, i) for i, r in enumerate(ROUTINGS))
        query = ("SELECT %s FROM cases c JOIN (SELECT seed, position, MAX(run_id) AS run_id "
                 "FROM cases GROUP BY seed, position) latest USING (run_id, seed, position) "
                 "JOIN %s r ON r.run_id = c.run_id AND r.position = c.position "
                 "ORDER BY c.seed, c.position, CASE r.routing %s ELSE %d END, r.routing"
                 % (selected, ROUTINGS_TABLE, order, len(ROUTINGS)))
        rows = pd.read_sql_query(query, connection)
    except (sqlite3.Error, pd.errors.DatabaseError) as e:
        raise InputError("%s: cannot read its %s (%s)" % (path, ROUTINGS_TABLE, e))
    finally:
        connection.close()
    if rows.empty:
        raise InputError("%s: its %s table holds no routing of a case; nothing to compare"
                         % (path, ROUTINGS_TABLE))
    unknown = sorted(set(rows["Routing"]) - set(ROUTINGS))
    if unknown:
        raise InputError("%s: %s holds the unknown routing%s %s (known: %s)"
                         % (path, ROUTINGS_TABLE, "" if len(unknown) == 1 else "s",
                            ", ".join(repr(u) for u in unknown), ", ".join(ROUTINGS)))
    rows["case"] = rows.groupby(["seed", "position"], sort=False).ngroup()
    with_optimizer = set(rows.loc[rows["Routing"] == OPTIMIZER, "case"])
    orphans = rows[~rows["case"].isin(with_optimizer)]
    if not orphans.empty:
        first = orphans.iloc[0]
        raise InputError("%s: the case of seed %d at position %d has routings but no %s row"
                         % (path, first["seed"], first["position"], OPTIMIZER))
    # NULL, and a NaN kept as text, are missing values.
    for name in ROUTING_METRICS:
        rows[name] = pd.to_numeric(rows[name], errors="coerce")
    return rows.drop(columns="position")


def read_routings_file(path, tool):
    """The rows of a routings file as lists of typed values and the case each belongs to.

    Each case's rows are consecutive and its optimizer's row comes first, so every such row
    starts a case; a baseline row must repeat that case's swept parameters. A malformed last
    line is skipped with a warning, as in a results file.
    """
    try:
        with open(path, newline="") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError("cannot read routings file %s: %s" % (path, e.strerror or e))
    except UnicodeDecodeError:
        raise InputError("%s is not a text file; expected a routings file whose first line is"
                         "\n  %s" % (path, ROUTING_HEADER))

    header = lines[0].strip().split(";") if lines else []
    if not set(ROUTING_COLUMNS) <= set(header) or len(set(header)) != len(header):
        found = repr(lines[0]) if lines else "an empty file"
        hint = ""
        if set(RESULTS_COLUMNS) <= set(header):
            hint = ("\n(a results file, which holds no routings: give %s or the run's folder)"
                    % ROUTINGS_FILE)
        raise InputError("%s: wrong header: found %s, expected the first line\n  %s%s"
                         % (path, found, ROUTING_HEADER, hint))
    while len(lines) > 1 and not lines[-1].strip():
        lines.pop()

    rows = []
    case, case_line, seen = -1, None, set()
    for number, line in enumerate(lines[1:], start=2):
        try:
            row = parse_routing_row(line, header)
        except ValueError as e:
            if number == len(lines):
                print("%s: warning: %s:%d: skipping malformed last line (%s), probably from an "
                      "interrupted run" % (tool, path, number, e), file=sys.stderr)
                break
            raise InputError("%s:%d: malformed row (%s)" % (path, number, e))
        routing = row[ROUTING_COLUMNS.index("Routing")]
        if routing not in ROUTINGS:
            raise InputError("%s:%d: unknown routing %r (known: %s)"
                             % (path, number, routing, ", ".join(ROUTINGS)))
        params = row[:len(PARAMS)]
        if routing == OPTIMIZER:
            case, case_line, case_params, seen = case + 1, number, params, {OPTIMIZER}
        elif case_line is None:
            raise InputError("%s:%d: a case without its %s row: the %s row comes before any %s "
                             "row" % (path, number, OPTIMIZER, routing, OPTIMIZER))
        elif routing in seen:
            raise InputError("%s:%d: a case without its %s row: a second %s row after line %d's "
                             "%s row" % (path, number, OPTIMIZER, routing, case_line, OPTIMIZER))
        elif params != case_params:
            raise InputError("%s:%d: a case without its %s row: the %s row's parameters are not "
                             "those of line %d's %s row" % (path, number, OPTIMIZER, routing,
                                                            case_line, OPTIMIZER))
        seen.add(routing)
        rows.append(row + [case])
    if not rows:
        raise InputError("%s: no rows after the header; nothing to compare" % path)
    return rows


def parse_routing_row(line, header):
    """The routings file's columns of a row, found by the names of `header`, in ROUTING_COLUMNS
    order. A figure may be nan or inf; a swept parameter, the routing and its ways may not."""
    fields = line.strip().split(";")
    if len(fields) != len(header):
        raise ValueError("%d fields instead of %d" % (len(fields), len(header)))
    by_name = dict(zip(header, fields))
    row = []
    for name in ROUTING_COLUMNS:
        text = by_name[name]
        try:
            value = ROUTING_CONVERTERS[name](text)
        except ValueError:
            raise ValueError("%s is %r" % (name, text))
        if name in PARAMS and not math.isfinite(value):
            raise ValueError("%s is %r" % (name, text))
        row.append(value)
    return row


def routing_pairs(rows, baseline, metric):
    """The cases that have both the optimizer's and `baseline`'s value of `metric`.

    Returns (pairs, stopped, missing): pairs a DataFrame indexed by case with the swept
    parameters, seed, `queueing` and `routing`; stopped the cases left out because either
    routing stopped early (goal function only); missing those where either value is NaN or
    infinite. Both counts are Series indexed by case (True where left out)."""
    import numpy as np

    optimizer = rows[rows["Routing"] == OPTIMIZER].set_index("case")
    other = rows[rows["Routing"] == baseline].set_index("case")
    both = optimizer.index.intersection(other.index)
    optimizer, other = optimizer.loc[both], other.loc[both]
    stopped = ((optimizer["stopped_early"] | other["stopped_early"]) if metric == "Goal_func"
               else optimizer["stopped_early"] & False)
    finite = (np.isfinite(optimizer[metric].to_numpy(dtype=float))
              & np.isfinite(other[metric].to_numpy(dtype=float)))
    missing = ~stopped & ~finite
    kept = ~stopped & finite
    pairs = optimizer.loc[kept, PARAMS + ["seed"]].copy()
    pairs["queueing"] = optimizer.loc[kept, metric].astype(float)
    pairs["routing"] = other.loc[kept, metric].astype(float)
    frame = optimizer[PARAMS].copy()
    frame["stopped"], frame["missing"] = stopped, missing
    return pairs, frame


def fieller(numerators, denominators):
    """The ratio of the means of paired values and its 95 % Fieller interval.

    The interval is the set of ratios r for which the mean of numerator - r * denominator is
    not significantly different from 0 by a t-test on the pairs; it uses their covariance, so
    pairing narrows it as it does a difference. Returns (ratio, low, high, unbounded): NaN
    bounds for fewer than two pairs or a denominator mean of 0, and unbounded True when the
    denominator's mean is not clearly away from 0, so that the set is no finite interval."""
    import numpy as np

    numerators = np.asarray(numerators, dtype=float)
    denominators = np.asarray(denominators, dtype=float)
    n = len(numerators)
    if n == 0:
        return math.nan, math.nan, math.nan, False
    a, c = float(numerators.mean()), float(denominators.mean())
    if c == 0:
        return math.nan, math.nan, math.nan, False
    ratio = a / c
    if n < 2:
        return ratio, math.nan, math.nan, False
    covariance = np.cov(numerators, denominators, ddof=1) / n
    v_aa, v_ac, v_cc = covariance[0, 0], covariance[0, 1], covariance[1, 1]
    t2 = t_quantile(n - 1) ** 2
    # The bounds are the roots of (c^2 - t^2 v_cc) r^2 - 2 (a c - t^2 v_ac) r + a^2 - t^2 v_aa.
    quadratic = c * c - t2 * v_cc
    if quadratic <= 0:
        return ratio, math.nan, math.nan, True
    linear = a * c - t2 * v_ac
    # Never negative in exact arithmetic once the quadratic term is positive.
    root = math.sqrt(max(linear * linear - quadratic * (a * a - t2 * v_aa), 0.0))
    return ratio, (linear - root) / quadratic, (linear + root) / quadratic, False


def routing_comparison(rows, groups, baseline, metric, replications):
    """Per value of the `groups` columns: `baseline` against the optimizer on `metric`, paired
    over the same cases.

    With several replications each one contributes its mean of either routing over its pairs
    there: the difference's t-interval is over the replications' mean differences, the ratio's
    Fieller interval over the pairs of their means. With one replication both are over the
    cases' pairs. Returns a DataFrame indexed by the groups with the columns cases (those with
    both routings), pairs, stopped and missing (cases left out), replications (those with a pair),
    routing_mean, queueing_mean, difference, difference_low, difference_high,
    difference_clipped, ratio, ratio_low, ratio_high and ratio_unbounded.
    """
    import pandas as pd

    pairs, counted = routing_pairs(rows, baseline, metric)
    bounds = DIFFERENCE_BOUNDS.get(metric)
    by = grouping(groups)
    paired = dict(iter(pairs.groupby(by, sort=True)))
    table = []
    for key, group in counted.groupby(by, sort=True):
        kept = paired.get(key, pairs.iloc[0:0])
        if replications > 1:
            means = kept.groupby("seed")[["routing", "queueing"]].mean()
        else:
            means = kept[["routing", "queueing"]]
        difference, low, high, clipped = interval(means["routing"] - means["queueing"], bounds)
        ratio, ratio_low, ratio_high, unbounded = fieller(means["routing"], means["queueing"])
        table.append((key if isinstance(key, tuple) else (key,))
                     + (len(group), len(kept), int(group["stopped"].sum()),
                        int(group["missing"].sum()), int(kept["seed"].nunique()),
                        float(means["routing"].mean()) if len(means) else math.nan,
                        float(means["queueing"].mean()) if len(means) else math.nan,
                        difference, low, high, clipped, ratio, ratio_low, ratio_high,
                        unbounded))
    columns = list(groups) + [
        "cases", "pairs", "stopped", "missing", "replications", "routing_mean", "queueing_mean",
        "difference", "difference_low", "difference_high", "difference_clipped", "ratio",
        "ratio_low", "ratio_high", "ratio_unbounded"]
    return pd.DataFrame(table, columns=columns).set_index(list(groups))


def routing_means(rows, groups, metric, replications):
    """Per value of the `groups` columns and per routing: the mean of `metric` over the cases
    where every routing present has a value (none stopped early, for the goal function), so
    that the routings' means rest on the same cases. Returns a DataFrame indexed by the groups
    with one column per routing and `cases`."""
    import numpy as np
    import pandas as pd

    wide = rows.pivot(index="case", columns="Routing", values=metric).astype(float)
    usable = np.isfinite(wide.to_numpy()).all(axis=1)
    if metric == "Goal_func":
        stopped = rows.groupby("case")["stopped_early"].any().reindex(wide.index)
        usable &= ~stopped.to_numpy()
    wide = wide[usable]
    keys = rows[rows["Routing"] == OPTIMIZER].set_index("case")[PARAMS + ["seed"]]
    wide = wide.join(keys)
    present = [r for r in ROUTINGS if r in wide.columns]
    table = []
    for key, group in wide.groupby(grouping(groups), sort=True):
        means = (group.groupby("seed")[present].mean() if replications > 1
                 else group[present])
        table.append((key if isinstance(key, tuple) else (key,))
                     + tuple(float(means[r].mean()) for r in present) + (len(group),))
    frame = pd.DataFrame(table, columns=list(groups) + present + ["cases"])
    return frame.set_index(list(groups))


def routing_basis(routings):
    """One line saying over what the paired intervals are taken."""
    seeds = routings.seeds
    if len(seeds) > 1:
        shown = ", ".join(str(s) for s in seeds[:6]) + (", ..." if len(seeds) > 6 else "")
        return ("95%% intervals over %d replications (seeds %s): t-interval of their mean "
                "differences, Fieller interval of the ratio of their means"
                % (len(seeds), shown))
    return ("one replication: 95% intervals over the cases' pairs (t-interval of the "
            "differences, Fieller interval of the ratio); the cases share networks and goal "
            "sets, so they understate the spread between replications")
