#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/opening.h"

namespace tarnbell {

// The result of one month fetch: an answer, or why there is none.
struct FetchOutcome {
    struct Answered {
        std::vector<Opening> openings;  // every available night of the month
        int64_t sitesSeen = 0;          // campsites the answer listed
        friend bool operator==(const Answered&, const Answered&) = default;
    };
    struct Unknown {
        std::string reason;  // the fetcher's words
        bool rateLimited = false;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };

    std::variant<Answered, Unknown> value;

    static FetchOutcome answered(std::vector<Opening> openings, int64_t sitesSeen) {
        return FetchOutcome{Answered{std::move(openings), sitesSeen}};
    }
    static FetchOutcome unknown(std::string reason, bool rateLimited) {
        return FetchOutcome{Unknown{std::move(reason), rateLimited}};
    }

    const Answered* answer() const { return std::get_if<Answered>(&value); }
    const Unknown* failure() const { return std::get_if<Unknown>(&value); }

    friend bool operator==(const FetchOutcome&, const FetchOutcome&) = default;
};

}  // namespace tarnbell
