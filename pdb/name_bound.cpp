#include "pdb/name_bound.h"

#include <algorithm>
#include <cstddef>

namespace mirrel::pdb {

namespace {

// The walk below follows the demangler's grammar for the shapes names take (classes,
// templates, pointers, functions), adding up what each part renders as, with generous
// allowances for keywords and separators. A back-reference renders as what it names, whose
// size was worked out when it was memorised, so no text is made. A shape it does not follow
// falls back on a cruder bound.
struct Unknown {};
struct TooLarge {};

constexpr std::size_t kMaxBackrefs = 10;
constexpr int kMaxDepth = 1000;

struct Context {
    std::string_view names[kMaxBackrefs];  // as mangled, to drop repeats as the demangler does
    std::uint64_t nameSizes[kMaxBackrefs] = {};
    std::size_t nameCount = 0;
    std::uint64_t paramSizes[kMaxBackrefs] = {};
    std::size_t paramCount = 0;
};

enum class Quals { kDrop, kMangle, kResult };

class Walker {
  public:
    Walker(std::string_view mangled, std::uint64_t limit) : m_(mangled), limit_(limit) {}

    std::uint64_t whole() {
        // A string literal's bytes render as themselves, escaped.
        if (m_.starts_with("??_C@")) return add(16 * std::uint64_t{m_.size()}, 0);
        const std::uint64_t total = m_.starts_with("??_") ? special() : symbol();
        if (at_ != m_.size()) throw Unknown{};
        return total;
    }

  private:
    // Tables and type descriptors: a name, and for tables the class they are for.
    std::uint64_t special() {
        std::uint64_t total = 64;
        if (take("??_7") || take("??_8") || take("??_S") || take("??_R4")) {
            total = add(total, scopeChain());
            const char kind = next();
            if (kind != '6' && kind != '7') throw Unknown{};
            qualifiers();
            if (!take("@")) total = add(total, typeName());
            return total;
        }
        if (take("??_R0")) {
            total = add(total, type(Quals::kResult));
            if (!take("@8")) throw Unknown{};
            return total;
        }
        if (take("??_R2") || take("??_R3")) {
            total = add(total, typeName());
            take("8");
            return total;
        }
        if (take("??_R1")) {
            for (int i = 0; i < 4; ++i) number();
            total = add(total, scopeChain());
            take("8");
            return total;
        }
        return symbol();
    }

    // A symbol, also where one is nested (a local scope's function, a template argument
    // naming one): the demangler reads those with the same back-references.
    std::uint64_t symbol() {
        const Deeper deeper(depth_);
        if (!take("?") || ahead("?@") || ahead("$TSS")) throw Unknown{};
        // Tables, type descriptors, guards and initialisers: not followed.
        for (const std::string_view special :
             {"?_7", "?_8", "?_9", "?_A", "?_B", "?_C", "?_P", "?_R", "?_S", "?__"})
            if (ahead(special)) throw Unknown{};
        bool structor = false;
        std::uint64_t total = unqualifiedSymbolName(true, &structor);
        const std::uint64_t chain = scopeChain();
        // A constructor or destructor renders its class's name again.
        if (structor) total = add(total, chain + 1);
        total = add(total, chain);
        const char c = peek();
        if (c >= '0' && c <= '4') {
            ++at_;
            const bool pointer =
                ahead("$$Q") || std::string_view("APQRS").find(peek()) != std::string_view::npos;
            total = add(total, type(Quals::kDrop));
            if (pointer) {
                take("E"), take("I"), take("F");
            }
            qualifiers();
        } else {
            take("$$J0");
            const char functionClass = next();
            if (functionClass == '$') throw Unknown{};
            if (functionClass != '9') {
                if (std::string_view("GHOPWX").find(functionClass) != std::string_view::npos)
                    number();
                const bool member =
                    std::string_view("CDKLSTYZ").find(functionClass) == std::string_view::npos;
                total = add(total, functionType(member));
            }
        }
        return add(total, 100);
    }

    std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
        if (a > limit_ || b > limit_ || a + b > limit_) throw TooLarge{};
        return a + b;
    }
    bool ahead(std::string_view prefix) const { return m_.substr(at_).starts_with(prefix); }
    bool take(std::string_view prefix) {
        if (!ahead(prefix)) return false;
        at_ += prefix.size();
        return true;
    }
    char peek() const {
        if (at_ >= m_.size()) throw Unknown{};
        return m_[at_];
    }
    char next() {
        const char c = peek();
        ++at_;
        return c;
    }
    bool digitAhead() const { return at_ < m_.size() && m_[at_] >= '0' && m_[at_] <= '9'; }

    struct Deeper {
        explicit Deeper(int& depth) : depth_(depth) {
            if (++depth_ > kMaxDepth) throw Unknown{};
        }
        ~Deeper() { --depth_; }
        int& depth_;
    };

    void number() {
        take("?");
        if (digitAhead()) {
            ++at_;
            return;
        }
        while (peek() != '@') {
            if (peek() < 'A' || peek() > 'P') throw Unknown{};
            ++at_;
        }
        ++at_;
    }

