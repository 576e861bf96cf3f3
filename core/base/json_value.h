#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tarnbell {

// Hash for text keys that also takes string_view, so lookups need no temporary string.
struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// A dictionary with text keys that remembers the order in which keys were first inserted.
//
// The members sit in order in one block and every key is stored once, in a second block of
// key bytes; walking the members touches nothing else. Small dictionaries are searched in
// place; a large one builds a lookup index the first time it is asked for a key, so that the
// many objects of a document that are only ever walked never pay for one.
template <class V>
class OrderedDict {
  public:
    using Map = std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>>;
    using Pair = std::pair<std::string, V>;

    // One member: its key is `keySize` bytes at `keyAt` in the dictionary's key bytes.
    struct Member {
        uint32_t keyAt;
        uint32_t keySize;
        V value;
    };

    OrderedDict() = default;
    // Inserts the pairs in order: a repeated key keeps its first place and its last value.
    explicit OrderedDict(std::vector<Pair> pairs) {
        reserve(pairs.size(), 0);
        for (auto& [k, v] : pairs)
            set(k, std::move(v));
    }
    OrderedDict(std::initializer_list<Pair> pairs) {
        reserve(pairs.size(), 0);
        for (const auto& [k, v] : pairs)
            set(k, v);
    }
    OrderedDict(const OrderedDict& other)
        : rep_(other.rep_ ? std::make_unique<Rep>(*other.rep_) : nullptr) {}
    OrderedDict(OrderedDict&&) noexcept = default;
    OrderedDict& operator=(const OrderedDict& other) {
        if (this != &other)
            rep_ = other.rep_ ? std::make_unique<Rep>(*other.rep_) : nullptr;
        return *this;
    }
    OrderedDict& operator=(OrderedDict&&) noexcept = default;
    ~OrderedDict() = default;

    // Members read in order, all keys in one block, as a reader gathers them: the dictionary
    // takes both as they are unless a key repeats, in which case the repeat keeps the first
    // place and gives its value, as inserting one by one would.
    static OrderedDict fromMembers(std::string keyBytes, std::vector<Member> members) {
        OrderedDict out;
        if (members.empty())
            return out;
        auto rep = std::make_unique<Rep>();
        rep->keys = std::move(keyBytes);
        rep->members = std::move(members);
        if (!rep->findRepeat()) {
            out.rep_ = std::move(rep);
            return out;
        }
        out.reserve(rep->members.size(), rep->keys.size());
        for (Member& m : rep->members)
            out.set(rep->keyOf(m), std::move(m.value));
        return out;
    }

    // The stored value, or nullptr.
    const V* find(std::string_view key) const {
        const std::size_t at = rep_ ? rep_->position(key) : NOT_FOUND;
        return at == NOT_FOUND ? nullptr : &rep_->members[at].value;
    }
    V* find(std::string_view key) {
        const std::size_t at = rep_ ? rep_->position(key) : NOT_FOUND;
        return at == NOT_FOUND ? nullptr : &rep_->members[at].value;
    }
    std::optional<V> get(std::string_view key) const {
        if (const V* v = find(key))
            return *v;
        return std::nullopt;
    }

