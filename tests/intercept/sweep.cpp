// Sweeps functions against Zydis: every instruction of each body is decoded by both, and each
// prologue our planner accepts is relocated and checked. Exported functions of shared
// libraries come from "LIBRARY VALUE SIZE NAME" lines on standard input (both numbers in
// hex), as scripts/sweep-exports.sh writes them from nm; the PE files named as arguments give
// the function ranges of their exception directory (.pdata), the records of every function
// compiled for x64 Windows that has a frame. Prints the figures.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "intercept/x86/decode.h"
#include "intercept/x86/plan.h"
#include "intercept/x86/relocate.h"
#include "tests/intercept/zydis_oracle.h"

namespace {

struct Figures {
    std::size_t libraries = 0, peFiles = 0, functions = 0, fragments = 0;
    std::size_t compared = 0, vectorCompared = 0, lengthMismatches = 0, otherMismatches = 0;
    std::size_t refusedByUs = 0, refusedByZydis = 0;
    std::size_t prologuesRelocated = 0, wrongRelocations = 0, outOfReach = 0;
    std::map<std::string, std::size_t> prologuesRefused;
    std::size_t branchesIntoPatch = 0;
    std::vector<std::string> examples;
};

const char* statusName(intercept::PlanStatus status) {
    switch (status) {
        case intercept::PlanStatus::kOk:
            return "ok";
        case intercept::PlanStatus::kUndecodable:
            return "undecodable";
        case intercept::PlanStatus::kTooShort:
            return "too short";
        case intercept::PlanStatus::kBranchIntoPatch:
            return "branch into the moved bytes";
        case intercept::PlanStatus::kUnrelocatable:
            return "unrelocatable instruction";
    }
    return "?";
}

// Whether the instruction at `code` is VEX or EVEX: C4, C5 or 62 after the legacy prefixes.
bool isVector(const std::uint8_t* code, std::size_t length) {
    static constexpr std::uint8_t kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65,
                                                 0x66, 0x67, 0xF0, 0xF2, 0xF3};
    std::size_t n = 0;
    while (n < length &&
           std::find(std::begin(kPrefixes), std::end(kPrefixes), code[n]) != std::end(kPrefixes)) {
        ++n;
    }
    return n < length && (code[n] == 0xC4 || code[n] == 0xC5 || code[n] == 0x62);
}

void note(Figures& f, const std::string& text) {
    if (f.examples.size() < 30) f.examples.push_back(text);
}

// `code` holds the function's `size` bytes and at least 32 readable bytes from its start; it
// is taken to lie at `address`. Only instructions are swept when `entry` is false: a part of
// a function split off from it, whose start no caller reaches.
void sweepFunction(Figures& f, const std::string& name, const std::uint8_t* code, std::size_t size,
                   std::uint64_t address, bool entry, std::mt19937_64& random) {
    ++(entry ? f.functions : f.fragments);
    for (std::size_t at = 0; at < size;) {
        const std::size_t available = std::min<std::size_t>(15, size - at);
        const oracle::Comparison c = oracle::compareInstruction(code + at, available, address + at);
        switch (c.agreement) {
            case oracle::Agreement::kBothDecode:
                ++f.compared;
                if (isVector(code + at, c.length)) ++f.vectorCompared;
                break;
            case oracle::Agreement::kMismatch:
                ++f.compared;
                if (c.detail.rfind("length", 0) == 0) {
                    ++f.lengthMismatches;
                } else {
                    ++f.otherMismatches;
                }
                note(f, name + "+" + std::to_string(at) + ": " + c.detail);
                break;
            case oracle::Agreement::kOnlyZydis:
                ++f.refusedByUs;
                note(f, name + "+" + std::to_string(at) + ": only Zydis decodes " +
                            oracle::hex(code + at, c.length));
                break;
            case oracle::Agreement::kOnlyOurs:
                ++f.refusedByZydis;
                note(f, name + "+" + std::to_string(at) + ": only we decode " +
                            oracle::hex(code + at, c.length));
                break;
            case oracle::Agreement::kNeither:
                break;
        }
        if (c.length == 0) break;  // data, or out of step: the rest of the body is not swept
        at += c.length;
    }

    if (!entry) return;
    // Prologues as an attach sees them: whatever can be read, not only the symbol's bytes.
    const auto plan = intercept::planPrologue(code, 32);
    if (plan.status != intercept::PlanStatus::kOk) {
        ++f.prologuesRefused[statusName(plan.status)];
        return;
    }
    if (intercept::branchesInto(code, size, true, plan.instructions[0].length, plan.covered)) {
        ++f.branchesIntoPatch;
        note(f, name + ": branches into its patch");
    }
    const std::int64_t distance =
        static_cast<std::int64_t>(random() % (std::uint64_t{3} << 30)) - (std::int64_t{3} << 29);
    const std::uint64_t trampoline = address + static_cast<std::uint64_t>(distance);
    std::uint8_t out[intercept::kMaxTrampolineSize];
    const std::size_t written =
        intercept::relocate(plan, code, address, out, trampoline, sizeof out);
    if (written == 0) {
        ++f.outOfReach;
        return;
    }
    ++f.prologuesRelocated;
    const std::string problem =
        oracle::checkRelocation(plan, code, address, out, written, trampoline);
    if (!problem.empty()) {
        ++f.wrongRelocations;
        note(f, name + ": " + problem);
    }
}

template <class T>
bool readAt(const std::vector<std::uint8_t>& bytes, std::size_t at, T& out) {
    if (at > bytes.size() || bytes.size() - at < sizeof out) return false;
    std::memcpy(&out, bytes.data() + at, sizeof out);
    return true;
}

