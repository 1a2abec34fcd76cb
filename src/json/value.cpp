#include "json/value.h"

#include <algorithm>
#include <limits>

namespace wrenlow::json {

std::optional<std::uint64_t> Number::as_u64() const {
  if (kind_ == Kind::UnsignedInteger) return u_;
  return std::nullopt;
}

std::optional<std::int64_t> Number::as_i64() const {
  if (kind_ == Kind::NegativeInteger) return i_;
  if (kind_ == Kind::UnsignedInteger && u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(u_);
  return std::nullopt;
}

double Number::as_f64() const {
  switch (kind_) {
    case Kind::UnsignedInteger:
      return static_cast<double>(u_);
    case Kind::NegativeInteger:
      return static_cast<double>(i_);
    case Kind::Floating:
      return f_;
  }
  return f_;
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Number::Kind::UnsignedInteger:
      return a.u_ == b.u_;
    case Number::Kind::NegativeInteger:
      return a.i_ == b.i_;
    case Number::Kind::Floating:
      return a.f_ == b.f_;
  }
  return false;
}

namespace {
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view key) const { return std::string_view(m.first) < key; }
};
}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->first == key) return &it->second;
  return nullptr;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_unique_members(std::vector<Member> members) {
  std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  Object o;
  o.members_ = std::move(members);
  return o;
}

std::optional<bool> Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const Number* n = as_number()) return n->as_u64();
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const Number* n = as_number()) return n->as_i64();
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  if (const Number* n = as_number()) return n->as_f64();
  return std::nullopt;
}

const Value* Value::get(std::string_view key) const {
  if (const Object* o = as_object()) return o->find(key);
  return nullptr;
}

Value* Value::get(std::string_view key) {
  if (Object* o = as_object()) return o->find(key);
  return nullptr;
}

std::optional<std::string_view> Value::get_string(std::string_view key) const {
  const Value* v = get(key);
  if (v == nullptr) return std::nullopt;
  if (const std::string* s = v->as_string()) return std::string_view(*s);
  return std::nullopt;
}

std::optional<bool> Value::get_bool(std::string_view key) const {
  const Value* v = get(key);
  return v == nullptr ? std::nullopt : v->as_bool();
}

std::optional<std::int64_t> Value::get_i64(std::string_view key) const {
  const Value* v = get(key);
  return v == nullptr ? std::nullopt : v->as_i64();
}

std::optional<std::uint64_t> Value::get_u64(std::string_view key) const {
  const Value* v = get(key);
  return v == nullptr ? std::nullopt : v->as_u64();
}

const Value* Value::at(std::size_t index) const {
  const Array* a = as_array();
  if (a == nullptr || index >= a->size()) return nullptr;
  return &(*a)[index];
}

Value& Value::set(std::string key, Value value) {
  if (!is_object()) data_ = Object{};
  return std::get<Object>(data_).insert_or_assign(std::move(key), std::move(value));
}

bool Value::erase(std::string_view key) {
  if (Object* o = as_object()) return o->erase(key);
  return false;
}

Value& Value::push_back(Value value) {
  if (!is_array()) data_ = Array{};
  return std::get<Array>(data_).emplace_back(std::move(value));
}

}  // namespace wrenlow::json
