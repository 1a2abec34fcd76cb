// Records: plain structs that cross a boundary of the program, each read and written by the one
// generic reader and writer below from a field table declared next to the struct.
//
//   struct Endpoint {
//     std::uint16_t port = 0;
//     std::string secret;
//   };
//   WRENLOW_JSON_RECORD(Endpoint,
//       required("port", &Endpoint::port),
//       required("secret", &Endpoint::secret));
//
//   struct PersistedDeviceSession {
//     std::string userId, deviceId, deviceToken, displayToken;
//     std::optional<std::string> accountEmail;
//   };
//   WRENLOW_JSON_RECORD(PersistedDeviceSession,
//       required("userId", &PersistedDeviceSession::userId),
//       ...
//       defaulted("accountEmail", &PersistedDeviceSession::accountEmail).omitted_when_none());
//
//   Result<Endpoint> e = json::from_json<Endpoint>(bytes);    // text or bytes, with positions
//   Result<Endpoint> f = json::from_value<Endpoint>(value);   // a parsed value, no positions
//   std::string text = json::to_json(e.value());              // compact; Style::Pretty for pretty
//
// The macro goes in the struct's own namespace, after the struct. Keys are listed in declaration
// order: the order of writing and of the values in the array form. A key declared twice does not
// compile. Presence:
// - required(key, &T::m): the key must be present (null only when m is std::optional); in the
//   array form its value must be there.
// - optional(key, &T::m), m a std::optional or std::unique_ptr: absent or null mean none; in the
//   array form its value must still be there.
// - defaulted(key, &T::m[, fallback]): absent takes `fallback`, or else the member's value in a
//   default-constructed T; null is a type error unless m is nullable; the array form may stop
//   before it.
// - .omitted_when_none() on a nullable field: written only when it holds a value.
//
// Kinds by member type: std::string (text), bool, every integer type (range-checked, named
// "u8".."u64", "i8".."i64"), std::filesystem::path, std::vector<K>, std::map<std::string, K>
// (written in ascending key order; a repeated key keeps the later value), std::tuple<K...>,
// std::optional<K>, std::unique_ptr<K> (nullable, for records that contain each other), another
// record, json::Value (any JSON value; a name repeated inside it keeps the later value, as in
// maps), and enums declared with WRENLOW_JSON_ENUM (as strings).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wrenlow::json {

template <class T>
struct Tag {};

// Found by argument-dependent lookup next to each record / enum (the macros below define them).
void wrenlow_json_record() = delete;
void wrenlow_json_enum() = delete;

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

struct NoFallback {};

template <class T>
inline constexpr bool is_nullable_v = false;
template <class T>
inline constexpr bool is_nullable_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_nullable_v<std::unique_ptr<T>> = true;

template <class T, class M, class D = NoFallback>
struct Field {
  using record_type = T;
  using member_type = M;
  using fallback_type = D;
  std::string_view key;
  M T::*member;
  Presence presence;
  D fallback{};
  bool omit_when_none = false;

  constexpr Field omitted_when_none() const {
    static_assert(is_nullable_v<M>, "only a nullable member can be left out when none");
    Field f = *this;
    f.omit_when_none = true;
    return f;
  }
};

template <class T, class... Fs>
struct RecordTable {
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

// The helpers a field table is written with.
namespace declare {
template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::Required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  static_assert(is_nullable_v<M>, "an optional key needs a std::optional or std::unique_ptr member");
  return {key, member, Presence::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::Defaulted};
}
template <class T, class M, class D>
constexpr Field<T, M, D> defaulted(std::string_view key, M T::*member, D fallback) {
  static_assert(std::is_constructible_v<M, D>, "the fallback must convert to the member's type");
  return {key, member, Presence::Defaulted, fallback};
}
}  // namespace declare

template <class T, class... Fs>
constexpr RecordTable<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_base_of_v<typename Fs::record_type, T> && ...), "every field must be a member of the record");
  return {name, std::tuple<Fs...>{fields...}};
}

template <class Table>
constexpr bool keys_unique(const Table& table) {
  std::array<std::string_view, Table::size> keys{};
  std::size_t n = 0;
  std::apply([&](const auto&... f) { ((keys[n++] = f.key), ...); }, table.fields);
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

template <class T>
concept JsonRecord = requires {
  wrenlow_json_record(Tag<T>{});
};

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

template <class E>
concept JsonEnum = std::is_enum_v<E> && requires {
  wrenlow_json_enum(Tag<E>{});
};

template <class T>
struct Codec;  // one specialisation per kind, below

template <class T>
concept Encodable = requires {
  Codec<T>::expected();
};

}  // namespace wrenlow::json

