#include "wine_code.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/pe_image.h"

namespace bench {

CodeCorpus readCodeSections(const std::string& folder) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".dll") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());

    CodeCorpus corpus;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
        const auto read = mirrel::pe::readImage(std::move(file));
        if (!read.value) continue;
        const auto& image = *read.value;
        bool counted = false;
        for (const auto& section : image.sections) {
            if (section.name != ".text") continue;
            const std::size_t size = std::min(section.virtualSize, section.rawSize);
            if (section.rawOffset > image.file.size() ||
                image.file.size() - section.rawOffset < size) {
                continue;
            }
            const auto* begin = image.file.data() + section.rawOffset;
            corpus.bytes.insert(corpus.bytes.end(), begin, begin + size);
            counted = true;
        }
        if (counted) ++corpus.files;
    }
    return corpus;
}

}  // namespace bench
