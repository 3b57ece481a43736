/*
 * Pins down how the text of a configuration file becomes an ExperimentConfig, what is said about
 * it on the way, and how settings are printed back. Tables of file contents go through readConfig,
 * and tables of file system objects through readConfigFile, which also decides whether a run is
 * refused. Both compare the result, written out as text, with the defaults plus an expected
 * change, and the warnings word for word. The remaining tests cover number formats under a foreign
 * global locale, the printed settings, the defaults of each key and which keys joined runs may
 * differ in.
 */
#include "sweep/experiment_config.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <functional>
#include <locale>
#include <sstream>
#include <string>

#include "tests/support/named_cases.h"
#include "tests/support/scratch_directory.h"

namespace {

using namedCases::PrintTo;

// Writes one line for each key that configKeys lists, so two configurations can be compared as
// text and a mismatch shows the key at fault. A setting that is not listed there would go
// unnoticed.
std::string describe(const ExperimentConfig& config) {
  std::string text;
  for (const ConfigKey& key : configKeys()) {
    text += std::string(key.name) + " " + formatKeyValues(key, config) + "\n";
  }
  return text;
}

// One file content and everything that reading it must leave behind. The expected change has to
// cover half-read keys too, since the whole configuration is compared and not just the key the row
// is about.
struct ReadCase {
  const char* name;
  std::string file;  // may hold NUL bytes
  std::function<void(ExperimentConfig&)> expectedChange;  // applied to the defaults
  const char* expectedWarning;                            // "" for none
  bool expectedKeysIgnored = false;  // reading stopped before a key, which a run refuses
};

// A number that cannot be read still changes its field, to 0 or, when too large for a whole
// number, to 4294967295. Fields before it keep what was read and those after it keep their
// previous value, so Nodes 10 a 10 ends as 10, 0 and the default step of 10. A file that merely
// ends early leaves the missing fields alone. In the UTF-16 row the literal is split before the 1
// because \01 would be a single octal escape, and the length of 14 keeps the NUL bytes in the
// string.
const ReadCase readCases[] = {
    {"EmptyFile", "", [](ExperimentConfig&) {}, ""},
    {"OnlyComments", "# first\n  # second line\n#", [](ExperimentConfig&) {}, ""},
    {"DenseOnOneLine", "Dense 0.2 0.8 0.2",
     [](ExperimentConfig& c) { c.Dense = {0.2, 0.8, 0.2}; }, ""},
    {"DenseOnFourLines", "Dense\n0.2\n0.8\n0.2\n",
     [](ExperimentConfig& c) { c.Dense = {0.2, 0.8, 0.2}; }, ""},
    {"LastOccurrenceWins", "Capacity 20 200\nNodes 2 3 1\nCapacity 30 300\n",
     [](ExperimentConfig& c) {
       // The second Capacity replaces both values of the first without a warning, and the Nodes
       // between them is not affected.
       c.Capacity = {30, 300};
       c.Nodes = {2, 3, 1};
     },
     ""},
    {"KeysAreCaseSensitive", "nodes 5 6 7\nNODES 5 6 7", [](ExperimentConfig&) {},
     "config.txt: ignored \"nodes\": it is no key, but close to Nodes (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"NODES\": it is no key, but close to Nodes (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: not one of its words is a key (keys are case-sensitive, such as Nodes or "
     "Goals_num; a binary or UTF-16 file has none); every key keeps its default\n"},
    {"Utf16FileHasNoKey", std::string("N\0o\0d\0e\0s\0 \0" "1\0", 14),
     [](ExperimentConfig&) {},
     "config.txt: not one of its words is a key (keys are case-sensitive, such as Nodes or "
     "Goals_num; a binary or UTF-16 file has none); every key keeps its default\n"},
    // Every word close to a key is named, with the key; its values stay ignored.
    {"MisspeltKeysAreNamed",
     "Goal_num 10 10 10\nDesne 0.5 0.5 1\nGoals-size 1 1 1\nthreads 4\nNodes: 2 2 1\n"
     "shard=1 2\nCapacity10 100\nNodes 3 3 1",
     [](ExperimentConfig& c) { c.Nodes = {3, 3, 1}; },
     "config.txt: ignored \"Goal_num\": it is no key, but close to Goals_num (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"Desne\": it is no key, but close to Dense (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"Goals-size\": it is no key, but close to Goals_size (keys must be "
     "spelt exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"threads\": it is no key, but close to Threads (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"Nodes:\": it is no key, but close to Nodes (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"shard=1\": it is no key, but close to Shard (keys must be spelt "
     "exactly, case included); the values after it are ignored too\n"
     "config.txt: ignored \"Capacity10\": it is no key, but close to Capacity (keys must be "
     "spelt exactly, case included); the values after it are ignored too\n"},
    // Two slips in a five-letter key, three in a longer one, a mere part of a key, or a key
    // that goes on as a longer word: ordinary words, not taken for keys.
    {"DistantWordsAreNoKeys", "Notas Goals Buffering Capacities Shrd_ Dense_x 1 2 3 Nodes 3 3 1",
     [](ExperimentConfig& c) { c.Nodes = {3, 3, 1}; }, ""},
    {"ByteOrderMarkIsSkipped", "\xef\xbb\xbfNodes 3 4 1\nDense 0.5 0.5 1",
     [](ExperimentConfig& c) {
       // If the three bytes of the mark were left in place, the first word would not equal Nodes
       // and the key would be passed over, leaving the default range.
       c.Nodes = {3, 4, 1};
       c.Dense = {0.5, 0.5, 1};
     },
     ""},
    // Only a whole mark is one: the other bytes stay the start of the first word.
    {"StartOfAMarkIsAWord", "\xef\xbbNodes 3 4 1", [](ExperimentConfig&) {},
     "config.txt: not one of its words is a key (keys are case-sensitive, such as Nodes or "
     "Goals_num; a binary or UTF-16 file has none); every key keeps its default\n"},
    {"StrayWordBetweenKeys", "Goals_num 1 2 3 word Buffer 4 5 6 7 8",
     [](ExperimentConfig& c) {
       c.Goals_num = {1, 2, 3};
       // Buffer takes three values; the 7 and 8 left over are stray words and are skipped like the
       // one between the keys.
       c.Buffer = {4, 5, 6};
     },
     ""},
    {"CommentAfterCompleteKey", "Cap_increase 2 # Nodes 1 2 3\nNew_rand 0",
     [](ExperimentConfig& c) {
       // The comment lasts to the end of its line, so the Nodes inside it has no effect while
       // New_rand on the next line is read.
       c.Cap_increase = 2;
       c.New_rand = false;
     },
     ""},
    {"HashInsideTokenStartsComment", "x#y Nodes 1 2 3\nNodes# 4 5 6\nNodes 7 8 9",
     [](ExperimentConfig& c) { c.Nodes = {7, 8, 9}; }, ""},
    {"KeyGluedBehindHash", "#Nodes 1 2 3", [](ExperimentConfig&) {}, ""},
    {"ScaleOutKeys", "Threads 8\nResume 1 Shard 2 5",
     [](ExperimentConfig& c) {
       c.Threads = 8;
       c.Resume = true;
       c.Shard = {2, 5};
     },
     ""},
    {"TopologyIsOneTokenAndNoneNamesNoFile",
     "Topology nets/backbone.txt Demands 1 Topology ../zoo.graphml\nTopology none\nTopology ./none",
     [](ExperimentConfig& c) {
       // Only the exact word none stands for no file, so ./none is kept as a path. The three
       // earlier Topology values are overwritten, and the Demands between them is read as usual.
       c.Topology = "./none";
       c.Demands = true;
     },
     ""},
    {"CommentInPlaceOfTopology", "Topology nets/a.txt\nTopology #file\nNodes 1 2 3",
     [](ExperimentConfig&) {},
     "config.txt: reading stopped at \"#file\", which is no valid value for Topology.file (a file "
     "path without blanks, or none); Topology is now none, and the rest of the file, which holds "
     "the key Nodes, would be ignored\n",
     true},
    {"MissingCapacityIsAWord", "Missing_capacity refuse\nMissing_capacity median",
     [](ExperimentConfig& c) { c.Missing_capacity = MissingCapacity::median; }, ""},
    {"MissingCapacityOtherWordStops", "Missing_capacity mean",
     [](ExperimentConfig&) {},
     "config.txt: reading stopped at \"mean\", which is no valid value for "
     "Missing_capacity.value (drawn, median or refuse); Missing_capacity is now drawn and the "
     "rest of the file is ignored\n"},
    {"ExponentNotation", "Goals_size 5e-1 2.5E1 1e0",
     [](ExperimentConfig& c) { c.Goals_size = {0.5, 25, 1}; }, ""},
    {"LetterInPlaceOfValueStopsReading", "Nodes 10 a 10\nGoals 0.5 0.5 0.5",
     [](ExperimentConfig& c) { c.Nodes = {10, 0, 10}; },
     "config.txt: reading stopped at \"a\", which is no valid value for Nodes.end (a whole "
     "number from 0 to 4294967295); Nodes is now (beg: 10, end: 0, step: 10) and the rest of the "
     "file is ignored\n"},
    // A key in the rest that the stop would ignore: named, each once, comments left out; the
    // stop token itself counts, as where a value was forgotten.
    {"StopBeforeKeysNamesThem",
     "Threads four\n# New_rand 1 stays a comment\nNew_rand 0 Seed 7 New_rand 0",
     [](ExperimentConfig& c) { c.Threads = 0; },
     "config.txt: reading stopped at \"four\", which is no valid value for Threads.value (a "
     "whole number from 0 to 4294967295); Threads is now 0, and the rest of the file, which "
     "holds the keys New_rand and Seed, would be ignored\n",
     true},
    {"ForgottenValueStopsAtTheNextKey", "Nodes 10 20\nDense 0.5 0.5 1",
     [](ExperimentConfig& c) { c.Nodes = {10, 20, 0}; },
     "config.txt: reading stopped at \"Dense\", which is no valid value for Nodes.step (a whole "
     "number from 0 to 4294967295); Nodes is now (beg: 10, end: 20, step: 0), and the rest of "
     "the file, which holds the key Dense, would be ignored\n",
     true},
    {"CommentInPlaceOfValue", "Capacity 20 # max\n200",
     [](ExperimentConfig& c) { c.Capacity = {20, 0}; },
     "config.txt: reading stopped at \"#\", which is no valid value for Capacity.max (a number); "
     "Capacity is now (min: 20, max: 0) and the rest of the file is ignored\n"},
    {"NumberEndsAtFirstForeignCharacter", "Buffer 5x 6 7",
     [](ExperimentConfig& c) { c.Buffer = {5, 0, 10}; },
     "config.txt: Buffer.beg is 5, read from \"5x\": the characters \"x\" cannot continue it and "
     "are read as Buffer.end\n"
     "config.txt: reading stopped at \"x\", which is no valid value for Buffer.end (a whole "
     "number from 0 to 4294967295); Buffer is now (beg: 5, end: 0, step: 10) and the rest of the "
     "file is ignored\n"},
    // Reading goes on behind the number as the format says, but the cut is said.
    {"CharactersGluedOnAreSaid",
     "Cap_increase 4,5\nGoals_size 2.5 25 2,5\nNodes 10 30 2O\nBuffer 10 100 1e1\nSeed 4.5\n"
     "New_rand 0;\nShard 0x10 1",
     [](ExperimentConfig& c) {
       // For each of the first six keys the number is cut at its last value, so the rest becomes a
       // stray word and reading goes on with the next key.
       c.Cap_increase = 4;
       c.Goals_size = {2.5, 25, 2};
       c.Nodes = {10, 30, 2};
       // A whole number knows no exponent, so 1e1 gives 1 and not 10; Goals_size, a fractional
       // key, does accept such notation.
       c.Buffer = {10, 100, 1};
       c.Seed = 4;
       c.New_rand = false;
       // Here the cut falls on the first of two values: 0x10 gives an index of 0, and x10 is then
       // tried as the count, fails and sets it to 0. That stops the reading, so this key has to
       // stand last in the row.
       c.Shard = {0, 0};
     },
     "config.txt: Cap_increase.value is 4, read from \"4,5\": the characters \",5\" cannot "
     "continue it and are read as the next word\n"
     "config.txt: Goals_size.step is 2, read from \"2,5\": the characters \",5\" cannot continue "
     "it and are read as the next word\n"
     "config.txt: Nodes.step is 2, read from \"2O\": the characters \"O\" cannot continue it and "
     "are read as the next word\n"
     "config.txt: Buffer.step is 1, read from \"1e1\": the characters \"e1\" cannot continue it "
     "and are read as the next word\n"
     "config.txt: Seed.value is 4, read from \"4.5\": the characters \".5\" cannot continue it "
     "and are read as the next word\n"
     "config.txt: New_rand.value is 0, read from \"0;\": the characters \";\" cannot continue "
     "it and are read as the next word\n"
     "config.txt: Shard.index is 0, read from \"0x10\": the characters \"x10\" cannot continue "
     "it and are read as Shard.count\n"
     "config.txt: reading stopped at \"x10\", which is no valid value for Shard.count (a whole "
     "number from 0 to 4294967295); Shard is now (index: 0, count: 0) and the rest of the file is "
     "ignored\n"},
    // A comment right behind the last value is a comment; glued characters that make the next
    // value are read as it.
    {"CommentOrNextValueGluedOn", "Nodes 10 50 20#two\nCapacity 10.5.5 100",
     [](ExperimentConfig& c) {
       c.Nodes = {10, 50, 20};
       // 10.5.5 supplies both values, 10.5 and .5, so the 100 behind it is a word too many and is
       // skipped.
       c.Capacity = {10.5, 0.5};
     },
     "config.txt: Capacity.min is 10.5, read from \"10.5.5\": the characters \".5\" cannot "
     "continue it and are read as Capacity.max\n"},
    {"MinusSignOnWholeNumbersWrapsAround", "Nodes -5 10 1\nDense -0.5 1 0.5\nBuffer 10 -0 10\n"
     "Goals_num 1 5 -4294967295",
     [](ExperimentConfig& c) {
       // -5 wraps around modulo 2^32: 4294967296 - 5 = 4294967291. The warning shows both numbers.
       c.Nodes = {4294967291u, 10, 1};
       // Density is a fractional key, so its minus sign is taken as written and brings no warning.
       c.Dense = {-0.5, 1, 0.5};
       // -0 is 0 with or without wrapping, so nothing was altered and no warning is expected.
       c.Buffer = {10, 0, 10};
       // 4294967296 - 4294967295 = 1, so even a large negative step can end up as a
       // harmless-looking value, which is why it is reported.
       c.Goals_num = {1, 5, 1};
     },
     "config.txt: Nodes.beg is -5, but a whole number cannot be negative: it reads as "
     "4294967291\n"
     "config.txt: Goals_num.step is -4294967295, but a whole number cannot be negative: it reads "
     "as 1\n"},
    // Shown so that neither a binary file nor a huge token can garble or flood the terminal.
    {"BinaryValueShownEscaped", "Dense 0.5 \x1b[2J\xff 1",
     [](ExperimentConfig& c) { c.Dense = {0.5, 0, 0.1}; },
     "config.txt: reading stopped at \"\\x1b[2J\\xff\", which is no valid value for Dense.end (a "
     "number); Dense is now (beg: 0.5, end: 0, step: 0.1) and the rest of the file is ignored\n"},
    {"LongTokenShownShortened", "Cap_increase " + std::string(50, 'a'),
     [](ExperimentConfig& c) { c.Cap_increase = 0; },
     "config.txt: reading stopped at \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" (50 bytes), which is no valid value for "
     "Cap_increase.value (a number); Cap_increase is now 0 and the rest of the file is ignored\n"},
    // The list is one word, kept as written for the check to refuse; glued characters are
    // part of it.
    {"RoutingsAsOneWord", "Routings hops,ecmp;\nNodes 5 6 1",
     [](ExperimentConfig& c) {
       // The semicolon stays in the text and draws no warning, unlike characters glued to a
       // number. The Nodes after it must still be read.
       c.Routings.text = "hops,ecmp;";
       c.Nodes = {5, 6, 1};
     },
     ""},
    {"RoutingsCommentIsNoValue", "Routings #hops\nNodes 5 6 1",
     [](ExperimentConfig&) {},
     "config.txt: reading stopped at \"#hops\", which is no valid value for Routings.names "
     "(none, or routing names separated by commas); Routings is now none, and the rest of the "
     "file, which holds the key Nodes, would be ignored\n",
     true},
    // A word value read earlier is shown like a token too when a later warning gives the key.
    {"LongWordValueShownShortened", "Routings " + std::string(700, 'h') + "\nRoutings",
     [](ExperimentConfig& c) { c.Routings.text = std::string(700, 'h'); },
     "config.txt: the file ends before Routings.names; the missing values keep their previous "
     "ones, Routings is \"hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh...\" (700 bytes)\n"},
    {"BinaryWordValueShownEscaped", "Routings hops\x1b[2J\nRoutings",
     [](ExperimentConfig& c) { c.Routings.text = "hops\x1b[2J"; },
     "config.txt: the file ends before Routings.names; the missing values keep their previous "
     "ones, Routings is \"hops\\x1b[2J\"\n"},
    {"NewRandZeroIsFixedSeed", "New_rand 0", [](ExperimentConfig& c) { c.New_rand = false; }, ""},
    {"NewRandTwoStoresTrueAndStops", "New_rand 0\nNew_rand 2\nnodes 1 2 3",
     [](ExperimentConfig& c) { c.New_rand = true; },
     "config.txt: reading stopped at \"2\", which is no valid value for New_rand.value (0 or 1); "
     "New_rand is now 1 and the rest of the file is ignored\n"},
    {"NewRandWordIsNoValue", "New_rand true", [](ExperimentConfig& c) { c.New_rand = false; },
     "config.txt: reading stopped at \"true\", which is no valid value for New_rand.value (0 or "
     "1); New_rand is now 0 and the rest of the file is ignored\n"},
    {"OverflowStoresLargestValue", "Goals_num 1 99999999999 1",
     [](ExperimentConfig& c) { c.Goals_num = {1, 4294967295u, 10}; },
     "config.txt: reading stopped at \"99999999999\", which is no valid value for Goals_num.end "
     "(a whole number from 0 to 4294967295); Goals_num is now (beg: 1, end: 4294967295, step: 10) "
     "and the rest of the file is ignored\n"},
    {"KeyAsLastToken", "Dense 0.5 0.6 0.1\nNodes", [](ExperimentConfig& c) { c.Dense = {0.5, 0.6, 0.1}; },
     "config.txt: the file ends before Nodes.beg; the missing values keep their previous ones, "
     "Nodes is (beg: 10, end: 100, step: 10)\n"},
    {"ValuesCutOffByEndOfFile", "Nodes 5 6 \n",
     [](ExperimentConfig& c) { c.Nodes = {5, 6, 10}; },
     "config.txt: the file ends before Nodes.step; the missing values keep their previous ones, "
     "Nodes is (beg: 5, end: 6, step: 10)\n"},
};

class ReadConfigTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadConfigTest, StoresWhatTheFormatDefines) {
  const ReadCase& readCase = GetParam();
  std::istringstream file(readCase.file);
  std::ostringstream warnings;
  // Starts at the opposite of the expected value, so the test fails if readConfig does not write
  // the flag at all.
  bool keysIgnored = !readCase.expectedKeysIgnored;
  const ExperimentConfig config = readConfig(file, warnings, "config.txt", &keysIgnored);

