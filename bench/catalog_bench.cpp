// Loading the shipped campground catalog (about 4,900 entries, 1 MB): the resource read, the
// decoding and both lookup indexes, as the first use of the catalog pays for them.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "core/base/asset_locator.h"
#include "core/base/json_reader.h"
#include "core/model/campground_catalog.h"

namespace {

void BM_LoadCatalog(benchmark::State& state) {
    for (auto _ : state) {
        std::optional<std::string> text = tarnbell::AssetLocator::text("campgrounds.json");
        tarnbell::CampgroundCatalog catalog = tarnbell::CampgroundCatalog::fromText(text);
        if (catalog.document() == nullptr) {
            state.SkipWithError("campgrounds.json did not load");
            return;
        }
        benchmark::DoNotOptimize(catalog.entryWithID("232447"));
    }
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->Repetitions(15);

// The parts on their own: the resource read, the JSON reading, and the decoding with the
// indexes.
void BM_ReadCatalogResource(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnbell::AssetLocator::text("campgrounds.json"));
}
BENCHMARK(BM_ReadCatalogResource)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_ReadCatalogJSON(benchmark::State& state) {
    const std::string text = tarnbell::AssetLocator::text("campgrounds.json").value_or("");
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnbell::JSONReader::parse(text));
}
BENCHMARK(BM_ReadCatalogJSON)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_DecodeCatalog(benchmark::State& state) {
    const std::optional<std::string> text = tarnbell::AssetLocator::text("campgrounds.json");
    for (auto _ : state)
        benchmark::DoNotOptimize(tarnbell::CampgroundCatalog::fromText(text));
}
BENCHMARK(BM_DecodeCatalog)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
