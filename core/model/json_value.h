#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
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
template <class V>
class OrderedDict {
  public:
    using Map = std::unordered_map<std::string, V, TextKeyHash, std::equal_to<>>;
    using Pair = std::pair<std::string, V>;

    OrderedDict() = default;
    // Inserts the pairs in order: a repeated key keeps its first place and its last value.
    explicit OrderedDict(std::vector<Pair> pairs) {
        reserve(pairs.size());
        for (auto& [k, v] : pairs)
            set(std::move(k), std::move(v));
    }
    OrderedDict(std::initializer_list<Pair> pairs) {
        reserve(pairs.size());
        for (const auto& [k, v] : pairs)
            set(k, v);
    }

    // The stored value, or nullptr.
    const V* find(std::string_view key) const {
        auto it = storage_.find(key);
        return it == storage_.end() ? nullptr : &it->second;
    }
    V* find(std::string_view key) {
        auto it = storage_.find(key);
        return it == storage_.end() ? nullptr : &it->second;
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
             !std::is_same_v<std::decay_t<U>, std::nullopt_t>) void set(std::string key,
                                                                        U&& given) {
        V value(std::forward<U>(given));
        // One hash per insert: try_emplace leaves `value` untouched when the key exists.
        auto [it, inserted] = storage_.try_emplace(key, std::move(value));
        if (inserted) {
            keys_.push_back(std::move(key));
        } else {
            it->second = std::move(value);
        }
    }
    // Setting absent removes the key.
    void set(std::string key, std::optional<V> value) {
        if (value) {
            set(std::move(key), std::move(*value));
        } else {
            removeValue(key);
        }
    }
    // Reads the value (absent if none), lets `change` alter it, then stores the result.
    template <class F>
    void modify(const std::string& key, F&& change) {
        std::optional<V> value = get(key);
        std::forward<F>(change)(value);
        set(key, std::move(value));
    }
    void removeValue(std::string_view key) {
        auto it = storage_.find(key);
        if (it == storage_.end())
            return;
        storage_.erase(it);
        for (auto k = keys_.begin(); k != keys_.end(); ++k) {
            if (*k == key) {
                keys_.erase(k);
                break;
            }
        }
    }

    bool contains(std::string_view key) const { return storage_.find(key) != storage_.end(); }
    const std::vector<std::string>& keys() const { return keys_; }
    std::vector<Pair> pairs() const {
        std::vector<Pair> out;
        out.reserve(keys_.size());
        for (const auto& k : keys_)
            out.emplace_back(k, storage_.find(k)->second);
        return out;
    }
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(keys_.size());
        for (const auto& k : keys_)
            out.push_back(storage_.find(k)->second);
        return out;
    }
    const Map& dictionary() const { return storage_; }
    std::size_t count() const { return keys_.size(); }
    bool isEmpty() const { return keys_.empty(); }

    template <class F>
    auto mapValues(F&& transform) const {
        using W = std::decay_t<decltype(transform(std::declval<const V&>()))>;
        OrderedDict<W> out;
        for (const auto& k : keys_)
            out.set(k, transform(storage_.find(k)->second));
        return out;
    }

    // Walks the members in key order; changing the dictionary while walking is not allowed.
    class const_iterator {
      public:
        using value_type = std::pair<const std::string&, const V&>;
        const_iterator(typename std::vector<std::string>::const_iterator at, const Map* map)
            : at_(at), map_(map) {}
        value_type operator*() const { return {*at_, map_->find(*at_)->second}; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        typename std::vector<std::string>::const_iterator at_;
        const Map* map_;
    };
    const_iterator begin() const { return {keys_.begin(), &storage_}; }
    const_iterator end() const { return {keys_.end(), &storage_}; }

    // Same members in the same order.
    friend bool operator==(const OrderedDict& a, const OrderedDict& b) {
        return a.keys_ == b.keys_ && a.storage_ == b.storage_;
    }

  private:
    // Room for `count` members up front, so that building from a known list neither rehashes
    // (which would hash every key again) nor regrows the key list.
    void reserve(std::size_t count) {
        keys_.reserve(count);
        storage_.reserve(count);
    }

    std::vector<std::string> keys_;
    Map storage_;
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

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::Null; }

    // Strict accessors: absent unless the value is of that kind.
    const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
    std::optional<int64_t> intValue() const;
    // An int is converted to a double.
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    const Array* arrayValue() const { return std::get_if<Array>(&value_); }
    Array* arrayValue() { return std::get_if<Array>(&value_); }
    const Object::Map* objectValue() const;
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