  ExperimentConfig expected;
  readCase.expectedChange(expected);
  // Compares all keys, so a value that reading changed by mistake shows up even when the row is
  // about another key.
  EXPECT_EQ(describe(config), describe(expected));
  EXPECT_EQ(warnings.str(), readCase.expectedWarning);
  EXPECT_EQ(keysIgnored, readCase.expectedKeysIgnored);
}

INSTANTIATE_TEST_SUITE_P(FileExamples, ReadConfigTest, testing::ValuesIn(readCases),
                         namedCases::caseName);

namespace fs = std::filesystem;

struct FileCase {
  const char* name;
  std::function<void(const fs::path& file)> make;  // creates what stands at the file's path
  const char* expectedWarning;  // after the path, "@" standing for it again; "" for none
  std::function<void(ExperimentConfig&)> expectedChange;
  // Rows that leave this out expect the file, or its absence, to be accepted.
  bool expectedRefused = false;
};

// Exactly `size` bytes that set Nodes, padded with blanks.
std::string paddedNodesEntry(std::size_t size) {
  std::string content = "Nodes 2 3 1\n";
  // Cuts the text instead of padding it if size is below its 12 bytes; the callers ask for about a
  // mebibyte.
  content.resize(size, ' ');
  return content;
}

// Only an absent path means the defaults; the rows demand a refusal for other things that stand
// there without being a readable regular file. A dangling link is one of them, although opening it
// reports a missing file just as an absent path does. The two size rows lie one byte apart, at
// 1048576 bytes and just above. The ASSERT in the pipe row returns from its lambda only, not from
// the test.
const FileCase fileCases[] = {
    {"Missing", [](const fs::path&) {}, "", [](ExperimentConfig&) {}},
    {"RegularFileBehindALink",
     [](const fs::path& file) {
       writeFile(file.string() + ".real", "Nodes 2 3 1\n");
       // The link is given the full path of its target, so it resolves without regard to the
       // working directory. The kind of the target decides, not the link.
       fs::create_symlink(file.string() + ".real", file);
     },
     "", [](ExperimentConfig& c) { c.Nodes = {2, 3, 1}; }},
    // Present but unusable: refused, since the default grid would run a sweep the file does not
    // describe.
    {"Directory", [](const fs::path& file) { fs::create_directory(file); },
     ": is a directory, not a configuration file; only a missing @ means the default grid\n",
     [](ExperimentConfig&) {}, true},
    // Opening it would wait for a writer for ever.
    {"NamedPipe", [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
     ": is a named pipe, not a configuration file; only a missing @ means the default grid\n",
     [](ExperimentConfig&) {}, true},
    // Reading it would never end, and the one token it makes would fill the memory.
    {"EndlessDevice", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
     ": is a character device, not a configuration file; only a missing @ means the default "
     "grid\n",
     [](ExperimentConfig&) {}, true},
    {"DanglingLink", [](const fs::path& file) { fs::create_symlink("old/config.txt", file); },
     ": is a symbolic link to \"old/config.txt\", which does not exist; only a missing @ means "
     "the default grid\n",
     [](ExperimentConfig&) {}, true},
    {"LinkLoop", [](const fs::path& file) { fs::create_symlink(file, file); },
     ": cannot be opened (Too many levels of symbolic links); only a missing @ means the default "
     "grid\n",
     [](ExperimentConfig&) {}, true},
    // A regular file to the file system, whose reading from the start fails.
    {"ReadingFails", [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); },
     ": cannot be read (Input/output error); only a missing @ means the default grid\n",
     [](ExperimentConfig&) {}, true},
    {"AtTheSizeLimit",
     [](const fs::path& file) { writeFile(file, paddedNodesEntry(largestConfigBytes)); }, "",
     [](ExperimentConfig& c) { c.Nodes = {2, 3, 1}; }},
    // The run it describes is not known, so none may run.
    {"StopBeforeAKey", [](const fs::path& file) { writeFile(file, "Threads four\nNew_rand 0\n"); },
     ": reading stopped at \"four\", which is no valid value for Threads.value (a whole number "
     "from 0 to 4294967295); Threads is now 0, and the rest of the file, which holds the key "
     "New_rand, would be ignored\n",
     [](ExperimentConfig&) {}, true},
    {"AboveTheSizeLimit",
     [](const fs::path& file) { writeFile(file, paddedNodesEntry(largestConfigBytes + 1)); },
     ": is larger than 1048576 bytes, too large for a configuration file; it is not read\n",
     [](ExperimentConfig&) {}, true},
};

