// What must hold for any input, checked by the libFuzzer target and by the bounded random test,
// over every record of the program: nothing crashes; a value tree read back from its own text is
// the same tree; a record the text reader accepts writes, and its text reads back, through the
// text reader and through the value tree, as the same record; a text the record reader refuses is
// refused by the value-tree reader too; reading a record from the value tree of the text gives the
// same record as reading the text.
#pragma once

#include <string>
#include <string_view>

namespace wrenlow::json::testing {

// Empty when every property holds, else a description of the first one broken.
std::string check_properties(std::string_view input);

}  // namespace wrenlow::json::testing