    // A new key goes to the end; an existing key keeps its place and takes the new value.
    template <class U = V>
    requires(std::is_constructible_v<V, U&&> &&
             !std::is_same_v<std::decay_t<U>, std::optional<V>> &&
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) void set(std::string_view key,
                                                                        U&& given) {
        if (V* existing = find(key)) {
            *existing = V(std::forward<U>(given));
            return;
        }
        if (!rep_)
            rep_ = std::make_unique<Rep>();
        rep_->append(key, V(std::forward<U>(given)));
    }
    // Setting absent removes the key.
    void set(std::string_view key, std::optional<V> value) {
        if (value) {
            set(key, std::move(*value));
        } else {
            removeValue(key);
        }
    }
    // Reads the value (absent if none), lets `change` alter it, then stores the result.
    template <class F>
    void modify(std::string_view key, F&& change) {
        std::optional<V> value = get(key);
        std::forward<F>(change)(value);
        set(key, std::move(value));
    }
    void removeValue(std::string_view key) {
        const std::size_t at = rep_ ? rep_->position(key) : NOT_FOUND;
        if (at != NOT_FOUND)
            rep_->remove(at);
    }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        out.reserve(count());
        for (const auto& [k, v] : *this)
            out.emplace_back(k);
        return out;
    }
    std::vector<Pair> pairs() const {
        std::vector<Pair> out;
        out.reserve(count());
        for (const auto& [k, v] : *this)
            out.emplace_back(k, v);
        return out;
    }
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(count());
        for (const auto& [k, v] : *this)
            out.push_back(v);
        return out;
    }
    // The members as an unordered map (a copy).
    Map dictionary() const {
        Map out;
        out.reserve(count());
        for (const auto& [k, v] : *this)
            out.emplace(k, v);
        return out;
    }
    std::size_t count() const { return rep_ ? rep_->members.size() : 0; }
    bool isEmpty() const { return count() == 0; }

    template <class F>
    auto mapValues(F&& transform) const {
        using W = std::decay_t<decltype(transform(std::declval<const V&>()))>;
        std::vector<typename OrderedDict<W>::Member> members;
        members.reserve(count());
        if (rep_) {
            for (const Member& m : rep_->members)
                members.push_back({m.keyAt, m.keySize, transform(m.value)});
        }
        return OrderedDict<W>::fromMembers(rep_ ? rep_->keys : std::string(), std::move(members));
    }

    // Walks the members in key order; changing the dictionary while walking is not allowed.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = std::pair<std::string_view, const V&>;
        using reference = value_type;
        using pointer = void;
        const_iterator() = default;
        const_iterator(const Member* at, const char* keys) : at_(at), keys_(keys) {}
        value_type operator*() const {
            return {std::string_view(keys_ + at_->keyAt, at_->keySize), at_->value};
        }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        const Member* at_ = nullptr;
        const char* keys_ = nullptr;
    };
    const_iterator begin() const {
        return rep_ ? const_iterator(rep_->members.data(), rep_->keys.data()) : const_iterator();
    }
    const_iterator end() const {
        return rep_ ? const_iterator(rep_->members.data() + rep_->members.size(), nullptr)
                    : const_iterator();
    }

    // Same members in the same order.
    friend bool operator==(const OrderedDict& a, const OrderedDict& b) {
        if (a.count() != b.count())
            return false;
        auto other = b.begin();
        for (const auto& [key, value] : a) {
            const auto [otherKey, otherValue] = *other;
            if (key != otherKey || !(value == otherValue))
                return false;
            ++other;
        }
        return true;
    }

  private:
    static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);
    // Up to this many members a search in place beats hashing the key.
    static constexpr std::size_t SCANNED = 16;

    // Open addressing over member positions (position + 1; 0 is an empty slot).
    struct Index {
        std::vector<uint32_t> slots;
        std::size_t mask = 0;
    };

    struct Rep {
        std::vector<Member> members;
        std::string keys;
        // Built on the first lookup that needs it. Concurrent readers of one dictionary may
        // race to build it; the first to publish wins and the others discard theirs.
        mutable std::atomic<Index*> index{nullptr};

        Rep() = default;
        Rep(const Rep& other) : members(other.members), keys(other.keys) {}
        Rep& operator=(const Rep&) = delete;
        ~Rep() { delete index.load(std::memory_order_relaxed); }

        std::string_view keyOf(const Member& m) const {
            return std::string_view(keys.data() + m.keyAt, m.keySize);
        }

        std::size_t position(std::string_view key) const {
            if (members.size() <= SCANNED) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].keySize == key.size() && keyOf(members[i]) == key)
                        return i;
                }
                return NOT_FOUND;
            }
            const Index* built = index.load(std::memory_order_acquire);
            if (built == nullptr)
                built = publish(makeIndex(nullptr));
            for (std::size_t slot = TextKeyHash{}(key)&built->mask;;
                 slot = (slot + 1) & built->mask) {
                const uint32_t held = built->slots[slot];
                if (held == 0)
                    return NOT_FOUND;
                const Member& m = members[held - 1];
                if (m.keySize == key.size() && keyOf(m) == key)
                    return held - 1;
            }
        }

        // An index of every member, at most half full; with `repeated`, stops at the first
        // key seen twice and reports it there.
        std::unique_ptr<Index> makeIndex(bool* repeated) const {
            auto built = std::make_unique<Index>();
            std::size_t size = 32;
            while (size < members.size() * 2)
                size *= 2;
            built->slots.assign(size, 0);
            built->mask = size - 1;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const std::string_view key = keyOf(members[i]);
                std::size_t slot = TextKeyHash{}(key)&built->mask;
                for (; built->slots[slot] != 0; slot = (slot + 1) & built->mask) {
                    if (repeated && keyOf(members[built->slots[slot] - 1]) == key) {
                        *repeated = true;
                        return built;
                    }
                }
                built->slots[slot] = static_cast<uint32_t>(i + 1);
            }
            return built;
        }

        const Index* publish(std::unique_ptr<Index> built) const {
            Index* expected = nullptr;
            if (index.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel))
                return built.release();
            return expected;
        }

        void dropIndex() { delete index.exchange(nullptr, std::memory_order_relaxed); }

        // Whether a key occurs twice. Keys that arrive in strictly ascending order cannot, and
        // documents written by machines usually list them so; that costs one comparison each.
        bool findRepeat() {
            const std::size_t n = members.size();
            if (n <= SCANNED) {
                for (std::size_t i = 1; i < n; ++i) {
                    for (std::size_t j = 0; j < i; ++j) {
                        if (members[i].keySize == members[j].keySize &&
                            keyOf(members[i]) == keyOf(members[j]))
                            return true;
                    }
                }
                return false;
            }
            bool ascending = true;
            for (std::size_t i = 1; i < n && ascending; ++i)
                ascending = keyOf(members[i - 1]) < keyOf(members[i]);
            if (ascending)
                return false;
            bool repeated = false;
            std::unique_ptr<Index> built = makeIndex(&repeated);
            if (!repeated)
                publish(std::move(built));
            return repeated;
        }

        void append(std::string_view key, V value) {
            if (keys.size() + key.size() > UINT32_MAX || members.size() >= UINT32_MAX)
                throw std::length_error("dictionary too large");
            members.push_back(Member{static_cast<uint32_t>(keys.size()),
                                     static_cast<uint32_t>(key.size()), std::move(value)});
            keys.append(key);
            Index* built = index.load(std::memory_order_relaxed);
            if (built == nullptr)
                return;
            if (members.size() * 2 > built->slots.size()) {
                dropIndex();  // rebuilt larger at the next lookup
                return;
            }
            std::size_t slot = TextKeyHash{}(key)&built->mask;
            while (built->slots[slot] != 0)
                slot = (slot + 1) & built->mask;
            built->slots[slot] = static_cast<uint32_t>(members.size());
        }

        void remove(std::size_t at) {
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(at));
            dropIndex();
            // The removed key's bytes stay behind until they outweigh the live ones.
            std::size_t live = 0;
            for (const Member& m : members)
                live += m.keySize;
            if (keys.size() > 2 * live + 64) {
                std::string packed;
                packed.reserve(live);
                for (Member& m : members) {
                    const std::string_view k = keyOf(m);
                    m.keyAt = static_cast<uint32_t>(packed.size());
                    packed.append(k);
                }
                keys = std::move(packed);
            }
        }
    };

    void reserve(std::size_t count, std::size_t keyBytes) {
        if (count == 0)
            return;
        if (!rep_)
            rep_ = std::make_unique<Rep>();
        rep_->members.reserve(count);
        rep_->keys.reserve(keyBytes);
    }

    // Empty until the first member arrives, so an empty dictionary costs one pointer.
    std::unique_ptr<Rep> rep_;
};