class ReadConfigFileTest : public testing::TestWithParam<FileCase> {
 protected:
  // GoogleTest builds a new fixture object for each row, so this member is created anew before a
  // row puts anything at the path.
  ScratchDirectory scratch_{"netsweep_config_file"};
};

TEST_P(ReadConfigFileTest, ReadsOnlyARegularFileOfConfigurationSize) {
  const fs::path file = scratch_.path() / "config.txt";
  GetParam().make(file);
  std::ostringstream warnings;
  const Checked<ConfigFileReading> reading = readConfigFile(file.string(), warnings);
  // A refused file leaves nothing but the defaults to run.
  const ExperimentConfig config = reading ? reading->config : ExperimentConfig{};
  // Checked apart from the configuration, because a refused file and a missing one both leave the
  // defaults.
  EXPECT_EQ(!reading, GetParam().expectedRefused);

  ExperimentConfig expected;
  GetParam().expectedChange(expected);
  EXPECT_EQ(describe(config), describe(expected));
  std::string expectedWarning = GetParam().expectedWarning;
  // Replaces only the first @, so a row can name the path once more in its text but not twice.
  if (const std::size_t at = expectedWarning.find('@'); at != std::string::npos) {
    expectedWarning.replace(at, 1, file.string());
  }
  // The path itself comes first in any warning. An empty expectation demands complete silence
  // instead of a lone path.
  EXPECT_EQ(warnings.str(), expectedWarning.empty() ? "" : file.string() + expectedWarning);
}

