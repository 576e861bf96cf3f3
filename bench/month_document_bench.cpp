// Reading a real month document (Upper Pines, September 2023, about 490 KB) straight into its
// openings, as the month fetch does with every answer, plain and gzip, quiet and busy; and the
// document tree's read and extraction alone. The comparison with simdjson on the same bytes is
// document_read_bench.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench/recorded_month.h"
#include "core/service/gzip.h"
#include "core/service/month_availability.h"
#include "core/service/month_document.h"

namespace {

// Throughput in bytes of the plain document, whatever form the benchmark read it in.
void countBytes(benchmark::State& state, std::size_t plainSize) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(plainSize));
}

// The recorded month has no bookable night; with its "Open" nights made "Available" the
// extraction builds 2,534 openings, the busiest a month can realistically be.
const std::string& busyMonth() {
    static const std::string text = [] {
        std::string t = recordedMonthDocument();
        const std::string from = R"(:"Open")";
        const std::string to = R"(:"Available")";
        for (auto at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) {
            t.replace(at, from.size(), to);
        }
        return t;
    }();
    return text;
}

std::string gzipped(const std::string& plain) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, plain.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void readAndExtract(benchmark::State& state, const std::string& body, std::size_t expected,
                    std::size_t plainSize) {
    if (body.empty()) {
        state.SkipWithError("month document not found");
        return;
    }
    for (auto _ : state) {
        const auto month = tarnbell::MonthAvailability::read(body);
        auto openings =
            month ? month->openings("Upper Pines", "232447") : std::vector<tarnbell::Opening>();
        if (!month || openings.size() != expected) {
            state.SkipWithError("unexpected openings");
            return;
        }
        benchmark::DoNotOptimize(openings);
    }
    countBytes(state, plainSize);
}

void BM_ReadAndExtract_Recorded(benchmark::State& state) {
    readAndExtract(state, recordedMonthDocument(), 0, recordedMonthDocument().size());
}

void BM_ReadAndExtract_RecordedGzip(benchmark::State& state) {
    static const std::string body = gzipped(recordedMonthDocument());
    readAndExtract(state, body, 0, recordedMonthDocument().size());
}

void BM_ReadAndExtract_Busy(benchmark::State& state) {
    readAndExtract(state, busyMonth(), 2534, busyMonth().size());
}

void BM_ReadAndExtract_BusyGzip(benchmark::State& state) {
    static const std::string body = gzipped(busyMonth());
    readAndExtract(state, body, 2534, busyMonth().size());
}

void BM_Gunzip(benchmark::State& state) {
    static const std::string body = gzipped(recordedMonthDocument());
    for (auto _ : state) {
        auto plain = tarnbell::gunzip(body);
        benchmark::DoNotOptimize(plain);
    }
    countBytes(state, recordedMonthDocument().size());
}

void BM_ReadJSONOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto document = tarnbell::readJSON(recordedMonthDocument());
        benchmark::DoNotOptimize(document);
    }
    countBytes(state, recordedMonthDocument().size());
}

// Extraction alone, from a document read once.
void BM_ExtractOnly_Busy(benchmark::State& state) {
    static const auto document = tarnbell::readJSON(busyMonth());
    for (auto _ : state) {
        auto openings = tarnbell::extractOpenings(document, "Upper Pines", "232447", std::nullopt);
        benchmark::DoNotOptimize(openings);
    }
}

void settings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(15)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_ReadAndExtract_Recorded)->Apply(settings);
BENCHMARK(BM_ReadAndExtract_RecordedGzip)->Apply(settings);
BENCHMARK(BM_ReadAndExtract_Busy)->Apply(settings);
BENCHMARK(BM_ReadAndExtract_BusyGzip)->Apply(settings);
BENCHMARK(BM_Gunzip)->Apply(settings);
BENCHMARK(BM_ReadJSONOnly)->Apply(settings);
BENCHMARK(BM_ExtractOnly_Busy)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