// Lays the sections of a PE32+ file out at their addresses and sweeps each function range
// of its exception directory. False when the file is no such image.
bool sweepPe(Figures& f, const std::string& path, std::mt19937_64& random) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
    std::uint32_t pe = 0, signature = 0;
    std::uint16_t machine = 0, sectionCount = 0, optionalSize = 0, magic = 0;
    if (!readAt(file, 0x3C, pe) || !readAt(file, pe, signature) || signature != 0x4550 ||
        !readAt(file, pe + 4, machine) || machine != 0x8664 ||
        !readAt(file, pe + 6, sectionCount) || !readAt(file, pe + 20, optionalSize)) {
        return false;
    }
    const std::size_t optional = pe + 24;
    std::uint64_t imageBase = 0;
    std::uint32_t imageSize = 0, directoryCount = 0, pdata = 0, pdataSize = 0;
    if (!readAt(file, optional, magic) || magic != 0x20B ||
        !readAt(file, optional + 24, imageBase) || !readAt(file, optional + 56, imageSize) ||
        !readAt(file, optional + 108, directoryCount) || directoryCount <= 3 ||
        !readAt(file, optional + 112 + 3 * 8, pdata) ||
        !readAt(file, optional + 112 + 3 * 8 + 4, pdataSize) || imageSize > (1u << 30)) {
        return false;
    }
    // Room behind the image for the 32 bytes a prologue plan reads.
    std::vector<std::uint8_t> image(std::size_t{imageSize} + 32, 0);
    const std::size_t sections = optional + optionalSize;
    for (std::size_t n = 0; n < sectionCount; ++n) {
        std::uint32_t virtualSize = 0, rva = 0, rawSize = 0, raw = 0;
        const std::size_t header = sections + 40 * n;
        if (!readAt(file, header + 8, virtualSize) || !readAt(file, header + 12, rva) ||
            !readAt(file, header + 16, rawSize) || !readAt(file, header + 20, raw)) {
            return false;
        }
        std::size_t size = std::min(rawSize, virtualSize == 0 ? rawSize : virtualSize);
        if (raw > file.size() || rva > imageSize) return false;
        size = std::min({size, file.size() - raw, std::size_t{imageSize} - rva});
        std::memcpy(image.data() + rva, file.data() + raw, size);
    }
    ++f.peFiles;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    for (std::uint32_t at = pdata; at + 12 <= std::uint64_t{pdata} + pdataSize; at += 12) {
        std::uint32_t begin = 0, end = 0, unwind = 0;
        if (!readAt(image, at, begin) || !readAt(image, at + 4, end) ||
            !readAt(image, at + 8, unwind) || begin >= end || end > imageSize) {
            continue;
        }
        // Unwind data chained to another record's: a part of that function, not an entry.
        std::uint8_t versionAndFlags = 0;
        const bool chained = (unwind & 1) != 0 || !readAt(image, unwind, versionAndFlags) ||
                             ((versionAndFlags >> 3) & 4) != 0;
        char label[32];
        std::snprintf(label, sizeof label, "+%x", begin);
        sweepFunction(f, name + label, image.data() + begin, end - begin, imageBase + begin,
                      !chained, random);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Figures f;
    std::mt19937_64 random(12345);
    std::map<std::string, std::uintptr_t> bases;
    std::set<std::uintptr_t> seen;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string library, value, sizeText, name;
        if (!(in >> library >> value >> sizeText >> name)) continue;
        const std::size_t size = std::stoull(sizeText, nullptr, 16);
        if (size == 0) continue;
        auto base = bases.find(library);
        if (base == bases.end()) {
            void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
            link_map* map = nullptr;
            if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) {
                std::cerr << "cannot load " << library << '\n';
                base = bases.emplace(library, 0).first;
            } else {
                ++f.libraries;
                base = bases.emplace(library, map->l_addr).first;
            }
        }
        if (base->second == 0) continue;
        const std::uintptr_t address = base->second + std::stoull(value, nullptr, 16);
        if (!seen.insert(address).second) continue;  // aliases and symbol versions
        sweepFunction(f, name, reinterpret_cast<const std::uint8_t*>(address), size, address, true,
                      random);
    }
    for (int n = 1; n < argc; ++n) {
        if (!sweepPe(f, argv[n], random)) std::cerr << "not a PE32+ x64 image: " << argv[n] << '\n';
    }

    std::printf("libraries                          %zu\n", f.libraries);
    std::printf("PE files                           %zu\n", f.peFiles);
    std::printf("functions                          %zu\n", f.functions);
    std::printf("split-off function parts (PE)      %zu\n", f.fragments);
    std::printf("instructions compared              %zu\n", f.compared);
    std::printf("  of which VEX or EVEX             %zu\n", f.vectorCompared);
    std::printf("length mismatches                  %zu\n", f.lengthMismatches);
    std::printf("other mismatches                   %zu\n", f.otherMismatches);
    std::printf("instructions only Zydis decodes    %zu\n", f.refusedByUs);
    std::printf("instructions only we decode        %zu\n", f.refusedByZydis);
    std::printf("prologues relocated and checked    %zu\n", f.prologuesRelocated);
    std::printf("wrong relocations                  %zu\n", f.wrongRelocations);
    std::printf("prologues with an operand too far  %zu\n", f.outOfReach);
    std::printf("functions branching into the patch %zu\n", f.branchesIntoPatch);
    for (const auto& [reason, count] : f.prologuesRefused) {
        std::printf("prologues refused: %-15s %zu\n", reason.c_str(), count);
    }
    for (const std::string& example : f.examples) std::printf("  %s\n", example.c_str());
    return f.lengthMismatches == 0 && f.wrongRelocations == 0 ? 0 : 1;
}
