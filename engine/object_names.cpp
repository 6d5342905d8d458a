#include "engine/object_names.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/pattern_scan.h"
#include "engine/prefetch.h"

namespace mirrel {

namespace {

using host::readField;
namespace layout = host::layout;

// A chunk is readable when its own slot of the name table's chunk array holds one. The
// engine may leave a slot empty before a filled one, so an empty slot hides nothing after
// it; the engine's own indices say which slots exist.
class NameReader {
  public:
    // The entry's text: its line is prefetched only, the pointers on the way are read.
    void prefetchText(std::int32_t index) {
        if (const char* at = text(index)) prefetchLine(at);
    }

    const char* text(std::int32_t index) {
        if (nameTable == nullptr || index < 0) return nullptr;
        const auto* chunk = readField<const void*>(
            nameTable, static_cast<std::size_t>(index / layout::kNamesPerChunk) * sizeof(void*));
        if (chunk == nullptr) return nullptr;
        const auto entryOffset =
            static_cast<std::size_t>(index % layout::kNamesPerChunk) * sizeof(void*);
        const auto* entry = readField<const char*>(chunk, entryOffset);
        return entry == nullptr ? nullptr : entry + layout::kNameText;
    }
};

// A short name as two pieces, so it can be compared without building a string: the entry's
// text after its last '/', then "_N" when the number is positive. The number never holds a
// '/', so cutting before appending gives the same result as cutting after.
struct ShortName {
    std::string_view text;
    char suffix[16];
    std::size_t suffixLength = 0;

    std::size_t size() const { return text.size() + suffixLength; }
    std::string_view suffixView() const { return {suffix, suffixLength}; }
    void appendTo(std::string& out) const {
        out.append(text);
        out.append(suffix, suffixLength);
    }
};

void makeShortName(std::string_view whole, std::int32_t number, ShortName& name) {
    const auto slash = whole.rfind('/');
    name.text = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    name.suffixLength = 0;
    if (number > 0) {
        name.suffix[0] = '_';
        const auto result =
            std::to_chars(name.suffix + 1, name.suffix + sizeof(name.suffix), number);
        name.suffixLength = static_cast<std::size_t>(result.ptr - name.suffix);
    }
}

bool readShortName(NameReader& names, const host::EngineObject* object, ShortName& name) {
    const char* text = names.text(readField<std::int32_t>(object, layout::kNameIndex));
    if (text == nullptr) return false;
    makeShortName(text, readField<std::int32_t>(object, layout::kNameNumber), name);
    return true;
}

const host::EngineObject* outerOf(const host::EngineObject* object) {
    return readField<const host::EngineObject*>(object, layout::kOuter);
}

bool startsWithClass(std::string_view wanted, const ShortName& className) {
    const std::size_t size = className.size();
    return wanted.size() > size && wanted[size] == ' ' &&
           wanted.substr(0, className.text.size()) == className.text &&
           wanted.substr(className.text.size(), className.suffixLength) == className.suffixView();
}

// Whether the full name of an object can equal `wanted`, judged without building it. A
// full name starts with the class's short name and a space, and ends with the object's own
// short name right after that space or after the dot that follows the innermost outer.
// One walk meets few classes and many objects, so each class's verdict is kept for the walk.
class MatchFilter {
  public:
    explicit MatchFilter(std::string_view wanted) : wanted_(wanted) {}

    bool mayMatch(const host::EngineObject* object) {
        // Only an object whose full name cannot be built has the empty full name.
        if (wanted_.empty()) return true;
        const auto* classObject =
            readField<const host::EngineObject*>(object, layout::kClassObject);
        if (classObject == nullptr) return false;
        // The last character is known from the number alone when there is one.
        const auto number = readField<std::int32_t>(object, layout::kNameNumber);
        if (number > 0 && wanted_.back() != static_cast<char>('0' + number % 10)) return false;
        if (!classMatches(classObject)) return false;

        const char* text = names_.text(readField<std::int32_t>(object, layout::kNameIndex));
        if (text == nullptr) return false;
        const std::string_view whole(text);
        if (number <= 0 && !whole.empty() && whole.back() != '/' &&
            wanted_.back() != whole.back()) {
            return false;
        }

        ShortName own;
        makeShortName(whole, number, own);
        const std::size_t ownSize = own.size();
        if (wanted_.size() <= ownSize) return false;
        const std::size_t start = wanted_.size() - ownSize;
        const char separator = wanted_[start - 1];
        if (separator != ' ' && separator != '.') return false;
        return wanted_.substr(start + own.text.size()) == own.suffixView() &&
               wanted_.substr(start, own.text.size()) == own.text;
    }

