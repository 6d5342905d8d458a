// Writes the mods whose loading turns on the loader's own rules, each in a folder of its
// own with the DLLs it imports, for run_loader_cases.sh: FOLDER/CASE/mod.dll and its DLLs,
// and FOLDER/CASE/later/ for a folder searched after it. Unlike the unit tests' images,
// these are marked as DLLs and their sections readable, so that Wine's loader maps them.
// Usage: loader_cases FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mod_images.h"
#include "pe_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace mod_images;

void write(const fs::path& path, std::vector<std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    pe_writer::put16(bytes, pe_writer::kFileHeader + 18, 0x2022);  // executable, large, DLL
    const unsigned sections = bytes[pe_writer::kFileHeader + 2];
    for (unsigned i = 0; i < sections; ++i) {
        pe_writer::put32(bytes, pe_writer::sectionHeader(i) + 36,
                         i == 0 ? 0x60000020u : 0xC0000040u);  // code; data read and written
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: loader_cases FOLDER\n", stderr);
        return 2;
    }
    const fs::path root = argv[1];
    auto mod = [&root](const std::string& name, const std::vector<Library>& libraries) {
        write(root / name / "mod.dll", mod_images::mod(libraries));
    };
    // Every case has its later folder, most of them empty.
    auto later = [&root](const std::string& name) {
        fs::create_directories(root / name / "later");
    };
    auto put = [&root](const std::string& name, const std::string& file, const Exports& exports) {
        write(root / name / file, dll(exports));
    };
    const std::vector<Library> importsF = {{"lib.dll", {{"F"}}}};

    put("plain", "lib.dll", named({"F"}));
    mod("plain", importsF);
    put("missing_function", "lib.dll", named({"G"}));
    mod("missing_function", importsF);

    put("forward", "lib.dll", forwarding({"F"}, {"other.G"}));
    put("forward", "other.dll", named({"G"}));
    mod("forward", importsF);
    put("forward_ordinal", "lib.dll", forwarding({"F"}, {"other.#2"}));
    put("forward_ordinal", "other.dll", named({"A", "B"}));
    mod("forward_ordinal", importsF);
    put("forward_absent_dll", "lib.dll", forwarding({"F"}, {"absent.G"}));
    mod("forward_absent_dll", importsF);
    put("forward_absent_function", "lib.dll", forwarding({"F"}, {"other.G"}));
    put("forward_absent_function", "other.dll", named({"H"}));
    mod("forward_absent_function", importsF);
    put("forward_self", "lib.dll", forwarding({"F"}, {"lib.F"}));
    mod("forward_self", importsF);
    put("forward_cycle", "lib.dll", forwarding({"F"}, {"b.G"}));
    put("forward_cycle", "b.dll", forwarding({"G"}, {"lib.F"}));
    mod("forward_cycle", importsF);

    Exports unsorted;  // "b" before "a"
    unsorted.functions = {kCodeRva, kCodeRva};
    unsorted.texts = {"b", "a"};
    unsorted.names = {{0, 0, 0}, {1, 0, 1}};
    put("unsorted_hint_right", "lib.dll", unsorted);
    mod("unsorted_hint_right", {{"lib.dll", {{"a", 0, 1}}}});
    put("unsorted_hint_wrong", "lib.dll", unsorted);
    mod("unsorted_hint_wrong", {{"lib.dll", {{"a", 0, 0}}}});
    Exports emptySlot = named({"a", "b"});
    emptySlot.functions[1] = 0;
    put("name_of_empty_slot", "lib.dll", emptySlot);
    mod("name_of_empty_slot", {{"lib.dll", {{"b", 0, 1}}}});

    put("bare_name_file", "lib", named({"F"}));
    mod("bare_name_file", {{"lib", {{"F"}}}});
    put("bare_name_dll", "lib.dll", named({"F"}));
    mod("bare_name_dll", {{"lib", {{"F"}}}});
    put("trailing_dot", "lib.dll", named({"F"}));
    mod("trailing_dot", {{"lib.dll.", {{"F"}}}});
    put("trailing_space", "lib.dll", named({"F"}));
    mod("trailing_space", {{"lib.dll ", {{"F"}}}});
    put("dot_no_extension", "lib", named({"F"}));
    mod("dot_no_extension", {{"lib.", {{"F"}}}});
    put("other_extension", "lib.drv", named({"F"}));
    mod("other_extension", {{"lib.drv", {{"F"}}}});

    mod("api_set_made_up", {{"api-ms-win-core-madeup-l1-1-0.dll", {{"F"}}}});
    mod("ext_set_made_up", {{"ext-ms-win-madeup-l1-1-0.dll", {{"F"}}}});
    mod("api_set_real", {{"api-ms-win-core-synch-l1-2-0.dll", {{"Sleep"}}}});
    mod("api_set_real_no_function", {{"api-ms-win-core-synch-l1-2-0.dll", {{"NoDllHasThis"}}}});

    {
        std::vector<std::uint8_t> bytes = mod_images::mod(importsF);
        const std::size_t entry = idataOffset(bytes) + 2 * 20;
        bytes[entry + 3] |= 0x80;  // bit 31 of the name's entry
        write(root / "entry_bit31" / "mod.dll", bytes);
        put("entry_bit31", "lib.dll", named({"F"}));
    }
    for (const auto& [name, field] : {std::pair<std::string, int>{"descriptor_no_name", 12},
                                      std::pair<std::string, int>{"descriptor_no_thunks", 16}}) {
        std::vector<std::uint8_t> bytes =
            mod_images::mod({{"lib.dll", {{"F"}}}, {"absent.dll", {{"x"}}}});
        pe_writer::put32(bytes, idataOffset(bytes) + 20 + static_cast<std::size_t>(field), 0);
        write(root / name / "mod.dll", bytes);
        put(name, "lib.dll", named({"F"}));
    }
    fs::create_directories(root / "folder_named_like_dll" / "lib.dll");
    put("folder_named_like_dll", "later/lib.dll", named({"F"}));
    mod("folder_named_like_dll", importsF);
    for (const auto& entry : fs::directory_iterator(root)) later(entry.path().filename().string());
    return 0;
}