INSTANTIATE_TEST_SUITE_P(Files, ReadConfigFileTest, testing::ValuesIn(fileCases),
                         namedCases::caseName);

// A locale whose decimal point is a comma, as the Russian one has.
struct CommaDecimalPoint : std::numpunct<char> {
  // Overrides the decimal point alone; digit grouping stays as in the base class, which uses none.
  char do_decimal_point() const override { return ','; }
};

class CommaGlobalLocale : public testing::Test {
 protected:
  void SetUp() override {
    // std::locale::global returns the locale it replaces, kept here for TearDown. The new locale
    // takes ownership of the facet, so the plain new needs no delete. A stream adopts the global
    // locale when it is constructed, so streams made in the test body start out with the comma,
    // and the code under test has to see to its own number format.
    previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
  }
  // The global locale belongs to the whole process, so without this step later tests would run
  // with the comma as well.
  void TearDown() override { std::locale::global(previous_); }

 private:
  std::locale previous_;
};

TEST_F(CommaGlobalLocale, NumbersKeepTheDecimalPoint) {
  // An extraction that used the stream's own locale would stop at the point and read 0.25 as 0,
  // leaving .25 behind for the next value.
  std::istringstream file("Dense 0.25 0.75 0.25\nCapacity 12.5 99.5");
  std::ostringstream warnings;
  const ExperimentConfig config = readConfig(file, warnings);
  EXPECT_EQ(config.Dense, (SweepRange<double>{0.25, 0.75, 0.25}));
  EXPECT_EQ(config.Capacity, (CapacityRange{12.5, 99.5}));
  EXPECT_EQ(warnings.str(), "");

  std::ostringstream console;
  // Printing has the same trap as reading: left to its locale, this stream would write 0,25.
  printSettings(console, config);
  EXPECT_NE(console.str().find("Dense: (beg: 0.25, end: 0.75, step: 0.25)\n"), std::string::npos)
      << console.str();
  // The same must hold where no stream is passed in. The result of findConfigKey is dereferenced
  // unchecked, so Dense has to remain a key.
  EXPECT_EQ(defaultKeyValues(*findConfigKey("Dense")), "0.1 1 0.1");
}

