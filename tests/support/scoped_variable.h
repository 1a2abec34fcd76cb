// Variables of this test process, changed for one test and put back afterwards.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/environment_names.h"

namespace wrenlow::testing {

// Sets (or, with none, removes) a variable of this process for one test.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), before_(platform::environment_variable(name_)) {
    set(value);
  }
  ~ScopedVariable() { set(before_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      (void)platform::set_environment_variable(name_, *value);
    } else {
      (void)platform::unset_environment_variable(name_);
    }
  }
  std::string name_;
  std::optional<std::string> before_;
};

// Removes every variable of this process whose name is one of `names` in any letter case, for one
// test: what the machine that runs the tests has set does not reach the code under test.
class ScopedVariablesRemoved {
 public:
  explicit ScopedVariablesRemoved(std::initializer_list<std::string_view> names) {
    for (const std::string& present : platform::environment_variable_names()) {
      for (std::string_view name : names) {
        if (equals_ignore_ascii_case(present, name)) {
          removed_.push_back(std::make_unique<ScopedVariable>(present, std::nullopt));
          break;
        }
      }
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedVariable>> removed_;
};

}  // namespace wrenlow::testing