// Declares the field table of `Type` (see the top of this file).
#define WRENLOW_JSON_RECORD(Type, ...)                                                           \
  [[maybe_unused]] constexpr auto wrenlow_json_record(::wrenlow::json::Tag<Type>) {              \
    using namespace ::wrenlow::json::declare;                                                    \
    return ::wrenlow::json::record<Type>(#Type, __VA_ARGS__);                                    \
  }                                                                                              \
  static_assert(::wrenlow::json::keys_unique(wrenlow_json_record(::wrenlow::json::Tag<Type>{})), \
                "a key is declared twice in the field table of " #Type)

// Declares the JSON strings of an enumeration: WRENLOW_JSON_ENUM(Mode, {Mode::none, "none"}, ...).
#define WRENLOW_JSON_ENUM(Type, ...)                                              \
  [[maybe_unused]] constexpr auto wrenlow_json_enum(::wrenlow::json::Tag<Type>) { \
    return std::to_array<::wrenlow::json::EnumName<Type>>({__VA_ARGS__});         \
  }

#include "json/codec.h"  // IWYU pragma: export

namespace wrenlow::json {

namespace detail {

// Whether writing T can fail (it holds a path somewhere). Recursive records are cut off after a
// few levels: a path inside the cycle is met before that.
template <class T, int Depth = 0>
constexpr bool may_fail_to_write();

template <class Tuple, int Depth, std::size_t... Is>
constexpr bool any_may_fail(std::index_sequence<Is...>) {
  return (may_fail_to_write<std::tuple_element_t<Is, Tuple>, Depth>() || ...);
}

template <class T, int Depth>
constexpr bool may_fail_to_write() {
  if constexpr (Depth > 8) {
    return false;
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return true;
  } else if constexpr (is_nullable_v<T> ||
                       (requires { typename T::allocator_type; } && !std::is_same_v<T, std::string>)) {
    if constexpr (requires { typename T::mapped_type; })
      return may_fail_to_write<typename T::mapped_type, Depth + 1>();
    else if constexpr (requires { typename T::element_type; })
      return may_fail_to_write<typename T::element_type, Depth + 1>();
    else
      return may_fail_to_write<typename T::value_type, Depth + 1>();
  } else if constexpr (requires { std::tuple_size<T>::value; }) {
    return any_may_fail<T, Depth + 1>(std::make_index_sequence<std::tuple_size_v<T>>{});
  } else if constexpr (JsonRecord<T>) {
    using Table = decltype(wrenlow_json_record(Tag<T>{}));
    using Members = decltype(std::apply(
        [](const auto&... f) { return std::tuple<typename std::decay_t<decltype(f)>::member_type...>{}; },
        std::declval<const Table&>().fields));
    return any_may_fail<Members, Depth + 1>(std::make_index_sequence<std::tuple_size_v<Members>>{});
  } else {
    return false;
  }
}

}  // namespace detail

// Reads a whole text (or the bytes of a file) as T; only white space may follow it.
template <Encodable T>
Result<T> from_json(std::string_view text) {
  TextReader reader(text);
  T out{};
  if (!Codec<T>::read(reader, out) || !reader.end_document()) return err(reader.error_text());
  return Result<T>(std::move(out));
}
template <Encodable T>
Result<T> from_json(std::span<const std::uint8_t> bytes) {
  return from_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Reads T from a value tree (a command argument); the failure texts carry no position.
template <Encodable T>
Result<T> from_value(const Value& value) {
  T out{};
  std::string error;
  if (!Codec<T>::read(value, out, error)) return err(std::move(error));
  return Result<T>(std::move(out));
}

// Writes into an open writer: the value alone, or one member of the object being written.
template <Encodable T>
void write_value(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}
template <Encodable T>
void write_member(Writer& writer, std::string_view key, const T& value) {
  writer.key(key);
  Codec<T>::write(writer, value);
}

// The JSON text of a value that always writes (holds no path).
template <Encodable T>
requires(!detail::may_fail_to_write<T>()) std::string to_json(const T& value, Style style = Style::Compact) {
  std::string out;
  Writer writer(out, style);
  Codec<T>::write(writer, value);
  (void)writer.finish();
  return out;
}

// The JSON text of any value, or the reason it cannot be written; nothing partial comes back.
template <Encodable T>
Result<std::string> try_to_json(const T& value, Style style = Style::Compact) {
  std::string out;
  Writer writer(out, style);
  Codec<T>::write(writer, value);
  WRENLOW_TRY_STATUS(writer.finish());
  return out;
}

// Hands the JSON text to `sink` piece by piece; fails with the sink's error (or the value's).
template <Encodable T>
Status<> write_json(Sink& sink, const T& value, Style style = Style::Compact) {
  Writer writer(sink, style);
  Codec<T>::write(writer, value);
  return writer.finish();
}

}  // namespace wrenlow::json
