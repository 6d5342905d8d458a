// The CodeView record of the "RSDS" form that an image's debug directory points at: the
// identity of the program database the linker wrote (GUID and age), then the database's
// path, NUL-terminated. The program database's own info stream holds the same GUID.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "format/bytes.h"

namespace mirrel::format {

struct Guid {
    le32 data1;
    le16 data2;
    le16 data3;
    std::uint8_t data4[8];
};

struct CodeViewRsds {
    std::uint8_t signature[4];  // "RSDS"
    Guid guid;
    le32 age;

    bool isRsds() const { return std::memcmp(signature, "RSDS", sizeof(signature)) == 0; }
};

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(CodeViewRsds) == 24);
static_assert(Record<Guid> && Record<CodeViewRsds>);

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, as the symbol service spells it.
inline std::string guidText(const Guid& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

}  // namespace mirrel::format
