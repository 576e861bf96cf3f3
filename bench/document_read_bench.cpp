// The two large documents the application reads, side by side in one run and on the same
// bytes: the recorded month document (about 490 KB, read at every look), the same month with its
// 2,534 "Open" nights made "Available" so that every one becomes an opening, and the shipped
// campground catalog (about 1 MB, read once per launch). The first use of each is also timed in
// a fresh process of its own (the *_ColdFirstUse benchmarks), as a launch meets it. For each: our
// reader alone, our reader with what the caller takes out (the month's openings, read straight from
// the bytes and through the tree; the catalog's entries and indexes), and simdjson's parse as the
// yardstick. The reading benchmarks also report the heap the tree holds and the peak heap while it
// is read, against the file's size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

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

// The recorded month with its open nights made available: the month a look that finds
// openings reads.
const std::string& monthWithOpenings() {
    static const std::string text = [] {
        std::string out = recordedMonthDocument();
        const std::string from = "\"Open\"";
        const std::string to = "\"Available\"";
        for (std::size_t at = out.find(from); at != std::string::npos;
             at = out.find(from, at + to.size())) {
            out.replace(at, from.size(), to);
        }
        return out;
    }();
    return text;
}

void BM_Month_OurRead(benchmark::State& state) {
    ourRead(state, recordedMonthDocument());
}

// What every look does with an answer: the body read straight into its open nights
// (simdjson underneath) and its openings taken out.
void readAndExtract(benchmark::State& state, const std::string& text, std::size_t expected) {
    for (auto _ : state) {
        const auto month = tarnbell::MonthAvailability::read(text);
        if (!month) {
            state.SkipWithError("document did not read");
            return;
        }
        auto openings = month->openings("Upper Pines", "232447");
        if (openings.size() != expected) {
            state.SkipWithError("unexpected number of openings");
            return;
        }
        benchmark::DoNotOptimize(openings);
    }
    countBytes(state, text.size());
    state.counters["openings"] = static_cast<double>(expected);
}

// The reading alone, without taking the openings out.
void BM_MonthWithOpenings_OurReadOnly(benchmark::State& state) {
    const std::string& text = monthWithOpenings();
    for (auto _ : state) {
        auto month = tarnbell::MonthAvailability::read(text);
        benchmark::DoNotOptimize(month);
    }
    countBytes(state, text.size());
}

void BM_Month_OurReadAndExtract(benchmark::State& state) {
    readAndExtract(state, recordedMonthDocument(), 0);
}
void BM_MonthWithOpenings_OurReadAndExtract(benchmark::State& state) {
    readAndExtract(state, monthWithOpenings(), 2534);
}

