// Sweeps exported functions of shared libraries against Zydis: every instruction of each
// body is decoded by both, and each prologue our planner accepts is relocated and checked.
// Reads "LIBRARY VALUE SIZE NAME" lines (both numbers in hex) as scripts/sweep-exports.sh
// writes them from nm, and prints the figures.
#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "intercept/x86_decoder.h"
#include "tests/intercept/zydis_oracle.h"

namespace {

struct Figures {
    std::size_t libraries = 0, functions = 0;
    std::size_t compared = 0, lengthMismatches = 0, otherMismatches = 0;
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

void note(Figures& f, const std::string& text) {
    if (f.examples.size() < 30) f.examples.push_back(text);
}

void sweepFunction(Figures& f, const std::string& name, const std::uint8_t* code, std::size_t size,
                   std::mt19937_64& random) {
    ++f.functions;
    const auto address = reinterpret_cast<std::uint64_t>(code);
    for (std::size_t at = 0; at < size;) {
        const std::size_t available = std::min<std::size_t>(15, size - at);
        const oracle::Comparison c = oracle::compareInstruction(code + at, available, address + at);
        switch (c.agreement) {
            case oracle::Agreement::kBothDecode:
                ++f.compared;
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
                break;
            case oracle::Agreement::kOnlyOurs:
                ++f.refusedByZydis;
                break;
            case oracle::Agreement::kNeither:
                break;
        }
        if (c.length == 0) break;  // data, or out of step: the rest of the body is not swept
        at += c.length;
    }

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

}  // namespace

int main() {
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
        sweepFunction(f, name, reinterpret_cast<const std::uint8_t*>(address), size, random);
    }

    std::printf("libraries                          %zu\n", f.libraries);
    std::printf("functions                          %zu\n", f.functions);
    std::printf("instructions compared              %zu\n", f.compared);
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
