// Prints, after the usual console table, each measured case beside its
// floor (the reference measured in the same run) as a ratio, with the goal
// and whether it is met. Header-only: each benchmark program includes it and
// calls benchratio::Main instead of BENCHMARK_MAIN.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

// A case and what it is held to. An empty floor means only the absolute
// limit applies; a limit of 0 means none of that kind.
struct Goal {
  std::string name;   // benchmark name as printed
  std::string floor;  // benchmark name of the floor ("a+b": the sum of two), or empty
  double maxRatio;    // case / floor, 0 for none
  double maxNs;       // CPU ns per iteration, 0 for none
};

class Reporter : public benchmark::ConsoleReporter {
 public:
  explicit Reporter(std::vector<Goal> goals) : goals_(std::move(goals)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      ns_[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* o = stdout;
    std::fprintf(o, "\n%-52s %10s %10s %7s  %-18s %-6s  %s\n", "case", "ns", "floor ns", "ratio", "goal", "result",
                 "floor");
    for (const Goal& g : goals_) {
      const auto c = ns_.find(g.name);
      if (c == ns_.end()) continue;  // filtered out or failed
      double floorNs = 0, ratio = 0;
      bool met = true;
      std::string goal;
      if (!g.floor.empty()) {
        floorNs = FloorNs(g.floor);
        if (floorNs <= 0) continue;
        ratio = c->second / floorNs;
        if (g.maxRatio > 0) {
          goal += "<=" + Fmt(g.maxRatio, 2) + "x";
          met = met && ratio <= g.maxRatio;
        }
      }
      if (g.maxNs > 0) {
        if (!goal.empty()) goal += " ";
        goal += "<=" + Fmt(g.maxNs / 1000, 1) + "us";
        met = met && c->second <= g.maxNs;
      }
      if (goal.empty()) goal = "(shown)";
      std::fprintf(o, "%-52s %10.0f %10s %7s  %-18s %-6s  %s\n", g.name.c_str(), c->second,
                   g.floor.empty() ? "-" : Fmt(floorNs, 0).c_str(), g.floor.empty() ? "-" : Fmt(ratio, 2).c_str(),
                   goal.c_str(), goal == "(shown)" ? "" : (met ? "met" : "MISSED"),
                   g.floor.empty() ? "-" : g.floor.c_str());
    }
    std::fflush(o);
  }

 private:
  // The floor's time: one benchmark, or the sum of several joined by '+';
  // 0 when one of them did not run.
  double FloorNs(const std::string& floor) const {
    double sum = 0;
    for (size_t at = 0; at <= floor.size();) {
      size_t end = floor.find('+', at);
      if (end == std::string::npos) end = floor.size();
      const auto f = ns_.find(floor.substr(at, end - at));
      if (f == ns_.end()) return 0;
      sum += f->second;
      at = end + 1;
    }
    return sum;
  }

  static std::string Fmt(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
  }

  std::vector<Goal> goals_;
  std::map<std::string, double> ns_;
};

inline int Main(int argc, char** argv, std::vector<Goal> goals) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter(std::move(goals));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchratio
