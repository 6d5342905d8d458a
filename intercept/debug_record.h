// The loaded image's CodeView record: which program database the linker wrote for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace intercept {

struct DebugRecord {
    std::string guid;  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, as the database's info stream
    std::uint32_t age = 0;
    std::string path;  // as the linker wrote it: absolute, relative or a bare file name
};

// The first "RSDS" record of the debug directory of a PE32+ image laid out as loaded (RVAs
// are offsets from `image`). Every read stays inside [image, image + size): a header,
// directory or record that reaches past it gives no record.
std::optional<DebugRecord> debugRecordOf(const std::uint8_t* image, std::size_t size);

}  // namespace intercept
