// What differs between the platforms inside the loader: loading a library, and colour.
#pragma once

#include <string>

namespace testbed {

class ModuleLibrary {
  public:
    ModuleLibrary() = default;
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;
    ~ModuleLibrary();

    bool open(const std::string& path, std::string& error);
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
};

// Sets the console's text colour (a console-colour number 0..15) when standard output is a
// terminal; otherwise does nothing, so that piped output stays plain.
void applyConsoleColor(int color);

}  // namespace testbed
