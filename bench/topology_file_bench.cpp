// Reading network files of thousands of nodes, in both formats: a generated mesh of 5000 nodes,
// each linked to its next four (20000 undirected links, 40000 directed), with capacities, read
// from disk as the sweep reads it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "instance/network_file.h"
#include "instance/topology_file.h"

namespace {

// Each node links forward only, so an unordered pair of nodes is written once as long as kNodes is
// more than twice kNeighbours. With 8 nodes, step 4 would write 0-4 and again 4-0.
constexpr int kNodes = 5000;
constexpr int kNeighbours = 4;

std::string nativeFile() {
  std::string text = "?SNDlib native format; type: network; version: 1.0\nNODES (\n";
  for (int k = 0; k < kNodes; ++k) text += "  N" + std::to_string(k) + " ( 10.5 52.25 )\n";
  text += ")\nLINKS (\n";
  for (int k = 0; k < kNodes; ++k) {
    for (int step = 1; step <= kNeighbours; ++step) {
      // The target wraps around the ring: N4999 with step 1 links to N0. The first figure after
      // the end points runs from 155.00 to 620.00 with the step.
      text += "  L" + std::to_string(k) + "_" + std::to_string(step) + " ( N" + std::to_string(k) +
              " N" + std::to_string((k + step) % kNodes) + " ) " + std::to_string(step * 155) +
              ".00 0.00 0.00 0.00 ( 2488.00 1.00 9952.00 3.00 )\n";
    }
  }
  text += ")\nDEMANDS (\n";
  for (int k = 0; k < kNodes; ++k) {
    // No demand leads back to its own node: that needs 6k + 3 to be a multiple of 5000, and an odd
    // number never is. Node 0 gets the target N3.
    text += "  D" + std::to_string(k) + " ( N" + std::to_string(k) + " N" +
            std::to_string((k * 7 + 3) % kNodes) + " ) 1 12.5 UNLIMITED\n";
  }
  return text + ")\n";
}

std::string graphmlFile() {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
      "  <key attr.name=\"label\" attr.type=\"string\" for=\"node\" id=\"d1\" />\n"
      "  <key attr.name=\"LinkSpeed\" attr.type=\"string\" for=\"edge\" id=\"d2\" />\n"
      "  <key attr.name=\"LinkSpeedUnits\" attr.type=\"string\" for=\"edge\" id=\"d3\" />\n"
      "  <key attr.name=\"LinkSpeedRaw\" attr.type=\"double\" for=\"edge\" id=\"d4\" />\n"
      "  <graph edgedefault=\"undirected\">\n";
  for (int k = 0; k < kNodes; ++k) {
    text += "    <node id=\"" + std::to_string(k) + "\">\n      <data key=\"d1\">City " +
            std::to_string(k) + "</data>\n    </node>\n";
  }
  for (int k = 0; k < kNodes; ++k) {
    for (int step = 1; step <= kNeighbours; ++step) {
      // The three data values agree with each other: step 3 gives "3", "G" and "3000000000.0". The
      // zeros are appended as text because 4000000000 does not fit a 32-bit int.
      text += "    <edge source=\"" + std::to_string(k) + "\" target=\"" +
              std::to_string((k + step) % kNodes) + "\">\n      <data key=\"d2\">" +
              std::to_string(step) + "</data>\n      <data key=\"d3\">G</data>\n" +
              "      <data key=\"d4\">" + std::to_string(step) + "000000000.0</data>\n    </edge>\n";
    }
  }
  return text + "  </graph>\n</graphml>\n";
}

// Writes the text to the temporary directory once, then times only the reading. The two callers
// pass different names, so neither reads the other's file.
void readFile(benchmark::State& state, const std::string& text, const char* name) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  {
    // The inner block closes the stream before the first read. Without it the end of the text
    // could still sit in the stream's buffer. Binary mode keeps the line ends as they were built.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  for (auto _ : state) {
    TopologyReading reading = readTopologyFile(path.string(), name);
    // Expects 2 * 5000 * 4 = 40000 directed links, two for every undirected one written, so a
    // reader that silently drops links fails instead of looking fast.
    if (!reading.ok() || reading.topology.links.size() != 2u * kNodes * kNeighbours) {
      // SkipWithError only marks the run as failed and does not leave the loop, hence the break.
      // The file is still removed after it.
      state.SkipWithError(reading.ok() ? "wrong link count" : reading.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(reading);
  }
  // Size of the file in units of 10^6 bytes, not a rate.
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
  std::filesystem::remove(path);
}

void BM_NativeFile5000Nodes(benchmark::State& state) {
  readFile(state, nativeFile(), "netsweep_bench_native.txt");
}
void BM_GraphmlFile5000Nodes(benchmark::State& state) {
  readFile(state, graphmlFile(), "netsweep_bench_zoo.graphml");
}

BENCHMARK(BM_NativeFile5000Nodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphmlFile5000Nodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
