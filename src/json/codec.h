// The readers and writers of each kind, shared by every record. Included by json/record.h; not
// meant to be included on its own.
//
// Each Codec<K> offers:
//   static std::string expected();                               description in failure texts
//   static bool read(TextReader&, K& out);                      from text / bytes
//   static bool read(const Value&, K& out, std::string& error); from a value tree
//   static void write(Writer&, const K&);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace wrenlow::json {

namespace detail {

// Reads the next value as a string; `out` views the input or the reader's scratch.
inline bool read_string_token(TextReader& r, std::string& scratch, std::string_view& out, std::string_view expected) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek(Syntax::EofValue);
  if (c != '"') return r.invalid_type(expected);
  r.eat();
  return r.parse_string(scratch, out);
}

// Shared by the container kinds: the opening bracket, or the failure for anything else.
inline bool open_container(TextReader& r, char bracket, std::string_view expected) {
  const int c = r.skip_ws();
  if (c < 0) return r.fail_peek(Syntax::EofValue);
  if (c != bracket) return r.invalid_type(expected);
  if (!r.enter()) return false;
  r.eat();
  return true;
}

// Closes the container after its content was read (ok) or failed, and places a failure that the
// content left without a position.
inline bool close_container(TextReader& r, bool ok, bool object) {
  r.leave();
  const bool closed = object ? r.end_object() : r.end_array();
  if (ok && closed) return true;
  r.place_failure();
  return false;
}

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

std::string integer_text(std::uint64_t v);
std::string integer_text(std::int64_t v);

// The number as an I, or the failure text.
template <class I>
bool number_to_integer(const Number& n, I& out, std::string& error) {
  constexpr std::string_view name = integer_name<I>();
  if (n.is_floating()) {
    error = invalid_type_text("floating point `" + describe_float(n.as_f64()) + "`", name);
    return false;
  }
  if (n.kind() == Number::Kind::UnsignedInteger) {
    const std::uint64_t v = *n.as_u64();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      error = invalid_value_text("integer `" + integer_text(v) + "`", name);
      return false;
    }
    out = static_cast<I>(v);
    return true;
  }
  const std::int64_t v = *n.as_i64();
  if constexpr (std::is_unsigned_v<I>) {
    error = invalid_value_text("integer `" + integer_text(v) + "`", name);
    return false;
  } else {
    if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
      error = invalid_value_text("integer `" + integer_text(v) + "`", name);
      return false;
    }
    out = static_cast<I>(v);
    return true;
  }
}

