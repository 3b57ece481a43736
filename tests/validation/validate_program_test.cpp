// netsweep-validate run in the folder of a finished run: its files, its refusals, and rows that
// do not depend on how many processes simulate them or how the cases are sharded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "results/folder_lock.h"
#include "results/program_version.h"
#include "tests/support/program_output.h"
#include "tests/support/scratch_directory.h"
#include "tests/support/store_query.h"

namespace {

namespace fs = std::filesystem;

// Five parameters of two values each give 2^5 = 32 cases, at positions 0 to 31, and Goals_size
// already differs between cases 0 and 1. Buffer takes two values like the others, 5 and 50; adding
// 10 each time would give five values and 80 cases. A change here moves the positions, on which
// the checks of case 9, of "32 cases" and of the text of case 1 depend.
const char* const smallGrid =
    "Nodes 6 10 4\nDense 0.5 0.9 0.4\nGoals_num 3 6 3\nBuffer 5 50 10\nGoals_size 5 15 10\n"
    "New_rand 0\n";

// Compared as a whole line, so names, order and separator are all fixed. The printf over the
// store's columns further down follows the same order, so a new column needs a place in both.
const std::string casesHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Packets;"
    "Replications;Loss_precise;Warmed_up;Fresh_lengths;Seed;Case";
// The case position is the last field here as in the case rows, so the end of a line is enough to
// tell which case it belongs to.
const std::string linksHeader =
    "Nodes;Dense;Buffer;Goals;Goals_size;From;To;Capacity;Predicted_utilisation;"
    "Simulated_utilisation;Utilisation_interval;Predicted_loss;Simulated_loss;Loss_interval;"
    "Loss_bound;Predicted_delay;Queue_delay;Simulated_delay;Delay_interval;Warmed_up;Case";

// Exit status of `program arguments` run in `directory`; its errors in `errors`.
int run(const fs::path& directory, const char* program, const std::string& arguments,
        std::string* errors = nullptr) {
  const fs::path errorsFile = directory / "errors.txt";
  // The cd comes first because console.txt is a relative name and the programs work on the current
  // folder; && keeps the program from starting if the cd fails. Each call overwrites console.txt
  // and errors.txt, so they speak only for the latest run in that folder.
  const std::string command = "cd '" + directory.string() + "' && '" + program + "' " +
                              arguments + " </dev/null >console.txt 2>'" + errorsFile.string() +
                              "'";
  const int status = std::system(command.c_str());
  if (errors != nullptr) *errors = readFile(errorsFile);
  // std::system returns a wait status, not an exit code. A shell that did not exit normally gives
  // -1, which matches none of the codes the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sweep is simulated once and its folder shared by the tests, which mostly validate into a
// subfolder of their own. All those validations land in the same test_db.sqlite, so a test finds
// its own by the --output name in the stored arguments, never by a fixed id or a total count. A
// new test therefore needs a subfolder name that no other test uses.
class ValidateProgramTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new ScratchDirectory("validate_program_test");
    run_->write("config.txt", smallGrid);
    // Leaves test_db.txt and test_db.sqlite beside config.txt; the tests below validate these or
    // copy them.
    ASSERT_EQ(run(run_->path(), NETSWEEP_PROGRAM, ""), 0);
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  // Validates the run's folder into a subfolder `name`; returns the exit status.
  static int validate(const std::string& name, const std::string& arguments,
                      std::string* errors = nullptr) {
    // The space after the name is always there, even with no further arguments. The store lookup
    // for "--output one " relies on it to avoid matching a longer name that starts the same way.
    return run(run_->path(), NETSWEEP_VALIDATE_PROGRAM,
               "--packets 4000 --max-packets 40000 --replications 4 --output " + name + " " +
                   arguments,
               errors);
  }
  static std::vector<std::string> lines(const std::string& file) {
    return splitLines(run_->read(file));
  }

  // Static because gtest makes a new fixture object for each test, while the finished run has to
  // outlive them all.
  static ScratchDirectory* run_;
};

ScratchDirectory* ValidateProgramTest::run_ = nullptr;

TEST_F(ValidateProgramTest, VersionAnswersWithoutTheFolder) {
  // Holds neither config.txt nor rows, so exit status 0 shows that the option is answered before
  // any of them is needed.
  const ScratchDirectory empty("validate_program_version");
  EXPECT_EQ(run(empty.path(), NETSWEEP_VALIDATE_PROGRAM, "--version"), 0);
  EXPECT_EQ(empty.read("console.txt"), "netsweep-validate " + std::string(programVersion()) + "\n");
  EXPECT_EQ(run(empty.path(), NETSWEEP_VALIDATE_PROGRAM, "-V"), 0);
}

TEST_F(ValidateProgramTest, WritesOneRowPerCaseAndOnePerLoadedLink) {
  ASSERT_EQ(validate("one", "--case 9 --fresh-lengths"), 0);
  const std::vector<std::string> cases = lines("one/validation_db.txt");
  ASSERT_EQ(cases.size(), 2u);
  EXPECT_EQ(cases[0], casesHeader);
  // Case 9 falls among the cases with 6 nodes, so the row must start with that value.
  EXPECT_EQ(cases[1].substr(0, cases[1].find(';', 0)), "6");
  EXPECT_TRUE(cases[1].ends_with(";1;1;9")) << cases[1];  // fresh lengths, seed, case
  const std::vector<std::string> links = lines("one/validation_links.txt");
  // The header and at least one link; without this the loop below could pass with nothing to
  // check.
  ASSERT_GE(links.size(), 2u);
  EXPECT_EQ(links[0], linksHeader);
  for (std::size_t i = 1; i < links.size(); ++i) {
    EXPECT_TRUE(links[i].ends_with(";9")) << links[i];
  }

  // The run's store holds the same case, tied to the run that wrote its row, and its links.
  const fs::path store = run_->path() / "test_db.sqlite";
  const std::string validation =
      "(SELECT validation_id FROM validations WHERE arguments LIKE '%--output one %')";
  // Rebuilds the text row from the stored columns, so the file and the store must agree in all 20
  // fields. A loss_bound that is NULL in the store stands as 0 in the file, hence the ifnull.
  EXPECT_EQ(selectText(store, "SELECT printf('%d;%g;%d;%d;%g;%g;%g;%g;%g;%g;%g;%g;%g;%d;%d;%d;"
                              "%d;%d;%d;%d', nodes, dense, buffer, goals, goals_size, "
                              "predicted_loss, simulated_loss, loss_interval, "
                              "ifnull(loss_bound, 0), predicted_delay, "
                              "queue_delay, simulated_delay, delay_interval, packets, "
                              "replications, loss_precise, warmed_up, v.fresh_lengths, v.seed, "
                              "position) FROM validation_cases JOIN validations v USING "
                              "(validation_id) WHERE validation_id = " + validation),
            cases[1]);
  // The join finds a row only if both run_id and position match one of the sweep's own cases, so a
  // validation tied to no run would count 0.
  EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM validation_cases JOIN cases USING "
                                 "(run_id, position) WHERE validation_id = " + validation),
            1);
  EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM validation_links WHERE validation_id = " +
                                     validation),
            static_cast<std::int64_t>(links.size() - 1));
  // Its end: a validation that was cut off stays 'running' without one.
  EXPECT_EQ(selectText(store, "SELECT outcome || ' ' || (ended_utc >= started_utc) || ' ' || "
                              "(message IS NULL) FROM validations WHERE validation_id = " +
                                  validation),
            "finished 1 1");
}

