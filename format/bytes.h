// Bounds-checked reads of the on-disk formats the project takes apart (PE images, MSF
// containers, program databases, CodeView records). A format's records are declared as
// structs of the little-endian field types below, their sizes checked by static_assert, and
// read whole through a View: every read lies inside the bytes or throws Damage, and a field
// is named where it is declared instead of at a bare offset where it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace mirrel::format {

// The bytes are damaged; `what()` says where. Readers throw it inside; their public calls turn
// it into their result type.
struct Damage : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An unsigned or signed integer stored least significant byte first. Alignment 1, so that a
// declared record has exactly its on-disk layout on every compiler.
template <typename T>
struct Le {
    static_assert(std::is_integral_v<T>);
    std::array<std::uint8_t, sizeof(T)> bytes;

    constexpr T get() const {
        std::make_unsigned_t<T> value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) {
            value = static_cast<std::make_unsigned_t<T>>(value << 8 | bytes[i]);
        }
        return static_cast<T>(value);
    }
    constexpr operator T() const { return get(); }
};

using le16 = Le<std::uint16_t>;
using le32 = Le<std::uint32_t>;
using le64 = Le<std::uint64_t>;
using les32 = Le<std::int32_t>;

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
static_assert(sizeof(le64) == 8 && alignof(le64) == 1);

// A record type a View may read: plain bytes, no padding the file does not have.
template <typename T>
concept Record = std::is_trivially_copyable_v<T> && alignof(T) == 1;

// A window on bytes held elsewhere. Offsets are relative to its start; nothing is read outside
// it, whatever the offsets a damaged file holds.
class View {
  public:
    constexpr View() = default;
    constexpr View(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <typename Container>
    requires requires(const Container& c) {
        { c.data() } -> std::convertible_to<const std::uint8_t*>;
        c.size();
    }
    constexpr View(const Container& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    constexpr const std::uint8_t* data() const { return data_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }

    // Whether `count` bytes from `at` lie inside, without overflow for any value.
    constexpr bool holds(std::uint64_t at, std::uint64_t count) const {
        return at <= size_ && count <= size_ - at;
    }

    // The record at `at`; `what` names it in the Damage thrown when it does not fit.
    template <Record T>
    T read(std::uint64_t at, std::string_view what = "a record") const {
        need(at, sizeof(T), what);
        T record;
        std::memcpy(&record, data_ + at, sizeof(T));
        return record;
    }

    std::uint8_t u8(std::uint64_t at, std::string_view what = "a field") const {
        need(at, 1, what);
        return data_[at];
    }
    std::uint16_t u16(std::uint64_t at, std::string_view what = "a field") const {
        return read<le16>(at, what);
    }
    std::uint32_t u32(std::uint64_t at, std::string_view what = "a field") const {
        return read<le32>(at, what);
    }
    std::uint64_t u64(std::uint64_t at, std::string_view what = "a field") const {
        return read<le64>(at, what);
    }

    // `count` bytes from `at`, as a View of their own.
    View sub(std::uint64_t at, std::uint64_t count, std::string_view what = "a range") const {
        need(at, count, what);
        return View(data_ + at, static_cast<std::size_t>(count));
    }
    // Everything from `at` on.
    View from(std::uint64_t at, std::string_view what = "a range") const {
        need(at, 0, what);
        return View(data_ + at, size_ - static_cast<std::size_t>(at));
    }

    // The NUL-terminated text at `at`, which must end inside the view.
    std::string_view text(std::uint64_t at, std::string_view what = "a name") const {
        need(at, 0, what);
        const auto* begin = reinterpret_cast<const char*>(data_) + at;
        const void* end = std::memchr(begin, 0, size_ - static_cast<std::size_t>(at));
        if (end == nullptr) throw Damage(std::string(what) + " runs past its end");
        return std::string_view(begin,
                                static_cast<std::size_t>(static_cast<const char*>(end) - begin));
    }

  private:
    void need(std::uint64_t at, std::uint64_t count, std::string_view what) const {
        if (!holds(at, count)) throw Damage(std::string(what) + " lies past the end");
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// Reads records one after another, as a stream of variable-length records is laid out.
class Cursor {
  public:
    explicit Cursor(View view, std::uint64_t at = 0) : view_(view), at_(at) {}

    template <Record T>
    T take(std::string_view what = "a record") {
        T record = view_.read<T>(at_, what);
        at_ += sizeof(T);
        return record;
    }
    void skip(std::uint64_t count, std::string_view what = "a record") {
        view_.sub(at_, count, what);
        at_ += count;
    }
    std::uint64_t at() const { return at_; }
    std::uint64_t left() const { return at_ <= view_.size() ? view_.size() - at_ : 0; }
    bool done() const { return left() == 0; }

  private:
    View view_;
    std::uint64_t at_;
};

}  // namespace mirrel::format