bool path_is_writable(const std::filesystem::path& p);

}  // namespace detail

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static bool read(TextReader& r, std::string& out) {
    std::string_view s;
    if (!detail::read_string_token(r, r.scratch(), s, "a string")) return false;
    out.assign(s);
    return true;
  }
  static bool read(const Value& v, std::string& out, std::string& error) {
    if (const std::string* s = v.as_string()) {
      out = *s;
      return true;
    }
    error = invalid_type_text(describe_unexpected(v), "a string");
    return false;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(TextReader& r, bool& out) {
    const int c = r.skip_ws();
    if (c < 0) return r.fail_peek(Syntax::EofValue);
    if (c == 't' || c == 'f') {
      r.eat();
      out = c == 't';
      return r.parse_ident(out ? "rue" : "alse");
    }
    return r.invalid_type("a boolean");
  }
  static bool read(const Value& v, bool& out, std::string& error) {
    if (auto b = v.as_bool()) {
      out = *b;
      return true;
    }
    error = invalid_type_text(describe_unexpected(v), "a boolean");
    return false;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  static std::string expected() { return std::string(detail::integer_name<I>()); }
  static bool read(TextReader& r, I& out) {
    const int c = r.skip_ws();
    if (c < 0) return r.fail_peek(Syntax::EofValue);
    if (c != '-' && (c < '0' || c > '9')) return r.invalid_type(detail::integer_name<I>());
    Number n;
    if (!r.parse_number(n)) return false;
    std::string error;
    if (detail::number_to_integer(n, out, error)) return true;
    r.fail_unplaced(std::move(error));
    r.place_failure();
    return false;
  }
  static bool read(const Value& v, I& out, std::string& error) {
    if (const Number* n = v.as_number()) return detail::number_to_integer(*n, out, error);
    error = invalid_type_text(describe_unexpected(v), detail::integer_name<I>());
    return false;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.integer(static_cast<std::int64_t>(v));
    else
      w.unsigned_integer(static_cast<std::uint64_t>(v));
  }
};

template <>
struct Codec<std::filesystem::path> {
  static std::string expected() { return "path string"; }
  static bool read(TextReader& r, std::filesystem::path& out) {
    std::string_view s;
    if (!detail::read_string_token(r, r.scratch(), s, "path string")) return false;
    out = path_from_utf8(s);
    return true;
  }
  static bool read(const Value& v, std::filesystem::path& out, std::string& error) {
    if (const std::string* s = v.as_string()) {
      out = path_from_utf8(*s);
      return true;
    }
    error = invalid_type_text(describe_unexpected(v), "path string");
    return false;
  }
  static void write(Writer& w, const std::filesystem::path& v) {
    if (!detail::path_is_writable(v)) return w.fail("path contains invalid UTF-8 characters");
    w.string(path_to_utf8(v));
  }
};

template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static bool read(TextReader& r, Value& out) { return r.parse_value(out, Duplicates::KeepLast); }
  static bool read(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(TextReader& r, std::optional<T>& out) {
    if (r.skip_ws() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    return Codec<T>::read(r, out.emplace());
  }
  static bool read(const Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::read(v, out.emplace(), error);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::unique_ptr<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static bool read(TextReader& r, std::unique_ptr<T>& out) {
    if (r.skip_ws() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    out = std::make_unique<T>();
    return Codec<T>::read(r, *out);
  }
  static bool read(const Value& v, std::unique_ptr<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out = std::make_unique<T>();
    return Codec<T>::read(v, *out, error);
  }
  static void write(Writer& w, const std::unique_ptr<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static bool read(TextReader& r, std::vector<T>& out) {
    if (!detail::open_container(r, '[', "a sequence")) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      const int more = r.next_element(first);
      if (more <= 0) {
        ok = more == 0;
        break;
      }
      if (!Codec<T>::read(r, out.emplace_back())) {
        ok = false;
        break;
      }
    }
    return detail::close_container(r, ok, false);
  }
  static bool read(const Value& v, std::vector<T>& out, std::string& error) {
    const Value::Array* a = v.as_array();
    if (a == nullptr) {
      error = invalid_type_text(describe_unexpected(v), "a sequence");
      return false;
    }
    out.clear();
    out.reserve(a->size());
    for (const Value& e : *a)
      if (!Codec<T>::read(e, out.emplace_back(), error)) return false;
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static bool read(TextReader& r, std::map<std::string, T>& out) {
    if (!detail::open_container(r, '{', "a map")) return false;
    out.clear();
    bool first = true;
    bool ok = true;
    for (;;) {
      std::string_view key;
      const int more = r.next_key(first, r.scratch(), key);
      if (more <= 0) {
        ok = more == 0;
        break;
      }
      std::string name(key);
      T value{};
      if (!r.object_colon() || !Codec<T>::read(r, value)) {
        ok = false;
        break;
      }
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return detail::close_container(r, ok, true);
  }
  static bool read(const Value& v, std::map<std::string, T>& out, std::string& error) {
    const Object* o = v.as_object();
    if (o == nullptr) {
      error = invalid_type_text(describe_unexpected(v), "a map");
      return false;
    }
    out.clear();
    for (const auto& [key, value] : *o)
      if (!Codec<T>::read(value, out[key], error)) return false;
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      Codec<T>::write(w, value);
    }
    w.end_object();
  }
};

template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);
  static std::string expected() { return "a tuple of size " + std::to_string(N); }

  static bool read(TextReader& r, std::tuple<Ts...>& out) {
    if (!detail::open_container(r, '[', expected())) return false;
    bool first = true;
    const bool ok = read_elements(r, out, first, std::index_sequence_for<Ts...>{});
    return detail::close_container(r, ok, false);
  }
  static bool read(const Value& v, std::tuple<Ts...>& out, std::string& error) {
    const Value::Array* a = v.as_array();
    if (a == nullptr) {
      error = invalid_type_text(describe_unexpected(v), expected());
      return false;
    }
    if (a->size() < N) {
      error = invalid_length_text(a->size(), expected());
      return false;
    }
    bool ok = true;
    std::size_t i = 0;
    std::apply([&](auto&... e) { ((ok = ok && Codec<std::decay_t<decltype(e)>>::read((*a)[i++], e, error)), ...); },
               out);
    if (ok && a->size() > N) {
      error = invalid_length_text(a->size(), "fewer elements in array");
      return false;
    }
    return ok;
  }
  static void write(Writer& w, const std::tuple<Ts...>& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }

 private:
  template <std::size_t... Is>
  static bool read_elements(TextReader& r, std::tuple<Ts...>& out, bool& first, std::index_sequence<Is...>) {
    bool ok = true;
    ((ok = ok && read_element<Is>(r, std::get<Is>(out), first)), ...);
    return ok;
  }
  template <std::size_t I, class E>
  static bool read_element(TextReader& r, E& out, bool& first) {
    const int more = r.next_element(first);
    if (more < 0) return false;
    if (more == 0) return r.fail_unplaced(invalid_length_text(I, expected()));
    return Codec<E>::read(r, out);
  }
};

template <JsonEnum E>
struct Codec<E> {
  static constexpr auto names = wrenlow_json_enum(Tag<E>{});
  static std::string expected() { return "a string"; }
  static bool read(TextReader& r, E& out) {
    std::string_view s;
    if (!detail::read_string_token(r, r.scratch(), s, "a string")) return false;
    std::string error;
    if (lookup(s, out, error)) return true;
    r.fail_unplaced(std::move(error));
    r.place_failure();
    return false;
  }
  static bool read(const Value& v, E& out, std::string& error) {
    if (const std::string* s = v.as_string()) return lookup(*s, out, error);
    error = invalid_type_text(describe_unexpected(v), "a string");
    return false;
  }
  static void write(Writer& w, E v) {
    for (const auto& n : names)
      if (n.value == v) return w.string(n.name);
    w.fail("enumeration value without a name");
  }

 private:
  static bool lookup(std::string_view s, E& out, std::string& error) {
    for (const auto& n : names)
      if (n.name == s) {
        out = n.value;
        return true;
      }
    error = "unknown variant `" + std::string(s) + "`, expected ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names.size() > 2)
        error += i == 0 ? "one of " : ", ";
      else if (i == 1)
        error += " or ";
      error += "`" + std::string(names[i].name) + "`";
    }
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Records

template <JsonRecord T>
struct Codec<T> {
  static constexpr auto table = wrenlow_json_record(Tag<T>{});
  static constexpr std::size_t N = decltype(table)::size;

  static std::string expected() { return "struct " + std::string(table.name); }

  static bool read(TextReader& r, T& out) {
    const int c = r.skip_ws();
    if (c < 0) return r.fail_peek(Syntax::EofValue);
    if (c != '{' && c != '[') return r.invalid_type(expected());
    if (!r.enter()) return false;
    r.eat();
    const bool ok = c == '{' ? read_object(r, out) : read_array(r, out);
    return detail::close_container(r, ok, c == '{');
  }

  static bool read(const Value& v, T& out, std::string& error) {
    std::optional<T> fresh;
    if (const Value::Array* a = v.as_array()) {
      bool ok = true;
      for_each_field([&](auto index, const auto& f) {
        if (!ok) return;
        if (index < a->size()) {
          ok = read_member(out.*f.member, (*a)[index], error);
        } else if (f.presence == Presence::Defaulted) {
          take_default(out, f, fresh);
        } else {
          // The length names how many values the array held, not which key ran out.
          error = invalid_length_text(a->size(), array_expected());
          ok = false;
        }
      });
      if (!ok) return false;
      if (a->size() > N) {
        error = invalid_length_text(a->size(), "fewer elements in array");
        return false;
      }
      return true;
    }
    const Object* o = v.as_object();
    if (o == nullptr) {
      error = invalid_type_text(describe_unexpected(v), expected());
      return false;
    }
    std::array<bool, N> seen{};
    for (const Object::Member& member : *o) {
      const std::size_t index = find_key(member.first);
      if (index == N) continue;
      seen[index] = true;
      bool ok = true;
      with_field(index, [&](const auto& f) { ok = read_member(out.*f.member, member.second, error); });
      if (!ok) return false;
    }
    return finish_object(out, seen, error, fresh);
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, v, f), ...); }, table.fields);
    w.end_object();
  }

 private:
  static std::string array_expected() {
    return "struct " + std::string(table.name) + " with " + std::to_string(N) + (N == 1 ? " element" : " elements");
  }

  static constexpr std::array<std::string_view, N> keys = [] {
    std::array<std::string_view, N> k{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((k[i++] = f.key), ...); }, table.fields);
    return k;
  }();

  static std::size_t find_key(std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
      if (keys[i].size() == key.size() && std::memcmp(keys[i].data(), key.data(), key.size()) == 0) return i;
    return N;
  }

  template <class F>
  static void for_each_field(F&& fn) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) { (fn(Is, std::get<Is>(table.fields)), ...); }
    (std::make_index_sequence<N>{});
  }

  template <class F>
  static void with_field(std::size_t index, F&& fn) {
    [&]<std::size_t... Is>(std::index_sequence<Is...>) {
      (void)((index == Is ? (fn(std::get<Is>(table.fields)), true) : false) || ...);
    }
    (std::make_index_sequence<N>{});
  }

  // Missing defaulted keys without a fallback take the member's value in a default record,
  // made once per read and only when needed.
  template <class F>
  static void take_default(T& out, const F& f, std::optional<T>& fresh) {
    using M = typename F::member_type;
    if constexpr (!std::is_same_v<typename F::fallback_type, NoFallback>) {
      out.*f.member = M(f.fallback);
    } else {
      if (!fresh) fresh.emplace();
      out.*f.member = std::move((*fresh).*f.member);
    }
  }

  template <class M>
  static bool read_member(M& member, TextReader& r) {
    return Codec<M>::read(r, member);
  }
  template <class M>
  static bool read_member(M& member, const Value& v, std::string& error) {
    return Codec<M>::read(v, member, error);
  }
  static bool read_object(TextReader& r, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    for (;;) {
      std::string_view key;
      const int more = r.next_key(first, r.scratch(), key);
      if (more < 0) return false;
      if (more == 0) break;
      const std::size_t index = find_key(key);
      if (index == N) {
        if (!r.object_colon() || !r.skip_value()) return false;
        continue;
      }
      if (seen[index]) return r.fail_unplaced("duplicate field `" + std::string(keys[index]) + "`");
      seen[index] = true;
      if (!r.object_colon()) return false;
      bool ok = true;
      with_field(index, [&](const auto& f) { ok = read_member(out.*f.member, r); });
      if (!ok) return false;
    }
    std::string error;
    std::optional<T> fresh;
    if (finish_object(out, seen, error, fresh)) return true;
    return r.fail_unplaced(std::move(error));
  }

  // After the closing brace: the first required key missing in declaration order fails, the
  // other missing keys become none or take their defaults.
  static bool finish_object(T& out, const std::array<bool, N>& seen, std::string& error, std::optional<T>& fresh) {
    bool ok = true;
    for_each_field([&](auto index, const auto& f) {
      if (!ok || seen[index]) return;
      switch (f.presence) {
        case Presence::Required:
          error = "missing field `" + std::string(f.key) + "`";
          ok = false;
          break;
        case Presence::Optional:
          if constexpr (is_nullable_v<typename std::decay_t<decltype(f)>::member_type>) (out.*f.member).reset();
          break;
        case Presence::Defaulted:
          take_default(out, f, fresh);
          break;
      }
    });
    return ok;
  }

  static bool read_array(TextReader& r, T& out) {
    std::optional<T> fresh;
    bool first = true;
    bool ok = true;
    std::size_t found = 0;
    for_each_field([&](auto, const auto& f) {
      if (!ok) return;
      const int more = r.next_element(first);
      if (more < 0) {
        ok = false;
      } else if (more > 0) {
        ++found;
        ok = read_member(out.*f.member, r);
      } else if (f.presence == Presence::Defaulted) {
        take_default(out, f, fresh);
      } else {
        // The length names how many values the array held, not which key ran out.
        ok = r.fail_unplaced(invalid_length_text(found, array_expected()));
      }
    });
    return ok;
  }

  template <class F>
  static void write_field(Writer& w, const T& v, const F& f) {
    const auto& m = v.*f.member;
    if constexpr (is_nullable_v<typename F::member_type>) {
      if (f.omit_when_none && !m) return;
    }
    w.key(f.key);
    Codec<typename F::member_type>::write(w, m);
  }
};

}  // namespace wrenlow::json
