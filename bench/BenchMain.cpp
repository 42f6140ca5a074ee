// Runs the benchmarks and, after the usual table, prints the throughput ratios the pipeline is
// judged by. The figures are measurements only: nothing here passes or fails on time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Console reporter that keeps one throughput figure per benchmark name as the runs come in and,
// once all are reported, prints the quotients of chosen pairs. The base class still prints the
// usual table, so both overrides call it first.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // SetBytesProcessed is what creates this counter, so a benchmark that never calls it
            // gets no entry. With three repetitions at 100, 120 and 110, the first run stores 100,
            // the next two are passed over and the median aggregate then overwrites it with 110.
            const auto rate = run.counters.find("bytes_per_second");
            // With repetitions, the median stands for the benchmark; otherwise its one run.
            const bool representative = run.run_type == Run::RT_Iteration ? !rates_.count(run.run_name.str())
                                                                          : run.aggregate_name == "median";
            if (!run.error_occurred && rate != run.counters.end() && representative) {
                rates_[run.run_name.str()] = rate->second.value;
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios (target in brackets):\n");
        for (const char* mode : {"colour8", "colour16", "grey8", "grey16"}) {
            PrintRatio(std::string("BM_Deliver/") + mode, "BM_Memcpy", 0.5);
        }
        for (const char* mode : {"colour8", "colour16", "grey8", "grey16"}) {
            PrintRatio(std::string("BM_Reorder/") + mode, "BM_Memcpy", 0.0);
        }
        PrintRatio("BM_CacheRoundTrip", "BM_FileRoundTrip", 0.7);
    }

  private:
    // A target of 0 means that no goal is printed. With 6 GB/s measured, 10 GB/s as the base and a
    // target of 0.5, the line shows 0.60 (>= 0.5).
    void PrintRatio(const std::string& name, const std::string& base, double target) {
        const auto measured = rates_.find(name);
        const auto reference = rates_.find(base);
        // A command-line filter or a failed benchmark can leave either name without a rate; that
        // pair is then left out, and a zero base never reaches the division.
        if (measured == rates_.end() || reference == rates_.end() || reference->second <= 0) {
            return;
        }
        const double ratio = measured->second / reference->second;
        if (target > 0) {
            std::printf("  %-22s / %-17s %6.2f  (>= %.1f)\n", name.c_str(), base.c_str(), ratio, target);
        } else {
            std::printf("  %-22s / %-17s %6.2f\n", name.c_str(), base.c_str(), ratio);
        }
    }

    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv, so whatever is left besides the program
    // name is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