// Only settings that shape the grid and the capacities are printed; keys such as Seed, Threads or
// Shard do not appear among the seven lines.
TEST(PrintSettings, DefaultsInTheirSevenLines) {
  std::ostringstream console;
  printSettings(console, ExperimentConfig{});
  EXPECT_EQ(console.str(),
            "Capacity: (min: 10, max: 100)\n"
            "Capacity increase: 4\n"
            "Nodes: (beg: 10, end: 100, step: 10)\n"
            "Dense: (beg: 0.1, end: 1, step: 0.1)\n"
            "Buffer: (beg: 10, end: 1000, step: 10)\n"
            "Goals_num: (beg: 10, end: 100, step: 10)\n"
            "Goals_size: (beg: 5, end: 50, step: 5)\n");
}

TEST(PrintSettings, ValuesInDefaultStreamFormat) {
  ExperimentConfig config;
  config.Capacity = {0.000012345678, 1e40};
  // Seven digits before the point are more than the six significant digits a stream shows by
  // default, so the value is rounded and written with an exponent.
  config.Cap_increase = 1234567.0;
  // 0.1 + 0.2 is 0.30000000000000004, which six digits shorten to 0.3; a higher precision would
  // bring the rounding to light.
  config.Dense = {1.0 / 3.0, 2.5, 0.1 + 0.2};
  std::ostringstream console;
  printSettings(console, config);
  const std::string text = console.str();
  // Searching up to the line break means that further digits or text behind the value make the
  // match fail.
  EXPECT_NE(text.find("Capacity: (min: 1.23457e-05, max: 1e+40)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Capacity increase: 1.23457e+06\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Dense: (beg: 0.333333, end: 2.5, step: 0.3)\n"), std::string::npos) << text;
}