// A JSON value whose objects keep their key order.
class JSONValue {
  public:
    enum class Kind { Bool, Int, Double, String, Array, Object, Null };
    using Array = std::vector<JSONValue>;
    using Object = OrderedDict<JSONValue>;

    JSONValue() = default;  // null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool b) : value_(std::in_place_type<bool>, b) {}
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) JSONValue(T i)
        : value_(std::in_place_type<int64_t>, static_cast<int64_t>(i)) {}
    JSONValue(double d) : value_(std::in_place_type<double>, d) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(std::string_view s) : value_(std::string(s)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(Array a) : value_(std::move(a)) {}
    JSONValue(Object o) : value_(std::move(o)) {}

    static JSONValue null() { return {}; }

    // Replaces the value in place with a T (bool, int64_t, double, std::string, Array, Object,
    // or std::monostate for null) made from `args`, as a reader filling a slot does.
    template <class T, class... Args>
    T& emplace(Args&&... args) {
        return value_.template emplace<T>(std::forward<Args>(args)...);
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Strict accessors: absent unless the value is of that kind.
    const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
    std::string* stringValue() { return std::get_if<std::string>(&value_); }
    std::optional<int64_t> intValue() const;
    // An int is converted to a double.
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    const Array* arrayValue() const { return std::get_if<Array>(&value_); }
    Array* arrayValue() { return std::get_if<Array>(&value_); }
    // The members of an object as an unordered map (a copy), or none.
    std::optional<Object::Map> objectValue() const;
    const Object* objectPairs() const { return std::get_if<Object>(&value_); }
    Object* objectPairs() { return std::get_if<Object>(&value_); }
    // The member of an object under a key; nullptr when not an object or no such key.
    const JSONValue* find(std::string_view key) const;

    // Coercing accessors, used by the readers of the settings and search files.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInt() const;
    std::optional<std::string> asString() const;
    std::optional<std::vector<std::string>> asStringArray() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.value_ == b.value_; }

  private:
    // Order matches Kind.
    std::variant<bool, int64_t, double, std::string, Array, Object, std::monostate> value_{
        std::monostate{}};
};

// The number text of a double, shared by the printer and asString: "null" when not finite;
// "%.1f" for whole numbers below 1e15 in magnitude; else the shortest text that reads back.
std::string jsonNumberText(double value);

// A decimal 64-bit integer: optional "+" or "-", then digits only; none on overflow.
std::optional<int64_t> parseInt64(std::string_view text);

// A JSON value that does not hold what a reader expected.
struct JSONDataError {
    std::string description;
    friend bool operator==(const JSONDataError&, const JSONDataError&) = default;
};

}  // namespace tarnbell