    void memorize(std::string_view mangled, std::uint64_t size) {
        if (context_.nameCount >= kMaxBackrefs) return;
        for (std::size_t i = 0; i < context_.nameCount; ++i)
            if (context_.names[i] == mangled) return;
        context_.names[context_.nameCount] = mangled;
        context_.nameSizes[context_.nameCount++] = size;
    }

    // The demangler drops a memorised name equal to an earlier one by its rendered text, which
    // two mangled forms may share: a later reference may then name one memorised after.
    std::uint64_t backrefName() {
        const auto index = static_cast<std::size_t>(next() - '0');
        if (index >= context_.nameCount) throw Unknown{};
        return *std::max_element(context_.nameSizes + index,
                                 context_.nameSizes + context_.nameCount);
    }

    std::uint64_t simpleName(bool memorized) {
        const std::size_t end = m_.find('@', at_);
        if (end == std::string_view::npos || end == at_) throw Unknown{};
        const std::string_view name = m_.substr(at_, end - at_);
        at_ = end + 1;
        if (memorized) memorize(name, name.size());
        return name.size();
    }

    // `structor`: where a constructor's or destructor's template is told to its symbol.
    std::uint64_t templateInstantiation(bool memorized, bool* structor = nullptr) {
        const Deeper deeper(depth_);
        const std::size_t start = at_;
        take("?$");
        const Context outer = context_;
        context_ = Context{};
        std::uint64_t total = unqualifiedSymbolName(true, structor);
        total = add(total, templateArguments());
        context_ = outer;
        if (memorized) memorize(m_.substr(start, at_ - start), total);
        return total;
    }

    std::uint64_t unqualifiedSymbolName(bool memorized, bool* structor) {
        if (digitAhead()) return backrefName();
        if (ahead("?$")) return templateInstantiation(false, structor);
        if (take("?")) {
            const char code = next();
            if (code == '0' || code == '1') {
                if (!structor) throw Unknown{};
                *structor = true;
                return 2;
            }
            // A conversion operator renders its return type in its name too.
            if (code == 'B') {
                conversion_ = true;
                return 16;
            }
            if (code == '_') {
                const char second = next();
                if (second == 'R' || second == '_' || second == '?') throw Unknown{};
                return 48;
            }
            if ((code >= '2' && code <= '9') || (code >= 'A' && code <= 'Z')) return 32;
            throw Unknown{};
        }
        return simpleName(memorized);
    }

    std::uint64_t scopeChain() {
        std::uint64_t total = 0;
        while (!take("@")) {
            std::uint64_t piece = 0;
            if (digitAhead()) {
                piece = backrefName();
            } else if (ahead("?$")) {
                piece = templateInstantiation(true);
            } else if (take("?A")) {
                piece = 21;
                const std::size_t end = m_.find('@', at_);
                if (end == std::string_view::npos) throw Unknown{};
                memorize(m_.substr(at_, end - at_), piece);
                at_ = end + 1;
            } else if (take("?")) {
                // A local scope: its number, then the function it lies in, rendered whole.
                number();
                if (!take("?")) throw Unknown{};
                piece = add(symbol(), 32);
            } else {
                piece = simpleName(true);
            }
            total = add(total, add(piece, 2));
        }
        return total;
    }

    std::uint64_t typeName() {
        std::uint64_t first = 0;
        if (digitAhead()) {
            first = backrefName();
        } else if (ahead("?$")) {
            first = templateInstantiation(true);
        } else {
            first = simpleName(true);
        }
        return add(first, scopeChain());
    }

    std::uint64_t templateArguments() {
        std::uint64_t total = 2;
        while (!take("@")) {
            if (take("$S") || take("$$V") || take("$$$V") || take("$$Z")) continue;
            total = add(total, 2);
            if (take("$$Y")) {
                total = add(total, typeName());
            } else if (take("$$B")) {
                total = add(total, type(Quals::kDrop));
            } else if (take("$$C")) {
                total = add(total, type(Quals::kMangle));
            } else if (take("$0")) {
                number();
                total = add(total, 21);
            } else if (ahead("$1?") || ahead("$H?") || ahead("$I?") || ahead("$J?")) {
                // A pointer to a member or a symbol: its name is memorised too.
                ++at_;
                const char inheritance = next();
                const std::size_t start = at_;
                const std::uint64_t size = symbol();
                memorize(m_.substr(start, at_ - start), size);
                for (int i = inheritance == 'J'   ? 3
                             : inheritance == 'I' ? 2
                                                  : inheritance == 'H';
                     i > 0; --i) {
                    number();
                }
                total = add(total, add(size, 8));
            } else if (take("$E?")) {
                --at_;
                total = add(total, add(symbol(), 8));
            } else if (ahead("$") && !ahead("$$T") && !ahead("$$Q") && !ahead("$$A")) {
                throw Unknown{};
            } else {
                total = add(total, type(Quals::kDrop));
            }
        }
        return total;
    }

    void qualifiers() {
        if (std::string_view("ABCD").find(next()) == std::string_view::npos) throw Unknown{};
    }

