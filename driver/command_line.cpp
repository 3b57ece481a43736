#include "driver/command_line.h"

#include <sstream>
#include <vector>

#include "driver/experiment_config.h"
#include "driver/experiment_runner.h"

namespace {

constexpr std::size_t lineWidth = 80;

// Fills lines of at most lineWidth columns with the words of `text`, each line starting with
// `indent` spaces. A word longer than a line gets one of its own.
void writeWrapped(std::ostream& out, std::string_view text, std::size_t indent) {
  std::istringstream words{std::string(text)};
  std::string line;
  for (std::string word; words >> word;) {
    if (!line.empty() && indent + line.size() + 1 + word.size() > lineWidth) {
      out << std::string(indent, ' ') << line << '\n';
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out << std::string(indent, ' ') << line << '\n';
}

struct ExitStatusHelp {
  ExitStatus status;
  const char* meaning;
};

const ExitStatusHelp exitStatuses[] = {
    {exitSuccess, "the sweep finished"},
    {exitIoFailure,
     "test_db.txt could not be created, read or written, or the worker threads could not be "
     "started; the file keeps its complete rows"},
    {exitConfigRefused,
     "config.txt was refused (or test_db.txt cannot be resumed) before anything ran; the "
     "message names the key and why"},
    {exitOutOfMemory, "memory ran out during the sweep; the rows already written are complete"},
};

}  // namespace

std::string_view programVersion() { return NETSWEEP_VERSION; }

std::string helpText() {
  std::ostringstream out;
  out << "Usage: netsweep [--help | --version]\n\n";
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
               "default grid runs. When standard input is a terminal the program waits for one "
               "key press before the sweep. Arguments other than --help and --version are "
               "ignored.",
               0);

  out << '\n';
  writeWrapped(out,
               "Configuration keys in config.txt (the key, then its values; a token that holds "
               "'#' starts a comment to the end of its line; missing keys keep their defaults):",
               0);
  for (const ConfigKey& key : configKeys()) {
    std::string usage = "  " + std::string(key.name);
    for (std::string_view field : key.fields) usage += " " + std::string(field);
    constexpr std::size_t defaultColumn = 30;
    usage.resize(std::max(usage.size() + 1, defaultColumn), ' ');
    out << usage << "default: " << defaultKeyValues(key) << '\n';
    const char* const kind = key.fields.size() == 1 ? ". Value: " : ". Each value: ";
    writeWrapped(out, std::string(key.help) + kind + keyValueKind(key) + ".", 6);
  }

  out << "\nOutput:\n";
  out << "  standard output  the settings, then for every case its line, the transfer\n"
         "                   ratio with the number of ways, and the mean time of one run\n"
         "                   in ms\n";
  out << "  test_db.txt      in the working directory: a header line, then one row per\n"
         "                   case in sweep order, fields separated by ';': Nodes, Dense,\n"
         "                   Buffer, Goals, Goals_size, Goal_func, Transfer_ratio,\n"
         "                   Overall_num_ways, Time (ms)\n";
  out << "  standard error   warnings and errors, the seed taken from the clock\n"
         "                   (New_rand 1); on a terminal also one progress line\n";

  out << "\nExit status:\n";
  for (const ExitStatusHelp& exit : exitStatuses) {
    std::ostringstream start;
    start << "  " << static_cast<int>(exit.status) << "  ";
    std::ostringstream meaning;
    writeWrapped(meaning, exit.meaning, start.str().size());
    out << start.str() << meaning.str().substr(start.str().size());
  }
  return out.str();
}

bool answerCommandLine(int argc, const char* const* argv, std::ostream& out) {
  for (int argument = 1; argument < argc; ++argument) {
    const std::string_view text = argv[argument];
    if (text == "--help") {
      out << helpText() << std::flush;
      return true;
    }
    if (text == "--version") {
      out << "netsweep " << programVersion() << std::endl;
      return true;
    }
  }
  return false;
}
