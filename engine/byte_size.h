// Sizes and speeds as people write them: "300000", "512K", "2M", "1.5G" (K = 1024 bytes; a
// trailing "B" is allowed: "2MB").
#pragma once

#include <cstdint>
#include <string_view>

namespace engine {

// The bytes `text` names; -1 when it names none (empty, negative, not a number, an unknown unit,
// more than 9e18).
int64_t ParseByteSize(std::string_view text);

}  // namespace engine