    // Makes the reads mayMatch will make for `object` early, and only those: its name's text is
    // wanted only when its class is already known to match.
    void prefetchName(const host::EngineObject* object) {
        if (wanted_.empty()) return;
        const auto* classObject =
            readField<const host::EngineObject*>(object, layout::kClassObject);
        if (classObject == nullptr) return;
        const auto number = readField<std::int32_t>(object, layout::kNameNumber);
        if (number > 0 && wanted_.back() != static_cast<char>('0' + number % 10)) return;
        const ClassVerdict& slot = classes_[slotOf(classObject)];
        if (slot.classObject != classObject || !slot.matches) return;
        names_.prefetchText(readField<std::int32_t>(object, layout::kNameIndex));
    }

  private:
    struct ClassVerdict {
        const host::EngineObject* classObject = nullptr;
        bool matches = false;
    };
    static constexpr std::size_t kClassSlots = 256;

    bool classMatches(const host::EngineObject* classObject) {
        ClassVerdict& slot = classes_[slotOf(classObject)];
        if (slot.classObject != classObject) {
            ShortName className;
            slot.classObject = classObject;
            slot.matches = readShortName(names_, classObject, className) &&
                           startsWithClass(wanted_, className);
        }
        return slot.matches;
    }

    static std::size_t slotOf(const host::EngineObject* classObject) {
        const auto address = reinterpret_cast<std::uintptr_t>(classObject);
        return ((address >> 4) ^ (address >> 12)) % kClassSlots;
    }

    std::string_view wanted_;
    NameReader names_;
    ClassVerdict classes_[kClassSlots];
};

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
    NameReader names;
    ShortName name;
    if (!readShortName(names, object, name)) return {};
    std::string result;
    result.reserve(name.size());
    name.appendTo(result);
    return result;
}

std::string objectFullName(const host::EngineObject* object) {
    const auto* classObject = readField<const host::EngineObject*>(object, layout::kClassObject);
    if (classObject == nullptr) return {};

    NameReader names;
    ShortName className, own;
    if (!readShortName(names, classObject, className) || !readShortName(names, object, own)) {
        return {};
    }
    std::vector<ShortName> outers;
    std::size_t size = className.size() + 1 + own.size();
    for (const auto* outer = outerOf(object); outer != nullptr; outer = outerOf(outer)) {
        ShortName& name = outers.emplace_back();
        if (!readShortName(names, outer, name)) return {};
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

// Objects lie scattered over the heap, so each one is a miss; asking for those some entries
// ahead keeps many in flight instead of one. Only entries below the count just read are
// looked at: those exist, in chunks that exist. The objects themselves are prefetched, not
// read, from far ahead; from nearer, once their lines have had time to come, their headers
// are read to prefetch the names the filter will want.
constexpr std::int32_t kObjectsAhead = 64;
constexpr std::int32_t kNamesAhead = 12;

host::EngineObject* findEngineObject(std::string_view fullName) {
    if (!engineTablesLocated()) return nullptr;
    MatchFilter filter(fullName);
    // The count is read anew before every step: a table that grows during the walk extends it.
    for (std::int32_t index = 0;; ++index) {
        const auto count = readField<std::int32_t>(objectTable, layout::kObjectCount);
        if (index >= count) break;
        if (count - index > kObjectsAhead) {
            if (const auto* ahead = objectAt(index + kObjectsAhead)) {
                prefetchLine(reinterpret_cast<const std::uint8_t*>(ahead) + layout::kClassObject);
            }
        }
        if (count - index > kNamesAhead) {
            if (const auto* ahead = objectAt(index + kNamesAhead)) filter.prefetchName(ahead);
        }
        host::EngineObject* object = objectAt(index);
        if (object == nullptr || !filter.mayMatch(object)) continue;
        if (objectFullName(object) == fullName) return object;
    }
    return nullptr;
}

}  // namespace mirrel
