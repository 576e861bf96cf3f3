#include "core/service/month_availability.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/base/json_reader.h"
#include "core/service/gzip.h"
#include "core/service/month_document.h"

namespace tarnbell {

namespace {

// The nesting the fast reader follows; deeper documents are left to JSONReader, whose own limit
// then decides.
constexpr std::size_t FAST_MAX_DEPTH = 32;
// A thread keeps its fast parser's room between reads up to this size of body: the parser
// holds about 14 times the body (its tape, structural index and strings) plus the padded copy,
// so a thread keeps at most about 7.5 MB, whatever the largest body it has read. A month of a
// large campground (about 490 KB) fits, so looks reuse the room; larger bodies get room of their
// own for the one read.
constexpr std::size_t KEPT_PARSER_BYTES = 512 << 10;

// One campsite's open nights, in key order: adjacent keys naming the same day count once.
void keepOneNightPerDay(std::vector<Day>& nights) {
    nights.erase(std::unique(nights.begin(), nights.end()), nights.end());
}

// The text a campsite's site or loop member gives: a string as it stands, a number as its
// decimal text; anything else (or nothing) gives the fallback.
std::string memberText(const JSONValue* value, std::string_view fallback) {
    if (value == nullptr) {
        return std::string(fallback);
    }
    if (const std::string* s = value->stringValue()) {
        return *s;
    }
    if (const auto i = value->intValue(); i && value->kind() == JSONValue::Kind::Int) {
        return numberText(*i);
    }
    if (value->kind() == JSONValue::Kind::Double) {
        return numberText(*value->doubleValue());
    }
    return std::string(fallback);
}

// What the fast reader made of a body: the month, no usable month whichever reader looks, or
// "let JSONReader decide".
struct Fast {
    enum class Verdict { read, unusable, slow };
    Verdict verdict = Verdict::slow;
    MonthAvailability month;
};

// The body holds what the two readers might take differently: a byte-order mark, or an escaped
// surrogate (the readers' treatment of a lone one differs).
bool needsCarefulReading(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) {
        return true;
    }
    for (std::size_t at = body.find("\\u"); at != std::string_view::npos;
         at = body.find("\\u", at + 2)) {
        if (at + 2 < body.size() && (body[at + 2] == 'd' || body[at + 2] == 'D')) {
            return true;
        }
    }
    return false;
}

// A site or loop member as simdjson holds it; false for a number JSONReader might read
// differently (beyond the signed 64-bit range).
bool fastMemberText(simdjson::dom::element value, bool present, std::string_view fallback,
                    std::string& out) {
    if (!present) {
        out = fallback;
        return true;
    }
    switch (value.type()) {
        case simdjson::dom::element_type::STRING:
            out = std::string_view(value.get_string().value_unsafe());
            return true;
        case simdjson::dom::element_type::INT64:
            out = numberText(value.get_int64().value_unsafe());
            return true;
        case simdjson::dom::element_type::DOUBLE:
            out = numberText(value.get_double().value_unsafe());
            return true;
        case simdjson::dom::element_type::UINT64:
            return false;
        default:
            out = fallback;
            return true;
    }
}

// The days of the night keys met in one body. The service keys every campsite's nights with
// the same texts, so each text is read once per body; a slot holds the last text met with its
// day of the month and is used only for exactly that text.
class NightKeys {
  public:
    std::optional<Day> dayOf(std::string_view key) {
        if (key.size() < 10 || key[8] < '0' || key[8] > '3' || key[9] < '0' || key[9] > '9') {
            return nightOfAvailabilityKey(key);
        }
        const std::size_t slot = static_cast<std::size_t>((key[8] - '0') * 10 + (key[9] - '0'));
        if (slot >= keys_.size()) {
            return nightOfAvailabilityKey(key);
        }
        if (!keys_[slot].empty() && keys_[slot] == key) {
            return days_[slot];
        }
        keys_[slot] = key;
        days_[slot] = nightOfAvailabilityKey(key);
        return days_[slot];
    }

