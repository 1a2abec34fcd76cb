// What must hold for any input, checked by the libFuzzer target and by the bounded random test:
// nothing crashes, a value tree read back from its own text is the same tree, a record read from
// text is written, read and written again to the same bytes, and reading it from the value tree
// of the same text gives the same record.
#pragma once

#include <string>
#include <string_view>

namespace wrenlow::json::testing {

// Empty when every property holds, else a description of the first one broken.
std::string check_properties(std::string_view input);

}  // namespace wrenlow::json::testing
