"""Results stores for the tests of the tools, written with sqlite3 in the store's schema."""

import sqlite3

SCHEMA = """
CREATE TABLE runs (
  run_id INTEGER PRIMARY KEY, started_utc TEXT NOT NULL, ended_utc TEXT, outcome TEXT NOT NULL,
  message TEXT, version TEXT NOT NULL, host TEXT NOT NULL, config_text TEXT,
  seed INTEGER NOT NULL, new_rand INTEGER NOT NULL, threads INTEGER NOT NULL,
  worker_threads INTEGER NOT NULL, shard_index INTEGER NOT NULL, shard_count INTEGER NOT NULL,
  resumed_run INTEGER REFERENCES runs(run_id), topology TEXT, topology_sha256 TEXT
);
CREATE TABLE run_config (
  run_id INTEGER NOT NULL REFERENCES runs(run_id), key TEXT NOT NULL, value TEXT NOT NULL,
  PRIMARY KEY (run_id, key)
);
CREATE TABLE cases (
  run_id INTEGER NOT NULL REFERENCES runs(run_id), position INTEGER NOT NULL,
  nodes INTEGER NOT NULL, dense REAL NOT NULL, buffer INTEGER NOT NULL, goals INTEGER NOT NULL,
  goals_size REAL NOT NULL, capacity_scale REAL NOT NULL, capacity_min REAL NOT NULL,
  capacity_max REAL NOT NULL, cap_increase REAL NOT NULL, seed INTEGER NOT NULL,
  goal_function REAL NOT NULL, transfer_ratio REAL NOT NULL, ways INTEGER NOT NULL,
  time_mean REAL NOT NULL, time_min REAL NOT NULL, time_median REAL NOT NULL,
  stopped_early INTEGER NOT NULL, saturated INTEGER NOT NULL,
  PRIMARY KEY (run_id, position)
);
"""

# A case as the tests give it: the results file's nine fields.
FIELDS = ["Nodes", "Dense", "Buffer", "Goals", "Goals_size", "Goal_func", "Transfer_ratio",
          "Overall_num_ways", "Time"]


def case(nodes=10, dense=0.5, buffer=10, goals=4, goals_size=5.0, goal_func=0.1,
         transfer_ratio=1.0, ways=4, time=1.0):
    return dict(zip(FIELDS, (nodes, dense, buffer, goals, goals_size, goal_func, transfer_ratio,
                             ways, time)))


def write_store(path, runs, user_version=1, run_fields=None):
    """Writes a store holding `runs`, each a (seed, [case, ...]) pair or a (seed, [case, ...],
    resumed_run) triple; the cases of a run take the positions 0, 1, ... unless a case has a
    "position" of its own. `run_fields`, one dict per run, sets its outcome, message,
    shard_index or shard_count (a finished run of one shard by default)."""
    connection = sqlite3.connect(path)
    with connection:
        connection.executescript(SCHEMA)
        connection.execute("PRAGMA user_version = %d" % user_version)
        for run_id, run in enumerate(runs, start=1):
            seed, cases = run[0], run[1]
            resumed = run[2] if len(run) > 2 else None
            connection.execute(
                "INSERT INTO runs VALUES (?, '2026-12-22T07:40:00Z', '2026-12-22T07:41:00Z', "
                "'finished', NULL, '1.0.0', 'test', NULL, ?, 0, 1, 1, 0, 1, ?, NULL, NULL)",
                (run_id, seed, resumed))
            fields = (run_fields or [{}] * len(runs))[run_id - 1]
            for column, value in fields.items():
                connection.execute("UPDATE runs SET %s = ? WHERE run_id = ?" % column,
                                   (value, run_id))
            for position, c in enumerate(cases):
                connection.execute(
                    "INSERT INTO cases VALUES (?, ?, ?, ?, ?, ?, ?, 1.0, 10.0, 100.0, 4.0, "
                    "?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (run_id, c.get("position", position), c["Nodes"], c["Dense"], c["Buffer"],
                     c["Goals"], c["Goals_size"], seed, c["Goal_func"], c["Transfer_ratio"],
                     c["Overall_num_ways"], c["Time"], c["Time"], c["Time"],
                     int(c["Goal_func"] == c["Goal_func"] and c["Goal_func"] >= 1e40),
                     int(c["Goal_func"] == 1.0)))
    connection.close()
    return path


def cases_of_results_file(path):
    """The rows of a test_db.txt as cases (its six printed digits stand for the full values)."""
    with open(path) as f:
        lines = f.read().splitlines()
    converters = [int, float, int, int, float, float, float, int, float]
    return [dict(zip(FIELDS, (convert(text) for convert, text in zip(converters, line.split(";")))))
            for line in lines[1:]]


# Baseline routings beside the optimizer, as a run that computes them records them.
ROUTINGS_SCHEMA = """
CREATE TABLE routing_cases (
  run_id INTEGER NOT NULL, position INTEGER NOT NULL, routing TEXT NOT NULL,
  goal_function REAL, transfer_ratio REAL, lost_share REAL, mean_delay REAL,
  max_utilisation REAL, ways INTEGER NOT NULL, time REAL,
  PRIMARY KEY (run_id, position, routing),
  FOREIGN KEY (run_id, position) REFERENCES cases(run_id, position)
);
"""
ROUTINGS_HEADER = ("Nodes;Dense;Buffer;Goals;Goals_size;Routing;Goal_func;Transfer_ratio;"
                   "Lost_share;Mean_delay;Max_utilisation;Ways;Time")
PARAMS = FIELDS[:5]


def routing(goal_func, transfer_ratio=1.0, lost_share=0.0, mean_delay=1.0, max_utilisation=0.5,
            ways=4, time=1.0):
    """One routing's figures of a case, in the routings file's order."""
    return (goal_func, transfer_ratio, lost_share, mean_delay, max_utilisation, ways, time)


def routed_case(routings, **params):
    """A case with its routings: `routings` a list of (name, routing(...)) pairs, the optimizer's
    first; `params` those of case()."""
    return case(**params), list(routings)


def write_routings_file(path, routed_cases, extra_lines=()):
    """A routings file of `routed_cases`, in their order; `extra_lines` are appended as they
    are."""
    lines = [ROUTINGS_HEADER]
    for params, routings in routed_cases:
        for name, figures in routings:
            lines.append(";".join([str(params[p]) for p in PARAMS] + [name]
                                  + [str(v) for v in figures]))
    with open(path, "w") as f:
        f.write("\n".join(lines + list(extra_lines)) + "\n")
    return path


def write_routings_store(path, runs):
    """A store of `runs`, each a (seed, [routed_case, ...]) pair, with its routing_cases; a case's
    goal function and transfer ratio are its optimizer's, and a NaN figure is NULL."""
    write_store(path, [(seed, [dict(params, Goal_func=routings[0][1][0],
                                    Transfer_ratio=routings[0][1][1])
                               for params, routings in cases]) for seed, cases in runs])
    connection = sqlite3.connect(path)
    with connection:
        connection.executescript(ROUTINGS_SCHEMA)
        for run_id, (_, cases) in enumerate(runs, start=1):
            for position, (_, routings) in enumerate(cases):
                for name, figures in routings:
                    connection.execute(
                        "INSERT INTO routing_cases VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        (run_id, position, name)
                        + tuple(None if v != v else v for v in figures))
    connection.close()
    return path
