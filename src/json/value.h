// A JSON document held in memory, for documents read generically (auth files, rollout lines,
// JSON-RPC lines, manifests, browser preferences) and for values built in code and then written.
//
// Objects keep their members ordered by key in ascending byte order, with unique keys; that is
// also the order in which they are written. Numbers remember whether they were written as a
// non-negative integer, a negative integer or anything else (a fraction, an exponent, or an
// integer beyond 64 bits), because readers of integer kinds tell those apart.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wrenlow::json {

class Value;

class Number {
 public:
  enum class Kind { UnsignedInteger, NegativeInteger, Floating };

  constexpr Number() = default;
  static constexpr Number from_u64(std::uint64_t v) { return Number(Kind::UnsignedInteger, v, 0, 0.0); }
  // Non-negative values are held as unsigned, so equal numbers compare equal.
  static constexpr Number from_i64(std::int64_t v) {
    return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : Number(Kind::NegativeInteger, 0, v, 0.0);
  }
  static constexpr Number from_f64(double v) { return Number(Kind::Floating, 0, 0, v); }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_integer() const { return kind_ != Kind::Floating; }
  constexpr bool is_floating() const { return kind_ == Kind::Floating; }

  // The value when it is an integer that fits the type; none otherwise (a floating number never
  // converts, even when it has no fraction).
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number as a double (integers rounded to the nearest double).
  double as_f64() const;

  friend bool operator==(const Number& a, const Number& b);

 private:
  constexpr Number(Kind k, std::uint64_t u, std::int64_t i, double f) : kind_(k), u_(u), i_(i), f_(f) {}
  Kind kind_ = Kind::UnsignedInteger;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double f_ = 0.0;
};

// Members of an object, ordered by key (ascending bytes), keys unique.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;

  // Member functions are defined after Value, which they need complete.
  Object() = default;

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts the member or replaces the value of the member with that key.
  Value& insert_or_assign(std::string key, Value value);
  // Removes the member; false when there was none.
  bool erase(std::string_view key);

  friend bool operator==(const Object& a, const Object& b);

  // Used by the reader: takes members in any order with unique keys and sorts them once.
  static Object from_unique_members(std::vector<Member> members);

 private:
  std::vector<Member> members_;
};

enum class Type { Null, Boolean, Number, String, Array, Object };

class Value {
 public:
  using Array = std::vector<Value>;

  Value() noexcept = default;
  Value(std::nullptr_t) noexcept {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char> && !std::same_as<I, char8_t>) Value(I v)
      : data_(std::is_signed_v<I> ? Number::from_i64(static_cast<std::int64_t>(v))
                                  : Number::from_u64(static_cast<std::uint64_t>(v))) {}
  Value(double v) : data_(Number::from_f64(v)) {}
  Value(Number n) : data_(n) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Boolean; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Typed views: none / nullptr when the value is of another type.
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // Member of an object; nullptr when this is not an object or has no such member.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  // The member's text / flag / integer; none when missing or of another type.
  std::optional<std::string_view> get_string(std::string_view key) const;
  std::optional<bool> get_bool(std::string_view key) const;
  std::optional<std::int64_t> get_i64(std::string_view key) const;
  std::optional<std::uint64_t> get_u64(std::string_view key) const;
  // Element of an array; nullptr when this is not an array or the index is past its end.
  const Value* at(std::size_t index) const;

  // Building. A value that is not an object (array) becomes an empty one first.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);
  Value& push_back(Value value);

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  // The order of the alternatives is the order of `Type`.
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

}  // namespace wrenlow::json
