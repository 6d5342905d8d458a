/*
 * Lists the paths where an image's program database may lie, then tries them in order against the
 * image's debug record. The list from databaseCandidates is passed to rvaFromDatabases together
 * with that record. Files that cannot be read or that belong to another build are skipped; the
 * first match settles the result, even when that is no answer.
 */
#include "intercept/database_search.h"

#include <algorithm>

#include "intercept/database_file.h"
#include "pdb/pdb.h"

namespace intercept {

namespace {

bool isSeparator(char ch) {
    return ch == '\\' || ch == '/';
}

std::string_view fileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

void addOnce(std::vector<std::string>& paths, std::string path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(std::move(path));
}

// With the list "C:\a; srv*x ;D:/b/" and the file g.pdb this adds C:\a\g.pdb and D:/b/g.pdb: the
// middle entry holds a '*', and the last already ends in a separator.
void addFolders(std::vector<std::string>& paths, std::string_view list, std::string_view file) {
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        const std::string_view folder = trimmed(list.substr(0, end));
        // The last entry has no ';' after it, so end equals the list's size; the min then removes
        // exactly what is left, which ends the loop.
        list.remove_prefix(std::min(end + 1, list.size()));
        // Server and cache entries name a store and how to reach it, not a folder.
        if (folder.empty() || folder.find('*') != std::string_view::npos) continue;
        std::string path(folder);
        if (!isSeparator(path.back())) path += '\\';
        path += file;
        addOnce(paths, std::move(path));
    }
}

}  // namespace

std::vector<std::string> databaseCandidates(std::string_view recordedPath,
                                            std::string_view executablePath,
                                            std::string_view symbolPath,
                                            std::string_view altSymbolPath) {
    std::vector<std::string> paths;
    const std::string_view file = fileNameOf(recordedPath);
    // A recorded path that is empty or ends in a separator gives no file name to look for in any
    // folder.
    if (file.empty()) return paths;
    paths.emplace_back(recordedPath);
    const std::size_t slash = executablePath.find_last_of("\\/");
    // The separator is kept; an executable path without one leaves just the file name.
    std::string beside(slash == std::string_view::npos ? std::string_view()
                                                       : executablePath.substr(0, slash + 1));
    beside += file;
    addOnce(paths, std::move(beside));
    addFolders(paths, symbolPath, file);
    addFolders(paths, altSymbolPath, file);
    return paths;
}

std::optional<std::uint32_t> rvaFromDatabases(const std::vector<std::string>& candidates,
                                              const DebugRecord& record, const std::string& name,
                                              std::uint64_t imageSize) noexcept {
    // The game's thread is ours only for this call: nothing may leave it, memory running
    // out included.
    try {
        const std::vector<std::string> names{name};
        for (const std::string& path : candidates) {
            const std::unique_ptr<mirrel::msf::Source> file = openDatabase(path);
            if (!file) continue;
            const mirrel::pdb::Result result = mirrel::pdb::lookupProcedures(*file, names);
            if (!result.error.empty()) continue;
            // Either age differing may make the service call it another build's: then it has
            // the say.
            if (result.guid != record.guid || result.age != record.age ||
                result.infoAge != record.age)
                continue;
            // The database of this build: the service would read this one too.
            if (result.symbols.empty() || !result.symbols.front()) return std::nullopt;
            const std::optional<std::uint32_t> rva = result.symbols.front()->rva;
            // RVA 0 is the start of the image's headers, not a function; the upper bound keeps the
            // caller's base + rva inside the image.
            if (!rva || *rva == 0 || *rva >= imageSize) return std::nullopt;
            return rva;
        }
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace intercept