// The same through the document tree, as every other document is read.
void treeReadAndExtract(benchmark::State& state, const std::string& text) {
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
void BM_Month_TreeReadAndExtract(benchmark::State& state) {
    treeReadAndExtract(state, recordedMonthDocument());
}
void BM_MonthWithOpenings_TreeReadAndExtract(benchmark::State& state) {
    treeReadAndExtract(state, monthWithOpenings());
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

// simdjson's On-Demand parse of the same bytes, every value visited (its parse alone does
// nothing until the values are asked for).
void simdjsonOnDemand(benchmark::State& state, const std::string& text) {
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        std::size_t values = 0;
        simdjson::ondemand::document doc;
        if (parser.iterate(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson could not parse");
            return;
        }
        simdjson::ondemand::object campsites;
        if (doc["campsites"].get_object().get(campsites) != simdjson::SUCCESS) {
            state.SkipWithError("no campsites");
            return;
        }
        for (auto campsite : campsites) {
            simdjson::ondemand::object fields;
            if (campsite.value().get_object().get(fields) != simdjson::SUCCESS) {
                continue;
            }
            for (auto field : fields) {
                std::string_view key;
                if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
                    break;
                }
                if (key == "availabilities") {
                    simdjson::ondemand::object nights;
                    if (field.value().get_object().get(nights) == simdjson::SUCCESS) {
                        for (auto night : nights) {
                            std::string_view status;
                            values += night.value().get_string().get(status) == simdjson::SUCCESS;
                        }
                    }
                }
            }
        }
        benchmark::DoNotOptimize(values);
    }
    countBytes(state, text.size());
}

void BM_Month_SimdjsonParse(benchmark::State& state) {
    simdjsonParse(state, recordedMonthDocument());
}
void BM_MonthWithOpenings_SimdjsonParse(benchmark::State& state) {
    simdjsonParse(state, monthWithOpenings());
}
void BM_MonthWithOpenings_SimdjsonOnDemand(benchmark::State& state) {
    simdjsonOnDemand(state, monthWithOpenings());
}

// ---- First use in a fresh process ----

// Run as "<bench> --first-use catalog|catalog-file|month": times the one first use in this fresh
// process and prints milliseconds and the minor page faults it took.
int firstUse(const std::string& what) {
    const std::string body = what == "month" ? monthWithOpenings() : std::string();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    if (what == "catalog") {
        found = tarnbell::CampgroundCatalog::shared().entryWithID("232447") != nullptr;
    } else if (what == "catalog-file") {
        found = tarnbell::AssetLocator::text("campgrounds.json").value_or("").size();
    } else {
        const auto month = tarnbell::MonthAvailability::read(body);
        found = month ? month->openings("Upper Pines", "232447").size() : 0;
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.4f %ld %zu\n", ms, after.ru_minflt - before.ru_minflt, found);
    return found > 0 ? 0 : 1;
}

std::string& selfPath() {
    static std::string path;
    return path;
}

// Each iteration starts a fresh copy of this program for one first use and takes its own
// measure of it, so process start-up is not counted.
void coldFirstUse(benchmark::State& state, const char* what) {
    std::vector<double> faults;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string arg0 = selfPath(), arg1 = "--first-use", arg2 = what;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        pid_t child = -1;
        const int spawned = posix_spawn(&child, arg0.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char text[128] = {};
        const ssize_t got = spawned == 0 ? ::read(out[0], text, sizeof text - 1) : -1;
        ::close(out[0]);
        int status = 0;
        if (spawned == 0) {
            ::waitpid(child, &status, 0);
        }
        double ms = 0;
        long pageFaults = 0;
        std::size_t found = 0;
        if (got <= 0 || std::sscanf(text, "%lf %ld %zu", &ms, &pageFaults, &found) != 3 ||
            status != 0) {
            state.SkipWithError("the fresh process did not report");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        faults.push_back(static_cast<double>(pageFaults));
    }
    std::sort(faults.begin(), faults.end());
    state.counters["page_faults"] = faults.empty() ? 0 : faults[faults.size() / 2];
}

void BM_Catalog_ColdFirstUse(benchmark::State& state) {
    coldFirstUse(state, "catalog");
}
// The file alone: what the catalog's first use spends before it decodes.
void BM_CatalogFile_ColdFirstUse(benchmark::State& state) {
    coldFirstUse(state, "catalog-file");
}
void BM_MonthWithOpenings_ColdFirstUse(benchmark::State& state) {
    coldFirstUse(state, "month");
}
void BM_Catalog_SimdjsonParse(benchmark::State& state) {
    simdjsonParse(state, catalogText());
}

void settings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->Repetitions(9)->DisplayAggregatesOnly(true);
}

void coldSettings(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(15)
        ->Repetitions(3)
        ->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_Month_OurRead)->Apply(settings);
BENCHMARK(BM_Month_OurReadAndExtract)->Apply(settings);
BENCHMARK(BM_Month_TreeReadAndExtract)->Apply(settings);
BENCHMARK(BM_Month_SimdjsonParse)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_OurReadAndExtract)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_OurReadOnly)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_TreeReadAndExtract)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_SimdjsonParse)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_SimdjsonOnDemand)->Apply(settings);
BENCHMARK(BM_MonthWithOpenings_ColdFirstUse)->Apply(coldSettings);
BENCHMARK(BM_Catalog_OurRead)->Apply(settings);
BENCHMARK(BM_Catalog_OurReadAndDecode)->Apply(settings);
BENCHMARK(BM_Catalog_SimdjsonParse)->Apply(settings);
BENCHMARK(BM_Catalog_ColdFirstUse)->Apply(coldSettings);
BENCHMARK(BM_CatalogFile_ColdFirstUse)->Apply(coldSettings);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--first-use") == 0) {
        return firstUse(argv[2]);
    }
    char path[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    selfPath() = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
