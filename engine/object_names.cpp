#include "engine/object_names.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pattern_scan.h"

namespace mirrel {

namespace {

using host::readField;
namespace layout = host::layout;

// The layout gives the name table's chunk array no length. The engine keeps it in a
// fixed-size array whose unused slots are null, so a chunk counts as part of the table only
// when no null slot comes before it; nothing past the first null slot is ever read.
const char* nameText(std::int32_t index) {
    if (nameTable == nullptr || index < 0) return nullptr;
    const std::int64_t chunkNumber = index / layout::kNamesPerChunk;
    const void* chunk = nullptr;
    for (std::int64_t slot = 0; slot <= chunkNumber; ++slot) {
        chunk = readField<const void*>(nameTable, static_cast<std::size_t>(slot) * sizeof(void*));
        if (chunk == nullptr) return nullptr;
    }
    const auto entryOffset =
        static_cast<std::size_t>(index % layout::kNamesPerChunk) * sizeof(void*);
    const auto* entry = readField<const char*>(chunk, entryOffset);
    return entry == nullptr ? nullptr : entry + layout::kNameText;
}

// A short name as two pieces, so it can be compared without building a string: the entry's
// text after its last '/', then "_N" when the number is positive. The number never holds a
// '/', so cutting before appending gives the same result as cutting after.
struct ShortName {
    std::string_view text;
    char suffix[16];
    std::size_t suffixLength = 0;

    std::size_t size() const { return text.size() + suffixLength; }
    void appendTo(std::string& out) const {
        out.append(text);
        out.append(suffix, suffixLength);
    }
};

bool readShortName(const host::EngineObject* object, ShortName& name) {
    const char* text = nameText(readField<std::int32_t>(object, layout::kNameIndex));
    if (text == nullptr) return false;
    std::string_view whole(text);
    const auto slash = whole.rfind('/');
    name.text = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    name.suffixLength = 0;
    const auto number = readField<std::int32_t>(object, layout::kNameNumber);
    if (number > 0) {
        name.suffix[0] = '_';
        const auto result =
            std::to_chars(name.suffix + 1, name.suffix + sizeof(name.suffix), number);
        name.suffixLength = static_cast<std::size_t>(result.ptr - name.suffix);
    }
    return true;
}

const host::EngineObject* outerOf(const host::EngineObject* object) {
    return readField<const host::EngineObject*>(object, layout::kOuter);
}

// Whether the full name of `object` can equal `wanted`, judged from its class pointer and
// its own short name only: a full name ends with the short name, right after the space
// that follows the class or the dot that follows the innermost outer.
bool mayMatch(const host::EngineObject* object, std::string_view wanted) {
    // Only an object whose full name cannot be built has the empty full name.
    if (wanted.empty()) return true;
    if (readField<const host::EngineObject*>(object, layout::kClassObject) == nullptr) {
        return false;
    }
    ShortName own;
    if (!readShortName(object, own)) return false;
    const std::size_t ownSize = own.size();
    if (wanted.size() <= ownSize) return false;
    const std::size_t start = wanted.size() - ownSize;
    const char separator = wanted[start - 1];
    if (separator != ' ' && separator != '.') return false;
    return wanted.substr(start + own.text.size()) ==
               std::string_view(own.suffix, own.suffixLength) &&
           wanted.substr(start, own.text.size()) == own.text;
}

host::EngineObject* objectAt(std::int32_t index) {
    const auto* chunks = readField<const void*>(objectTable, layout::kObjectChunks);
    const auto chunkOffset =
        static_cast<std::size_t>(index / layout::kObjectsPerChunk) * sizeof(void*);
    const auto* chunk = readField<const void*>(chunks, chunkOffset);
    const auto entryOffset =
        static_cast<std::size_t>(index % layout::kObjectsPerChunk) * layout::kObjectEntrySize;
    return readField<host::EngineObject*>(chunk, entryOffset);
}

}  // namespace

std::string objectName(const host::EngineObject* object) {
    ShortName name;
    if (!readShortName(object, name)) return {};
    std::string result;
    result.reserve(name.size());
    name.appendTo(result);
    return result;
}

std::string objectFullName(const host::EngineObject* object) {
    const auto* classObject = readField<const host::EngineObject*>(object, layout::kClassObject);
    if (classObject == nullptr) return {};

    ShortName className, own;
    if (!readShortName(classObject, className) || !readShortName(object, own)) return {};
    std::vector<ShortName> outers;
    std::size_t size = className.size() + 1 + own.size();
    for (const auto* outer = outerOf(object); outer != nullptr; outer = outerOf(outer)) {
        ShortName& name = outers.emplace_back();
        if (!readShortName(outer, name)) return {};
        size += name.size() + 1;
    }

    std::string result;
    result.reserve(size);
    className.appendTo(result);
    result += ' ';
    for (auto outer = outers.rbegin(); outer != outers.rend(); ++outer) {
        outer->appendTo(result);
        result += '.';
    }
    own.appendTo(result);
    return result;
}

host::EngineObject* findEngineObject(std::string_view fullName) {
    if (!engineTablesLocated()) return nullptr;
    // The count is read anew before every step: a table that grows during the walk extends it.
    for (std::int32_t index = 0; index < readField<std::int32_t>(objectTable, layout::kObjectCount);
         ++index) {
        host::EngineObject* object = objectAt(index);
        if (object == nullptr || !mayMatch(object, fullName)) continue;
        if (objectFullName(object) == fullName) return object;
    }
    return nullptr;
}

}  // namespace mirrel