  private:
    std::array<std::string_view, 32> keys_{};
    std::array<std::optional<Day>, 32> days_{};
};

// One campsite's open nights; false when its night keys are not in strictly ascending order
// (a repeated key takes its last status, which only JSONReader's tree tells).
bool fastNights(simdjson::dom::object availabilities, NightKeys& nightKeys,
                std::vector<Day>& nights) {
    std::string_view previous;
    bool first = true;
    for (const simdjson::dom::key_value_pair night : availabilities) {
        if (!first && !(previous < night.key)) {
            return false;
        }
        first = false;
        previous = night.key;
        std::string_view status;
        if (night.value.get_string().get(status) != simdjson::SUCCESS ||
            !isAvailableStatus(status)) {
            continue;
        }
        if (const std::optional<Day> day = nightKeys.dayOf(night.key)) {
            if (nights.empty()) {
                nights.reserve(availabilities.size());  // at most one per key
            }
            nights.push_back(*day);
        }
    }
    keepOneNightPerDay(nights);
    return true;
}

Fast readFast(simdjson::dom::parser& parser, const char* bytes, std::size_t size) {
    Fast fast;
    simdjson::dom::element document;
    if (parser.parse(reinterpret_cast<const uint8_t*>(bytes), size, false).get(document) !=
        simdjson::SUCCESS) {
        return fast;
    }
    simdjson::dom::object top;
    if (document.get_object().get(top) != simdjson::SUCCESS) {
        // A scalar or an array: never a month, whichever reader looks.
        fast.verdict = Fast::Verdict::unusable;
        return fast;
    }
    simdjson::dom::element campsitesValue;
    bool hasCampsites = false;
    for (const simdjson::dom::key_value_pair member : top) {
        if (member.key == "campsites") {
            // A repeated member counts with its last value.
            campsitesValue = member.value;
            hasCampsites = true;
        }
    }
    simdjson::dom::object campsites;
    if (!hasCampsites || campsitesValue.get_object().get(campsites) != simdjson::SUCCESS) {
        fast.verdict = Fast::Verdict::unusable;
        return fast;
    }
    std::string_view previousID;
    bool first = true;
    NightKeys nightKeys;
    for (const simdjson::dom::key_value_pair campsite : campsites) {
        // Ascending IDs, as the service sends them, cannot repeat.
        if (!first && !(previousID < campsite.key)) {
            return fast;
        }
        first = false;
        previousID = campsite.key;
        ++fast.month.sitesSeen;
        simdjson::dom::object fields;
        if (campsite.value.get_object().get(fields) != simdjson::SUCCESS) {
            continue;
        }
        simdjson::dom::element availabilities, site, loop;
        bool hasAvailabilities = false, hasSite = false, hasLoop = false;
        for (const simdjson::dom::key_value_pair field : fields) {
            if (field.key == "availabilities") {
                availabilities = field.value;
                hasAvailabilities = true;
            } else if (field.key == "site") {
                site = field.value;
                hasSite = true;
            } else if (field.key == "loop") {
                loop = field.value;
                hasLoop = true;
            }
        }
        simdjson::dom::object nightsObject;
        if (!hasAvailabilities ||
            availabilities.get_object().get(nightsObject) != simdjson::SUCCESS) {
            continue;
        }
        MonthAvailability::Campsite open;
        if (!fastNights(nightsObject, nightKeys, open.nights)) {
            return fast;
        }
        if (open.nights.empty()) {
            continue;
        }
        open.id = campsite.key;
        if (!fastMemberText(site, hasSite, open.id, open.site) ||
            !fastMemberText(loop, hasLoop, "", open.loop)) {
            return fast;
        }
        fast.month.campsites.push_back(std::move(open));
    }
    fast.verdict = Fast::Verdict::read;
    return fast;
}

// The calling thread's fast parser and its padded copy of the body, kept between reads.
struct FastReader {
    simdjson::dom::parser parser;
    std::unique_ptr<char[]> padded;
    std::size_t room = 0;
    // Room grows with the bodies read; the nesting limit stays.
    const bool ready = parser.allocate(64 * 1024, FAST_MAX_DEPTH) == simdjson::SUCCESS;

    Fast read(std::string_view body) {
        if (!ready) {
            return Fast();
        }
        const std::size_t needed = body.size() + simdjson::SIMDJSON_PADDING;
        if (room < needed) {
            padded = std::make_unique<char[]>(needed);
            room = needed;
        }
        std::memcpy(padded.get(), body.data(), body.size());
        std::memset(padded.get() + body.size(), 0, simdjson::SIMDJSON_PADDING);
        return readFast(parser, padded.get(), body.size());
    }
};

}  // namespace

namespace {

thread_local std::unique_ptr<FastReader> threadReader;

}  // namespace

std::size_t MonthAvailability::keptReaderRoom() {
    return threadReader ? std::max(threadReader->parser.capacity(), threadReader->room) : 0;
}

