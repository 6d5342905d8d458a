// A program database file opened for the reader through the platform's own calls.
#pragma once

#include <memory>
#include <string>

#include "pdb/msf.h"

namespace intercept {

// Null when the path names no regular file that can be opened for reading. Others may go on
// reading, writing or replacing the file meanwhile; it is closed with the source.
std::unique_ptr<mirrel::msf::Source> openDatabase(const std::string& path);

}  // namespace intercept