// Writes each key as a file would hold it, so the test fixes the order of the keys as well as the
// form of their defaults: flags as 0 or 1, choices as words. Adding, removing or moving a key
// makes it fail.
TEST(ConfigKeys, DefaultsAsWrittenInTheFile) {
  std::string file;
  for (const ConfigKey& key : configKeys()) {
    file += std::string(key.name) + " " + defaultKeyValues(key) + "\n";
  }
  EXPECT_EQ(file,
            "Capacity 10 100\nCap_increase 4\nNodes 10 100 10\nDense 0.1 1 0.1\n"
            "Buffer 10 1000 10\nGoals_num 10 100 10\nGoals_size 5 50 5\nNew_rand 1\n"
            "Seed 42\nTopology none\nDemands 0\nMissing_capacity drawn\nRoutings none\n"
            "Threads 1\nResume 0\nShard 0 1\n");
}

}  // namespace

namespace {

// What a resume, the shards of a sweep and replications may differ in: how a run was run, and
// for replications what chose their seed; nothing of the sweep itself, nor a key of another
// version.
TEST(KeyAgreement, RunsMayDifferOnlyInHowTheyRanAndReplicationsInTheirSeed) {
  const std::vector<std::string> perRun = {"Threads", "Resume", "Shard"};
  const std::vector<std::string> seedChoice = {"Seed", "New_rand"};
  // Runs over each listed key and not just the names above, so a new key counts as part of the
  // sweep, where joined runs must agree, until it is added to one of the two lists.
  for (const ConfigKey& key : configKeys()) {
    const std::string name(key.name);
    SCOPED_TRACE(name);
    const bool howItRan = std::find(perRun.begin(), perRun.end(), name) != perRun.end();
    const bool seed = std::find(seedChoice.begin(), seedChoice.end(), name) != seedChoice.end();
    // Parts of one sweep must agree on Seed and New_rand too, since they have to draw the same
    // instances.
    EXPECT_EQ(mayDiffer(name, JoinedRuns::ofOneSweep), howItRan);
    // Replications may differ in everything that parts of one sweep may, and in the two seed keys
    // besides.
    EXPECT_EQ(mayDiffer(name, JoinedRuns::replications), howItRan || seed);
  }
  // A name that is no key must agree even under replications, the looser of the two rules.
  EXPECT_FALSE(mayDiffer("Old_key", JoinedRuns::replications));
}

}  // namespace
