// Writes the --mod check's costliest inputs into a folder, for bench/mod_check_worst.sh:
//   repeated/: lib.dll, whose name table points 1,048,576 times at one 1,023-byte mangled
//     name, and mod.dll, which imports from it a name of the same member that it lacks;
//   folders/: mod.dll, importing one function from each of 20,000 DLLs that are nowhere,
//     and files/, a folder of 10,000 other files;
//   nested/: lib.dll, exporting 1,000 overloads of one member whose parameter types nest
//     class templates as deep as the longest name taken apart allows, and mod.dll, importing
//     1,000 others of them;
//   forwards/: lib.dll, whose 66 exports of 1,000-byte names each forward to the next, and
//     mod.dll, importing the first of them 10,000 times: each followed to the bound.
// Usage: mod_check_cases FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mod_images.h"
#include "tools/demangle.h"

namespace {

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: mod_check_cases FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // "int aaa...a" in 1,023 bytes; the mod asks for "float aaa...a".
    const std::string member = "?" + std::string(1023 - 6, 'a');
    mod_images::Exports exports;
    exports.functions = {mod_images::kCodeRva};
    exports.texts = {member + "@@3HA"};
    exports.names.assign(std::size_t{1} << 20, mod_images::Exports::Name{0, 0, 0});
    write(root / "repeated" / "lib.dll", mod_images::dll(exports));
    write(root / "repeated" / "mod.dll", mod_images::mod({{"lib.dll", {{member + "@@3MA"}}}}));

    std::vector<mod_images::Library> missing;
    for (int i = 0; i < 20000; ++i) {
        missing.push_back({"missing" + std::to_string(i) + ".dll", {{"Function"}}});
    }
    write(root / "folders" / "mod.dll", mod_images::mod(missing));
    std::filesystem::create_directories(root / "folders" / "files");
    for (int i = 0; i < 10000; ++i) {
        std::ofstream(root / "folders" / "files" / ("file" + std::to_string(i) + ".txt"));
    }
    // f(A<A<...<int>...>>, T) of one member, T one of a thousand: each name the demangler's
    // dearest within the length it takes apart.
    std::string nested = "H";
    while (nested.size() + 40 < mirrel::demangle::kMaxMangledLength)
        nested = "V?$A@" + nested + "@@";
    auto overload = [&nested](int i) {
        return "?f@C@@QEAAX" + nested + "V?$B@VT" + std::to_string(i) + "@@@@@Z";
    };
    std::vector<std::string> offered;
    std::vector<mod_images::Import> asked;
    for (int i = 0; i < 1000; ++i) {
        offered.push_back(overload(2 * i));
        asked.push_back({overload(2 * i + 1)});
    }
    write(root / "nested" / "lib.dll", mod_images::dll(mod_images::named(offered)));
    write(root / "nested" / "mod.dll", mod_images::mod({{"lib.dll", asked}}));

    std::vector<std::string> chained, forwards;
    for (int i = 0; i < 66; ++i) {
        const std::string number = std::to_string(100 + i);
        chained.push_back("F" + number + std::string(1000 - 1 - number.size(), 'f'));
    }
    for (int i = 0; i < 66; ++i) forwards.push_back(i < 65 ? "lib." + chained[i + 1] : "");
    write(root / "forwards" / "lib.dll",
          mod_images::dll(mod_images::forwarding(chained, forwards)));
    write(root / "forwards" / "mod.dll",
          mod_images::mod({{"lib.dll", std::vector<mod_images::Import>(10000, {chained[0]})}}));
    return 0;
}
