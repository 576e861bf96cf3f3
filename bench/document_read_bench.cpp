// The two large documents the application reads, side by side in one run and on the same
// bytes: the recorded month document (about 490 KB, read at every look) and the shipped
// campground catalog (about 1 MB, read once per launch). For each: our reader alone, our reader
// with what the caller takes out (the month's openings, read straight from the bytes and through
// the tree; the catalog's entries and indexes), and simdjson's parse as the yardstick. The reading
// benchmarks also report the heap the tree holds and the peak heap while it is read, against the
// file's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "bench/recorded_month.h"
#include "core/base/asset_locator.h"
#include "core/base/json_reader.h"
#include "core/model/campground_catalog.h"
#include "core/service/month_availability.h"
#include "core/service/month_document.h"

#include <simdjson.h>

// Every allocation of the program is counted, so that a benchmark can tell what one read
// holds and what it needed at its peak.
namespace {
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};

void* counted(void* p) {
    if (p == nullptr)
        throw std::bad_alloc();
    const std::size_t now = heapNow += malloc_usable_size(p);
    std::size_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void uncounted(void* p) {
    if (p != nullptr)
        heapNow -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}

namespace {

const std::string& catalogText() {
    static const std::string text = tarnbell::AssetLocator::text("campgrounds.json").value_or("");
    return text;
}

void countBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// The heap one read of `text` keeps in its tree and needs at its peak, as counters in bytes
// and as multiples of the file's size.
void reportTreeHeap(benchmark::State& state, const std::string& text) {
    const std::size_t before = heapNow.load();
    heapPeak = before;
    std::optional<tarnbell::JSONValue> tree = tarnbell::JSONReader::parse(text);
    const std::size_t held = heapNow.load() - before;
    const std::size_t peak = heapPeak.load() - before;
    benchmark::DoNotOptimize(tree);
    const auto size = static_cast<double>(text.size());
    state.counters["tree_bytes"] = static_cast<double>(held);
    state.counters["tree_x_file"] = static_cast<double>(held) / size;
    state.counters["peak_x_file"] = static_cast<double>(peak) / size;
}

void ourRead(benchmark::State& state, const std::string& text) {
    if (text.empty()) {
        state.SkipWithError("document not found");
        return;
    }
    for (auto _ : state) {
        auto tree = tarnbell::JSONReader::parse(text);
        if (!tree) {
            state.SkipWithError("document did not read");
            return;
        }
        benchmark::DoNotOptimize(tree);
    }
    countBytes(state, text.size());
    reportTreeHeap(state, text);
}

void BM_Month_OurRead(benchmark::State& state) {
    ourRead(state, recordedMonthDocument());
}

// What every look does with an answer: the body read straight into its open nights
// (simdjson underneath) and its openings taken out.
void BM_Month_OurReadAndExtract(benchmark::State& state) {
    const std::string& text = recordedMonthDocument();
    for (auto _ : state) {
        const auto month = tarnbell::MonthAvailability::read(text);
        if (!month) {
            state.SkipWithError("document did not read");
            return;
        }
        auto openings = month->openings("Upper Pines", "232447");
        benchmark::DoNotOptimize(openings);
    }
    countBytes(state, text.size());
}

// The same through the document tree, as every other document is read.
void BM_Month_TreeReadAndExtract(benchmark::State& state) {
    const std::string& text = recordedMonthDocument();
    for (auto _ : state) {
        const auto document = tarnbell::readJSON(text);
        auto openings = tarnbell::extractOpenings(document, "Upper Pines", "232447", std::nullopt);
        if (!document) {
            state.SkipWithError("document did not read");
            return;
        }
        benchmark::DoNotOptimize(openings);
    }
    countBytes(state, text.size());
}

void BM_Catalog_OurRead(benchmark::State& state) {
    ourRead(state, catalogText());
}

// The catalog as its first use builds it: decoded entries and both lookup indexes.
void BM_Catalog_OurReadAndDecode(benchmark::State& state) {
    const std::optional<std::string> text = catalogText();
    for (auto _ : state) {
        tarnbell::CampgroundCatalog catalog = tarnbell::CampgroundCatalog::fromText(text);
        if (catalog.document() == nullptr) {
            state.SkipWithError("campgrounds.json did not decode");
            return;
        }
        benchmark::DoNotOptimize(catalog.entryWithID("232447"));
    }
    countBytes(state, text->size());
}

// simdjson's DOM parse of the same bytes, its parser reused as simdjson intends.
void simdjsonParse(benchmark::State& state, const std::string& text) {
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson could not parse");
            return;
        }
        benchmark::DoNotOptimize(doc);
    }
    countBytes(state, text.size());
}

void BM_Month_SimdjsonParse(benchmark::State& state) {
    simdjsonParse(state, recordedMonthDocument());
}
void BM_Catalog_SimdjsonParse(benchmark::State& state) {
    simdjsonParse(state, catalogText());
}

void settings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_Month_OurRead)->Apply(settings);
BENCHMARK(BM_Month_OurReadAndExtract)->Apply(settings);
BENCHMARK(BM_Month_TreeReadAndExtract)->Apply(settings);
BENCHMARK(BM_Month_SimdjsonParse)->Apply(settings);
BENCHMARK(BM_Catalog_OurRead)->Apply(settings);
BENCHMARK(BM_Catalog_OurReadAndDecode)->Apply(settings);
BENCHMARK(BM_Catalog_SimdjsonParse)->Apply(settings);

}  // namespace

BENCHMARK_MAIN();
