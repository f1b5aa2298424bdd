// Seed recorder: runs a fuzz target's session against a real server and
// writes what the server sent as an input of that target.
//
//   record_<target> PORT OUTDIR SEED...
//
// Each SEED is RECORD[:SEED[:SPLIT[:NAME]]], numbers in hex: the options byte the
// session runs with against the server, the options and split bytes written
// into the seed (default: the same options, split 0), and the file name
// (default seed-<SEED>[-<SPLIT>]). For targets whose connections begin with
// the harness's own greeting and login answer, the server's first two turns
// of every connection are left out.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

using namespace wirecask::fuzz;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT OUTDIR RECORD[:SEED[:SPLIT[:NAME]]]...\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::string outDir = argv[2];
  g_Recording = true;
  for (int i = 3; i < argc; ++i) {
    std::vector<std::string> parts;
    std::stringstream seedArg(argv[i]);
    for (std::string part; std::getline(seedArg, part, ':');) parts.push_back(part);
    const auto recordOptions = static_cast<uint8_t>(std::strtoul(parts[0].c_str(), nullptr, 16));
    const auto seedOptions =
        parts.size() > 1 ? static_cast<uint8_t>(std::strtoul(parts[1].c_str(), nullptr, 16)) : recordOptions;
    const auto split = parts.size() > 2 ? static_cast<uint8_t>(std::strtoul(parts[2].c_str(), nullptr, 16)) : 0;
    char defaultName[32];
    if (split != 0)
      std::snprintf(defaultName, sizeof defaultName, "seed-%02x-%02x", seedOptions, split);
    else
      std::snprintf(defaultName, sizeof defaultName, "seed-%02x", seedOptions);
    const std::string name = parts.size() > 3 ? parts[3] : std::string(defaultName);

    TFuzzInput run;
    run.Options = recordOptions;
    const Bytes encoded = EncodeInput(run);
    StartRecording(port);
    LLVMFuzzerTestOneInput(encoded.data(), encoded.size());
    const auto connections = StopRecording();

    TFuzzInput seed;
    seed.Options = seedOptions;
    seed.Split = split;
    std::string summary;
    for (const auto& turns : connections) {
      summary += " [";
      for (size_t t = 0; t < turns.size(); ++t) {
        summary += (t ? " " : "") + std::to_string(turns[t].size());
        if (g_UsesPrologue && t < 2) continue;
        seed.Turns.push_back(turns[t]);
      }
      summary += "]";
    }
    const Bytes bytes = EncodeInput(seed);
    std::ofstream out(outDir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", outDir.c_str(), name.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes; turns per connection:%s\n", name.c_str(), bytes.size(), summary.c_str());
  }
  return 0;
}
