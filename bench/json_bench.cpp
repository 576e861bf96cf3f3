// Reading and printing a real month document from the reservation service (about 490 KB).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/recorded_month.h"
#include "core/base/json_reader.h"
#include "core/base/pretty_json.h"

namespace {

// Times parsing and pretty-printing separately over the same recorded text, each iteration
// handling the whole document. Missing or unparsable input is reported as a benchmark error rather
// than timed.
void BM_ReadMonthDocument(benchmark::State& state) {
    const std::string& text = recordedMonthDocument();
    if (text.empty()) {
        state.SkipWithError("month document not found");
        return;
    }
    for (auto _ : state) {
        auto value = tarnbell::JSONReader::parse(text);
        if (!value) {
            // SkipWithError does not leave the loop by itself, so the return must follow it.
            state.SkipWithError("month document did not read");
            return;
        }
        benchmark::DoNotOptimize(value);
    }
    // Every iteration parses the full text, so iterations times its size gives the bytes behind
    // the reported throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadMonthDocument)->Unit(benchmark::kMillisecond);

void BM_PrintMonthDocument(benchmark::State& state) {
    // Parsed once before the loop, so the timing covers only rendering.
    auto value = tarnbell::JSONReader::parse(recordedMonthDocument());
    if (!value) {
        state.SkipWithError("month document did not read");
        return;
    }
    for (auto _ : state) {
        std::string text = tarnbell::PrettyJSON::render(*value);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_PrintMonthDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
