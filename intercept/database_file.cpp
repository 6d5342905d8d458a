/*
 * Opens a database through the reader's own file source and turns its Damage exception into null.
 */
#include "intercept/database_file.h"

namespace intercept {

std::unique_ptr<mirrel::msf::Source> openDatabase(const std::string& path) {
    try {
        return std::make_unique<mirrel::msf::FileSource>(path);
    } catch (const mirrel::msf::Damage&) {
        return nullptr;
    }
}

}  // namespace intercept