// Ctrl-C, kill or a batch system's cancel during the simulations: the rows written stay, and the
// store records the validation as interrupted with its end, where once it looked unended.
TEST_F(ValidateProgramTest, StopSignalRecordsTheValidationAsInterrupted) {
  const fs::path output = run_->path() / "stopped";
  // Made before the fork because the child opens errors.txt in it before the validator itself has
  // started.
  fs::create_directories(output);
  // Started directly and not through run(), since the test needs the process id of the validator
  // itself to signal it, not that of a shell.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(run_->path().c_str()) != 0) _exit(126);
    const int errorsFile =
        open((output / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(nothing, 1);
    dup2(errorsFile, 2);
    execl(NETSWEEP_VALIDATE_PROGRAM, NETSWEEP_VALIDATE_PROGRAM, "--packets", "40000",
          "--replications", "4", "--threads", "1", "--output", "stopped", nullptr);
    // Reached only if execl fails. _exit leaves without running the parent's exit handlers or
    // flushing its copied buffers, and an ordinary exit status then fails the WIFSIGNALED check
    // below.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Two lines are the header and the first finished row, the earliest moment at which there is
  // something to keep. The deadline bounds the wait if no row ever comes; the signal is then sent
  // all the same, so that waitpid can return.
  while (lines("stopped/validation_db.txt").size() < 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  // The validator must end by the signal itself and not with an exit code, so that whoever started
  // it can see that it was stopped.
  ASSERT_TRUE(WIFSIGNALED(status)) << readFile(output / "errors.txt");
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // Counted again after the process has ended, because work under way at the signal may still add
  // rows. The message and the store must both agree with this final number, not with the one seen
  // while waiting.
  const std::size_t rows = lines("stopped/validation_db.txt").size() - 1;
  ASSERT_GE(rows, 1u);
  ASSERT_LT(rows, 8u) << "the validation ended before the signal";
  EXPECT_EQ(readFile(output / "errors.txt"),
            "\nnetsweep-validate: SIGTERM: stopping once the work under way ends; send it again "
            "to stop at once\nnetsweep-validate: stopped by SIGTERM; validation_db.txt and "
            "validation_links.txt keep the " + std::to_string(rows) +
                (rows == 1 ? " case" : " cases") + " validated before\n");
  const fs::path store = run_->path() / "test_db.sqlite";
  // Here --output is the last argument, so the pattern has no space after the name.
  const std::string validation =
      "(SELECT validation_id FROM validations WHERE arguments LIKE '%--output stopped%')";
  EXPECT_EQ(selectText(store, "SELECT outcome || ' ' || message || ' ' || (ended_utc IS NOT "
                              "NULL) FROM validations WHERE validation_id = " + validation),
            "interrupted stopped by SIGTERM 1");
  EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM validation_cases WHERE validation_id = " +
                                     validation),
            static_cast<std::int64_t>(rows));
}

// A store whose validation tables an earlier version made gets the later columns, NULL in its
// earlier rows.
TEST_F(ValidateProgramTest, AddsTheLaterColumnsToTheTablesOfAnEarlierVersion) {
  ScratchDirectory earlier("validate_program_earlier");
  // A copy with its own store, so that dropping columns below leaves the store shared by the other
  // tests whole.
  for (const char* file : {"config.txt", "test_db.txt", "test_db.sqlite"}) {
    fs::copy_file(run_->path() / file, earlier.path() / file);
  }
  const std::string arguments = "--case 9 --packets 4000 --max-packets 40000 --replications 4";
  // The first validation creates the tables with their present columns and fills them; the columns
  // dropped next turn its rows into those of an earlier version.
  ASSERT_EQ(run(earlier.path(), NETSWEEP_VALIDATE_PROGRAM, arguments), 0);
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open((earlier.path() / "test_db.sqlite").c_str(), &database), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(database,
                         "ALTER TABLE validation_cases DROP COLUMN loss_bound; "
                         "ALTER TABLE validation_links DROP COLUMN loss_bound; "
                         "ALTER TABLE validation_links DROP COLUMN warmed_up",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(database);
  sqlite3_close(database);

  std::string errors;
  ASSERT_EQ(run(earlier.path(), NETSWEEP_VALIDATE_PROGRAM, arguments, &errors), 0) << errors;
  const fs::path store = earlier.path() / "test_db.sqlite";
  const std::string last = "(SELECT max(validation_id) FROM validations)";
  EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM validation_cases WHERE validation_id = " +
                                     last),
            1);
  // Links of the validations before have no value there, those of the last one have.
  EXPECT_GT(selectInteger(store, "SELECT count(*) FROM validation_links WHERE warmed_up IS NULL"),
            0);
  // Both sides of the equality are 0 or 1. A link of an earlier validation without a value gives 1
  // = 1, one of the last validation with a value gives 0 = 0, and both count; any other mix drops
  // out. Equal totals thus mean that each link row follows the rule.
  EXPECT_EQ(selectInteger(store, "SELECT count(*) FROM validation_links WHERE (warmed_up IS "
                                 "NULL) = (validation_id < " + last + ")"),
            selectInteger(store, "SELECT count(*) FROM validation_links"));
}