std::optional<MonthAvailability> MonthAvailability::read(std::string_view body) {
    std::optional<std::string> decoded;
    const std::optional<std::string_view> plain = plainBody(body, decoded);
    if (!plain) {
        return std::nullopt;
    }
    body = *plain;
    if (!needsCarefulReading(body)) {
        std::unique_ptr<FastReader>& reader = threadReader;
        if (!reader) {
            reader = std::make_unique<FastReader>();
        }
        Fast fast = reader->read(body);
        if (body.size() > KEPT_PARSER_BYTES) {
            reader.reset();
        }
        if (fast.verdict == Fast::Verdict::read) {
            return std::move(fast.month);
        }
        if (fast.verdict == Fast::Verdict::unusable) {
            return std::nullopt;
        }
    }
    const std::optional<JSONValue> document = JSONReader::parse(body);
    return document ? fromDocument(*document) : std::nullopt;
}

std::optional<MonthAvailability> MonthAvailability::fromDocument(const JSONValue& document) {
    const JSONValue::Object* top = document.objectPairs();
    const JSONValue* campsitesValue = top ? top->find("campsites") : nullptr;
    const JSONValue::Object* campsites = campsitesValue ? campsitesValue->objectPairs() : nullptr;
    if (top == nullptr || top->isEmpty() || campsites == nullptr) {
        return std::nullopt;
    }
    MonthAvailability month;
    month.sitesSeen = static_cast<std::int64_t>(campsites->count());
    // Most nights of a month are not open, so the open ones are picked out first and only they
    // are put in order. The service lists campsites and nights in order already, so the sorts
    // find little to do.
    struct Night {
        std::string_view key;
        Day day;
    };
    std::vector<Night> nights;
    for (const auto& [campsiteID, campsite] : *campsites) {
        if (campsite.kind() != JSONValue::Kind::Object) {
            continue;
        }
        const JSONValue* nightsValue = campsite.find("availabilities");
        const JSONValue::Object* nightsObject = nightsValue ? nightsValue->objectPairs() : nullptr;
        if (nightsObject == nullptr) {
            continue;
        }
        nights.clear();
        for (const auto& [key, status] : *nightsObject) {
            const std::string* text = status.stringValue();
            if (text == nullptr || !isAvailableStatus(*text)) {
                continue;
            }
            if (const std::optional<Day> day = nightOfAvailabilityKey(key)) {
                nights.push_back(Night{key, *day});
            }
        }
        if (nights.empty()) {
            continue;
        }
        const auto byKey = [](const Night& a, const Night& b) { return a.key < b.key; };
        if (!std::is_sorted(nights.begin(), nights.end(), byKey)) {
            std::sort(nights.begin(), nights.end(), byKey);
        }
        Campsite open;
        open.id = std::string(campsiteID);
        open.site = memberText(campsite.find("site"), open.id);
        open.loop = memberText(campsite.find("loop"), "");
        open.nights.reserve(nights.size());
        for (const Night& night : nights) {
            open.nights.push_back(night.day);
        }
        // One night may be keyed twice ("2023-08-01" and "2023-08-01T00:00:00Z"); its keys sort
        // side by side, and it is one night.
        keepOneNightPerDay(open.nights);
        month.campsites.push_back(std::move(open));
    }
    const auto byID = [](const Campsite& a, const Campsite& b) { return a.id < b.id; };
    if (!std::is_sorted(month.campsites.begin(), month.campsites.end(), byID)) {
        std::sort(month.campsites.begin(), month.campsites.end(), byID);
    }
    return month;
}

std::vector<Opening> MonthAvailability::openings(
    std::string_view campgroundName, std::string_view campgroundID,
    const std::optional<std::vector<Span>>& ranges) const {
    std::vector<Opening> out;
    if (ranges && ranges->empty()) {
        return out;
    }
    const auto inRange = [&](const Day& night) {
        return !ranges || std::any_of(ranges->begin(), ranges->end(), [&](const Span& span) {
            return span.start <= night && night < span.end;
        });
    };
    std::size_t count = 0;
    for (const Campsite& campsite : campsites) {
        count += campsite.nights.size();
    }
    out.reserve(count);
    // Built once and copied into each opening, which is built in place.
    const std::string name(campgroundName);
    const std::string id(campgroundID);
    for (const Campsite& campsite : campsites) {
        for (const Day& night : campsite.nights) {
            if (inRange(night)) {
                out.emplace_back(name, id, campsite.id, campsite.site, campsite.loop, night);
            }
        }
    }
    return out;
}

}  // namespace tarnbell
