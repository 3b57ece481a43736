/*
 * Turns the arguments of the two programs into a decision to run, answer or refuse, and builds
 * their help texts. Each parser sets up a CLI11 application that collects unknown arguments
 * instead of failing on them, then checks the outcome in a fixed order and words each refusal
 * itself through a small lambda that both prints the line and returns it as the failure. netsweep
 * then changes its working directory, while netsweep-merge checks the number of its operands. The
 * help is wrapped by one shared routine and draws on the tables of keys, columns and exit
 * statuses.
 */
#include "driver/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <span>
#include <sstream>
#include <vector>

#include "sweep/classic_text.h"
#include "sweep/experiment_config.h"
#include "results/case_columns.h"
#include "results/exit_status.h"
#include "results/program_version.h"
#include "results/routing_columns.h"

// Fills lines greedily. Words are split at whitespace, so line breaks and repeated blanks in the
// text vanish, and a text without words writes nothing at all.
void writeWrapped(std::ostream& out, std::string_view text, std::size_t indent) {
  constexpr std::size_t lineWidth = 80;
  std::istringstream words{std::string(text)};
  std::string line;
  for (std::string word; words >> word;) {
    // The 1 is the blank before the word. With indent 6 and 70 characters in the line, a word of 3
    // still fits (exactly 80) and one of 4 starts a new line. The test for an empty line lets an
    // overlong word through without writing a blank line first.
    if (!line.empty() && indent + line.size() + 1 + word.size() > lineWidth) {
      out << std::string(indent, ' ') << line << '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out << std::string(indent, ' ') << line << '\n';
}

namespace {

// "  NAME" in a column of 19, then `text` wrapped beside it.
void writeOutput(std::ostream& out, std::string_view name, const std::string& text) {
  // The name may have at most 17 characters: with the two leading blanks it has to fit in 19, as
  // the padding below is an unsigned difference. The text needs at least one word, because cutting
  // the indent off an empty string throws.
  constexpr std::size_t textColumn = 19;
  std::ostringstream wrapped;
  writeWrapped(wrapped, text, textColumn);
  const std::string start = "  " + std::string(name);
  // The name and its padding take the place of the first line's indent, which is cut off the
  // wrapped text. "test_db.txt" takes 13 columns with its blanks and gets 6 of padding.
  out << start << std::string(textColumn - start.size(), ' ')
      << wrapped.str().substr(textColumn);
}

void writeExitStatuses(std::ostream& out, std::span<const ExitStatusMeaning> statuses) {
  out << "\nExit status:\n";
  for (const ExitStatusMeaning& exit : statuses) {
    std::ostringstream start;
    start << "  " << static_cast<int>(exit.status) << "  ";
    std::ostringstream meaning;
    // The indent is the width of the number with its blanks, 5 for a status of one digit, so
    // further lines of the meaning start under the first. The next statement cuts that indent off
    // the first line.
    writeWrapped(meaning, exit.meaning, start.str().size());
    out << start.str() << meaning.str().substr(start.str().size());
  }
}

const char* const usage = "netsweep [-C DIR] [--dry-run] [-h | --help] [-V | --version]";
const char* const mergeUsage = "netsweep-merge OUTPUT SHARD_DIR...";
const char* const replicationsUsage = "netsweep-merge --replications OUTPUT_STORE RUN_DIR...";

// The programs' own help and messages stand for CLI11's: its help flag is taken away, and what
// it refuses is caught and said in our words.
class CommandLineApp : public CLI::App {
 public:
  explicit CommandLineApp(std::string name) : CLI::App("", std::move(name)) {
    // Called without a name, this removes the built-in help flag, so that -h and --help can be
    // registered as plain flags and answered with our own text.
    set_help_flag();
    // Unknown arguments then end up in remaining() instead of raising an error, which lets the
    // callers choose which one to name.
    allow_extras();
  }
};

// Of the two flags, the one given first on the command line; null when neither is.
const CLI::Option* firstOf(const CLI::App& app, const CLI::Option* a, const CLI::Option* b) {
  // The parse order also holds other options, which are passed over: "--dry-run -V -h" gives the
  // version flag.
  for (const CLI::Option* given : app.parse_order()) {
    if (given == a || given == b) return given;
  }
  return nullptr;
}

// The first argument that gives one of the `flags` a value ("--flag=..."), as it was written:
// CLI11 refuses those, and so do we, as no argument of ours.
std::string_view firstWithValue(int argc, const char* const* argv,
                                std::initializer_list<std::string_view> flags) {
  // Starts after the program's name. The returned view points into argv, so nothing is copied.
  for (int at = 1; at < argc; ++at) {
    const std::string_view argument = argv[at];
    for (const std::string_view flag : flags) {
      // The length test comes first so that the character after the flag exists. "--dry-run=yes"
      // matches, while "--dry-runs=yes" does not, as an "s" stands where the "=" must be.
      if (argument.size() > flag.size() && argument.substr(0, flag.size()) == flag &&
          argument[flag.size()] == '=') {
        return argument;
      }
    }
  }
  // When no flag with a value is found, the first argument is named, or nothing if there are none.
  return argc > 1 ? argv[1] : "";
}

// Flags take no value: "--dry-run=yes" is refused rather than read as true.
CLI::Option* flag(CLI::App& app, const std::string& names, bool* value = nullptr) {
  // Without a variable to fill, the flag is only counted, and the caller asks the returned option
  // or the parse order whether it was given.
  CLI::Option* option = value != nullptr ? app.add_flag(names, *value) : app.add_flag(names);
  return option->disable_flag_override();
}

// Writes `help`, or the version line of `programName`.
void answer(bool withHelp, std::string_view programName, std::string (*help)(), std::ostream& out) {
  // The help comes as a function, so its text is built only when it is asked for.
  if (withHelp) {
    out << help() << std::flush;
  } else {
    out << programName << ' ' << programVersion() << std::endl;
  }
}

}  // namespace

namespace {

// The files a run writes, for the help's Output section.
void writeFileOutputs(std::ostream& out) {
  writeOutput(out, "test_db.txt",
              "in the working directory: a header line, then one row per case in sweep order, "
              "fields separated by ';': " + resultsFieldsHelp());
  // Laid out by hand to match writeOutput: two blanks, the 14 characters of the name and three
  // more blanks make its column of 19. A change of that column has to be made here too.
  out << "  test_db.sqlite   beside it: an SQLite database of every run (when, version,\n"
         "                   seed, configuration) and every case at full precision, with\n"
         "                   the fastest and the median of its ten runs\n";
  std::string fields;
  for (const RoutingColumn& column : routingColumns()) {
    // Columns that are not in the text file are left out. The separator depends on whether
    // anything was written yet, not on the position, so a skipped first column leaves no stray
    // comma.
    if (!column.inText()) continue;
    fields += (fields.empty() ? "" : ", ") + std::string(column.textName);
  }
  writeOutput(out, "routings_db.txt",
              "beside it, with Routings other than none: per case a row of the optimizer "
              "(queueing), then one per routing, fields separated by ';': " + fields +
                  " (Mean_delay and Time in ms); the store keeps them in routing_cases");
}

}  // namespace

std::string helpText() {
  std::ostringstream out;
  out << "Usage: " << usage << "\n\n";
  writeWrapped(out,
               "Runs a batch of routing experiments on random telecom networks. For every "
               "combination of node count, link density, goal count, buffer size and goal size "
               "it draws a network and traffic goals, optimizes how the goals are carried with a "
               "queueing model of every link, times ten runs of the case, and reports it on the "
               "console and as one row of test_db.txt.",
               0);
  out << '\n';
  writeWrapped(out,
               "The settings come from config.txt in the working directory; without it the "
               "default grid runs (a config.txt that is there but cannot be used is refused). "
               "When standard input is a terminal and the program runs in its foreground, it "
               "waits for one key press before the sweep.",
               0);
  out << "\nOptions:\n"
         "  -C DIR         run in DIR, as if started there: config.txt is read and\n"
         "                 test_db.txt written in DIR\n"
         "  --dry-run      check config.txt as a run does and refuse it alike, then print\n"
         "                 the settings, the values of each level, the number of cases and\n"
         "                 an estimate of the time (from a short timing of small cases);\n"
         "                 no file is created or changed, and no key is waited for\n"
         "  -h, --help     show this help and end\n"
         "  -V, --version  show the version and end\n"
         "Any other argument is refused (exit status 2).\n";

  out << '\n';
  writeWrapped(out,
               "Configuration keys in config.txt (the key, then its values; a token that holds "
               "'#' starts a comment to the end of its line; missing keys keep their defaults; "
               "other words are ignored, with a warning for one close to a key):",
               0);
  for (const ConfigKey& key : configKeys()) {
    // Within the loop this name hides the usage line of the program that the top of the function
    // prints.
    std::string usage = "  " + std::string(key.name);
    for (std::string_view field : key.fields) usage += " " + std::string(field);
    constexpr std::size_t defaultColumn = 30;
    // Pads to column 30 but keeps at least one blank: a key with its fields of 34 characters
    // becomes 35 wide, and its default simply starts further right.
    usage.resize(std::max(usage.size() + 1, defaultColumn), ' ');
    out << usage << "default: " << defaultKeyValues(key) << '\n';
    const char* const kind = key.fields.size() == 1 ? ". Value: " : ". Each value: ";
    writeWrapped(out, std::string(key.help) + kind + keyValueKind(key) + ".", 6);
  }

  out << "\nOutput:\n";
  out << "  standard output  the settings, then for every case its line, the transfer\n"
         "                   ratio with the number of ways, and the mean time of one run\n"
         "                   in ms\n";
  writeFileOutputs(out);
  out << "  standard error   warnings and errors, the seed taken from the clock\n"
         "                   (New_rand 1), a last line with the cases done, the time and\n"
         "                   where the rows are; on a terminal also a progress line\n";
  writeExitStatuses(out, exitStatusMeanings);
  return out.str();
}

// The checks run in a fixed order: parse errors, unknown arguments, help or version, and last the
// change of directory. As the answer comes before the directories, "-C nowhere --help" still shows
// the help.
Checked<CommandLine> takeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& errors) {
  CommandLine taken;
  CommandLineApp app("netsweep");
  std::vector<std::string> directories;
  const CLI::Option* help = flag(app, "-h,--help");
  const CLI::Option* version = flag(app, "-V,--version");
  flag(app, "--dry-run", &taken.dryRun);
  // Each -C takes exactly one directory and repeated ones are all kept in order: "-C a -C b" gives
  // both, while in "-C a b" the b is left over and refused as unknown.
  app.add_option("-C", directories)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Each refusal is said on `errors` and handed up with its line.
  const auto refused = [&](std::string line) {
    // Printed before the line is moved into the failure, which would leave nothing to print.
    errors << line << std::endl;
    return refuse(Failure::refused, std::move(line));
  };
  const auto unknown = [&](std::string_view argument) {
    return refused(classicText("netsweep: unknown argument ", quotedToken(argument),
                               " (the settings come from config.txt); usage: ", usage));
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& problem) {
    // The only arguments CLI11 refuses itself: a -C without its directory, or a value given to
    // a flag (--dry-run=yes).
    if (std::string_view(problem.what()).rfind("-C:", 0) == 0) {
      // CLI11 begins its message with the name of the option concerned, which tells this case from
      // a value given to a flag.
      return refused(classicText("netsweep: -C needs a directory; usage: ", usage));
    }
    return unknown(firstWithValue(argc, argv, {"--help", "--version", "--dry-run"}));
  }
  // A refusal wins over an answer: the command line is wrong either way.
  if (!app.remaining().empty()) return unknown(app.remaining().front());
  if (const CLI::Option* first = firstOf(app, help, version)) {
    answer(first == help, "netsweep", helpText, out);
    taken.answered = true;
    return taken;
  }
  // Each change starts from the directory reached so far, so "-C a -C b" ends in a/b. If a later
  // one fails, the process stays in the last directory it reached. A dry run changes directory as
  // well.
  for (const std::string& directory : directories) {
    if (chdir(directory.c_str()) != 0) {
      // Saved at once, since building the message makes further calls that may overwrite errno.
      const int error = errno;
      return refused(classicText("netsweep: cannot change to the directory ",
                                 quotedToken(directory), " given by -C (", std::strerror(error),
                                 "); nothing was run"));
    }
  }
  return taken;
}

std::string mergeHelpText() {
  std::ostringstream out;
  // The seven blanks after each line break are the width of "Usage: ", so the three forms stand
  // under each other.
  out << "Usage: " << mergeUsage << "\n       " << replicationsUsage
      << "\n       netsweep-merge [-h | --help] [-V | --version]\n\n";
  writeWrapped(out,
               "Joins the test_db.txt files of a sweep's shards, each SHARD_DIR holding one "
               "shard's config.txt and test_db.txt, into OUTPUT, the file the whole run would "
               "have written. The shards' configurations must be the same but for Threads, "
               "Resume and Shard, use New_rand 0, and name every shard of one count once. OUTPUT "
               "must not exist yet; it is written through a temporary file beside it, so that it "
               "is either complete or absent. The shards' stores (test_db.sqlite) are joined "
               "into the store beside OUTPUT (its name with .sqlite for its extension).",
               0);
  out << "\n";
  writeWrapped(out,
               "With --replications, joins the stores of complete runs of one configuration "
               "with different seeds (each RUN_DIR holding a run's test_db.sqlite, or a joined "
               "store of its shards) into OUTPUT_STORE, one store of every replication.",
               0);
  writeExitStatuses(out, mergeExitStatusMeanings);
  return out.str();
}

// The result only tells whether the program has been answered. The operands parsed here serve the
// checks and are not handed back.
Checked<bool> takeMergeCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& errors) {
  CommandLineApp app("netsweep-merge");
  const CLI::Option* help = flag(app, "-h,--help");
  const CLI::Option* version = flag(app, "-V,--version");
  const CLI::Option* replicationsFlag = flag(app, replicationsOption);
  std::vector<std::string> operands;
  // Takes every plain argument, the output first and then the folders, while unknown options go to
  // remaining().
  app.add_option("operands", operands);
  const auto said = [&](std::string lines) {
    errors << lines << std::endl;
    return refuse(Failure::refused, std::move(lines));
  };
  const auto unknown = [&](std::string_view argument) {
    return said(classicText("netsweep-merge: unknown option ", quotedToken(argument),
                            "; usage: ", mergeUsage,
                            " (write a path that starts with - as ./-name)"));
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    // Only a value given to a flag (--replications=...) fails the parse.
    return unknown(firstWithValue(argc, argv, {"--help", "--version", replicationsOption}));
  }
  // Help and version come before the check for unknown options here, unlike in netsweep: "--bogus
  // -h" shows the help of netsweep-merge but is refused by netsweep.
  if (const CLI::Option* first = firstOf(app, help, version)) {
    answer(first == help, "netsweep-merge", mergeHelpText, out);
    return true;
  }
  // --replications only as the first argument; an operand that starts with "-" is taken for a
  // mistyped option (CLI11 reads a negative number or a word after "--" as an operand). The
  // first refused argument of the command line is named.
  const bool replications = replicationsFlag->count() > 0;
  const bool replicationsFirst = argc > 1 && std::string_view(argv[1]) == replicationsOption;
  // Kept in a variable of its own because the views gathered next point into its strings, and a
  // temporary would be gone before they are used.
  const std::vector<std::string> unknownOptions = app.remaining();
  std::vector<std::string_view> refused(unknownOptions.begin(), unknownOptions.end());
  for (const std::string& operand : operands) {
    // A lone "-" has length 1 and stays an operand.
    if (operand.size() > 1 && operand.front() == '-') refused.emplace_back(operand);
  }
  // One --replications is allowed when it comes first and none otherwise. "A --replications B"
  // counts 1 against 0 and is refused, as is a second one after a proper first, 2 against 1.
  if (replicationsFlag->count() > (replicationsFirst ? 1u : 0u)) refused.emplace_back(replicationsOption);
  // The list holds unknown options first and operands after them, so the command line itself is
  // searched to find the earliest. For "-5 --bogus" this names -5. The search skips an accepted
  // first --replications, which would otherwise be named when only its repetition is wrong.
  for (int at = replicationsFirst ? 2 : 1; at < argc && !refused.empty(); ++at) {
    if (std::find(refused.begin(), refused.end(), std::string_view(argv[at])) != refused.end()) {
      return unknown(argv[at]);
    }
  }
  // Reached when no argument equals a recorded one letter for letter, so that a refusal is still
  // reported.
  if (!refused.empty()) return unknown(refused.front());
  // Two operands are the least: the output store and one run folder. The flag itself is not
  // counted. Tested before the general case so that the message shows only the usage that was
  // meant.
  if (replications && operands.size() < 2) {
    return said(classicText("usage: ", replicationsUsage, "\n",
                            "Joins the test_db.sqlite stores of complete runs of one "
                            "configuration, each RUN_DIR holding one, into the new store "
                            "OUTPUT_STORE."));
  }
  // Also the outcome of a call without any arguments, so both usages are shown.
  if (operands.size() < 2) {
    return said(classicText("usage: ", mergeUsage, "\n   or: ", replicationsUsage, "\n",
                            "Joins the test_db.txt files of a sweep's shards, each SHARD_DIR "
                            "holding one shard's config.txt and test_db.txt, into OUTPUT, the "
                            "file the whole run would have written. OUTPUT must not exist "
                            "yet."));
  }
  // Nothing was answered or refused, so the caller goes on to the joining.
  return false;
}