    std::uint64_t type(Quals quals) {
        const Deeper deeper(depth_);
        std::uint64_t total = 0;
        if (quals == Quals::kMangle || (quals == Quals::kResult && take("?"))) {
            qualifiers();
            total = 16;
        }
        const char c = peek();
        if (c == 'T' || c == 'U' || c == 'V' || c == 'W') {
            ++at_;
            if (c == 'W' && !take("4")) throw Unknown{};
            return add(total, add(7, typeName()));
        }
        if (ahead("$$Q") || c == 'A' || c == 'P' || c == 'Q' || c == 'R' || c == 'S') {
            if (!take("$$Q")) ++at_;
            if (take("6")) return add(total, add(48, functionType(false)));
            if (take("8")) {
                // A pointer to a member function: the class, then the function.
                const std::uint64_t klass = typeName();
                return add(total, add(48, add(klass, functionType(true))));
            }
            if (digitAhead()) throw Unknown{};
            take("E"), take("I"), take("F");
            if (std::string_view("QRST").find(peek()) != std::string_view::npos) {
                // A pointer to a data member: its qualifiers, the class, then the type.
                ++at_;
                const std::uint64_t klass = typeName();
                return add(total, add(48, add(klass, type(Quals::kDrop))));
            }
            return add(total, add(40, type(Quals::kMangle)));
        }
        if (take("Y")) {
            // Rank, each dimension, then the element type.
            std::uint64_t dimensions = 0;
            const std::size_t rankAt = at_;
            number();
            const std::string_view rank = m_.substr(rankAt, at_ - rankAt);
            const std::uint64_t count = rank.size() == 1 ? std::uint64_t(rank[0] - '0') + 1 : 64;
            for (std::uint64_t i = 0; i < count && !ahead("$$C") && !ahead("@"); ++i) {
                if (count == 64) throw Unknown{};
                number();
                dimensions = add(dimensions, 24);
            }
            if (take("$$C")) qualifiers();
            return add(total, add(dimensions, type(Quals::kDrop)));
        }
        if (take("$$T")) return add(total, 16);
        if (take("$$A8@@")) return add(total, add(48, functionType(true)));
        if (take("$$A6")) return add(total, add(48, functionType(false)));
        if (std::string_view("XDCEFGHIJKMNO").find(c) != std::string_view::npos) {
            ++at_;
            return add(total, 20);
        }
        if (c == '_' && at_ + 1 < m_.size() &&
            std::string_view("NJKWQSU").find(m_[at_ + 1]) != std::string_view::npos) {
            at_ += 2;
            return add(total, 20);
        }
        throw Unknown{};
    }

    std::uint64_t functionType(bool member) {
        const Deeper deeper(depth_);
        std::uint64_t total = 64;
        if (member) {
            take("E"), take("I"), take("F");
            if (!take("G")) take("H");
            qualifiers();
        }
        next();  // the calling convention
        if (!take("@")) {
            const bool conversion = conversion_;
            conversion_ = false;
            const std::uint64_t result = type(Quals::kResult);
            total = add(total, conversion ? add(result, result) : result);
        }
        total = add(total, parameters());
        if (!take("_E") && !take("Z")) throw Unknown{};
        return total;
    }

    std::uint64_t parameters() {
        if (take("X")) return 4;
        std::uint64_t total = 2;
        while (!ahead("@") && !ahead("Z")) {
            total = add(total, 2);
            if (digitAhead()) {
                const auto index = static_cast<std::size_t>(next() - '0');
                if (index >= context_.paramCount) throw Unknown{};
                total = add(total, context_.paramSizes[index]);
                continue;
            }
            const std::size_t start = at_;
            const std::uint64_t size = type(Quals::kDrop);
            total = add(total, size);
            if (context_.paramCount < kMaxBackrefs && at_ - start > 1)
                context_.paramSizes[context_.paramCount++] = size;
        }
        if (!take("@")) take("Z");
        return total;
    }

    std::string_view m_;
    std::uint64_t limit_;
    std::size_t at_ = 0;
    int depth_ = 0;
    bool conversion_ = false;
    Context context_;
};

// No byte renders as more than this: the longest is a calling convention's one letter,
// "__attribute__((__swiftasynccall__))".
constexpr std::uint64_t kBytesPerByte = 40;

// For shapes the walk does not follow: a back-reference renders as no more than everything
// before it (what it names lies there), any other byte as no more than kBytesPerByte.
std::uint64_t crudeBound(std::string_view mangled, std::uint64_t limit) {
    std::uint64_t bound = 0;
    for (const char c : mangled) {
        bound += (c >= '0' && c <= '9' ? bound : 0) + kBytesPerByte;
        if (bound > limit) return limit + 1;
    }
    return bound;
}

}  // namespace

std::uint64_t renderBound(std::string_view mangled, std::uint64_t limit) {
    try {
        return Walker(mangled, limit).whole();
    } catch (const TooLarge&) {
        return limit + 1;
    } catch (const Unknown&) {
        return crudeBound(mangled, limit);
    }
}

}  // namespace mirrel::pdb
