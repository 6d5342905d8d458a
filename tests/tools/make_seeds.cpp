// Not a test: writes the fuzzer's committed seed images (tests/tools/fuzz_corpus).
// Built as pe_fuzz_seeds: build/linux/bin/pe_fuzz_seeds tests/tools/fuzz_corpus
#include <cstring>
#include <fstream>
#include <string>

#include "engine/pattern_scan.h"
#include "pe_writer.h"
#include "size/sprint_intercept.h"

using namespace pe_writer;

namespace {

// The stream is a temporary, so its destructor flushes and closes the file before this returns.
// Binary mode keeps a 0x0A byte from being widened to CR LF on Windows.
void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Image::add() places the first section at RVA 0x1000, so the two copies land at 0x1010 and
// 0x1040.
std::vector<std::uint8_t> codeWithPatterns() {
    std::vector<std::uint8_t> text(0x200, 0xCC);
    std::memcpy(text.data() + 0x10, mirrel::kNameTableBytes, sizeof(mirrel::kNameTableBytes));
    std::memcpy(text.data() + 0x40, mirrel::kObjectTableBytes, sizeof(mirrel::kObjectTableBytes));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    {
        Image image;
        image.add(".text", codeWithPatterns());
        // No file bytes but 0x3000 mapped: .bss takes 0x2000 to 0x4FFF, and build() puts the
        // export section at 0x5000.
        image.add(".bss", {}, 0x3000);
        image.exports = {{mirrel::kSprintPressedSymbol, 0x1100, ""},
                         {mirrel::kSprintReleasedSymbol, 0x1180, ""}};
        write(folder + "/game.exe", image.build());
    }
    {
        Image image;
        image.add(".text", std::vector<std::uint8_t>(0x200, 0xC3));
        // The forwarder makes addExportSection() ignore the RVA of 0 and store the address of the
        // forwarder text instead.
        image.exports = {{mirrel::kSprintPressedSymbol, 0, "OTHER.SprintPressed"},
                         {"Alpha", 0x1000, ""}};
        CodeView record{"C:\\game.pdb", {}, 3, false};
        // Sixteen distinct bytes: 0x00, 0x11 and so on up to 15 * 17 = 0xFF.
        for (int i = 0; i < 16; ++i) record.guid[i] = std::uint8_t(i * 17);
        image.codeView = record;
        write(folder + "/forwarded_with_pdb.exe", image.build());
    }
    {
        Image image;
        image.add(".text", codeWithPatterns());
        // 0x40 file bytes in 0x1800 mapped ones: the rest of the section exists in memory alone.
        image.add(".data", std::vector<std::uint8_t>(0x40, 1), 0x1800);
        image.codeView = CodeView{"only-in-file.pdb", {}, 1, true};
        write(folder + "/pdb_in_file.exe", image.build());
    }
    return 0;
}