// A second validation into the same folder keeps the first one's files; one into a folder that
// another validation holds stops at once.
TEST_F(ValidateProgramTest, KeepsAnEarlierValidationAndStopsAtABusyOutput) {
  ASSERT_EQ(validate("again", "--case 9"), 0);
  const std::string first = run_->read("again/validation_db.txt");
  std::string errors;
  ASSERT_EQ(validate("again", "--case 10", &errors), 0);
  EXPECT_NE(errors.find("validation_db.txt held 1 row of an earlier run; kept as "
                        "validation_db.previous-"),
            std::string::npos)
      << errors;
  std::vector<fs::path> kept;
  // The rest of the kept file's name is not known here, so it is found by its prefix.
  for (const fs::directory_entry& entry : fs::directory_iterator(run_->path() / "again")) {
    if (entry.path().filename().string().starts_with("validation_db.previous-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept.front()), first);
  EXPECT_TRUE(run_->read("again/validation_db.txt").ends_with(";10\n"));

  // The test process holds the lock itself until the end of the scope, so the validator, being
  // another process, finds the folder taken.
  const Checked<FolderLock> busy =
      FolderLock::take(run_->path() / "again", FolderLock::Mode::exclusive);
  ASSERT_TRUE(busy);
  // Exit status 1 stands for a folder in use; bad arguments or foreign rows give 2 in the last
  // test.
  EXPECT_EQ(validate("again", "--case 11", &errors), 1);
  EXPECT_NE(errors.find(" is in use by process "), std::string::npos) << errors;
  EXPECT_TRUE(run_->read("again/validation_db.txt").ends_with(";10\n"));
}

TEST_F(ValidateProgramTest, StopsAtOnceWhileARunHoldsTheFolder) {
  ScratchDirectory busy("validate_program_busy");
  busy.write("config.txt", smallGrid);
  busy.write("test_db.txt", run_->read("test_db.txt"));
  // The lock is on the run's folder itself here, not on an output subfolder, as the validator also
  // has to respect a sweep that is still adding rows.
  const Checked<FolderLock> running = FolderLock::take(busy.path(), FolderLock::Mode::exclusive);
  ASSERT_TRUE(running);
  std::string errors;
  EXPECT_EQ(run(busy.path(), NETSWEEP_VALIDATE_PROGRAM, "--case 9 --packets 1000", &errors), 1);
  EXPECT_NE(errors.find(" is in use by process "), std::string::npos) << errors;
  EXPECT_NE(errors.find("; nothing was validated"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(busy.path() / "validation_db.txt"));
}

TEST_F(ValidateProgramTest, RowsDoNotDependOnWorkersOrShards) {
  ASSERT_EQ(validate("single", "--sample 6 --threads 1"), 0);
  ASSERT_EQ(validate("parallel", "--sample 6 --threads 3"), 0);
  ASSERT_EQ(validate("shard0", "--sample 6 --shard 0 2"), 0);
  ASSERT_EQ(validate("shard1", "--sample 6 --shard 1 2"), 0);
  const std::vector<std::string> single = lines("single/validation_db.txt");
  // The header and the six sampled cases.
  EXPECT_EQ(single.size(), 7u);
  EXPECT_EQ(lines("parallel/validation_db.txt"), single);
  EXPECT_EQ(run_->read("parallel/validation_links.txt"), run_->read("single/validation_links.txt"));
  const std::vector<std::string> first = lines("shard0/validation_db.txt");
  const std::vector<std::string> second = lines("shard1/validation_db.txt");
  ASSERT_EQ(first.size(), 4u);
  ASSERT_EQ(second.size(), 4u);
  // Shards take turns through the sample: of its cases 0 to 5, shard 0 of 2 has 0, 2 and 4 and
  // shard 1 has 1, 3 and 5. Interleaving them must give the unsharded file exactly, so a row's
  // numbers may not depend on which process or shard simulated it.
  EXPECT_EQ((std::vector<std::string>{single[0], first[1], second[1], first[2], second[2],
                                      first[3], second[3]}),
            single);
}

TEST_F(ValidateProgramTest, RefusesAFolderWhoseRowsBelongElsewhere) {
  ScratchDirectory other("validate_program_other");
  other.write("config.txt", std::string(smallGrid) + "Goals_size 5 15 5\n");
  other.write("test_db.txt", run_->read("test_db.txt"));
  std::string errors;
  EXPECT_EQ(run(other.path(), NETSWEEP_VALIDATE_PROGRAM, "--packets 1000", &errors), 2);
  EXPECT_NE(errors.find("test_db.txt: line 3 is the case \"6;0.5;5;3;15\", but the sweep's "
                        "case 1 is \"6;0.5;5;3;10\": the rows belong to another configuration"),
            std::string::npos)
      << errors;
  EXPECT_FALSE(fs::exists(other.path() / "validation_db.txt"));

  EXPECT_EQ(validate("bad", "--case 99", &errors), 2);
  EXPECT_EQ(errors, "netsweep-validate: --case 99: the sweep has 32 cases, at positions 0 to 31\n");
}

}  // namespace
