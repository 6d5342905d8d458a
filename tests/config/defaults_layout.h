// What the store writes for the module's defaults, before the platform's line ends.
#pragma once

namespace mirrel::test {

inline constexpr const char* kDefaultsLayout =
    "{\n    \"Gorvan percentage\": 1.25,\n    \"Mirrel percentage\": 0.75\n}";

}  // namespace mirrel::test
