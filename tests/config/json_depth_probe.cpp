// How deep a document the JSON library copies, compares and serialises on a 1 MiB stack:
// `json_depth_probe DEPTH` exits 0 when it survived, and dies of a stack overflow when
// not. scripts/measure-json-depth.sh searches the limit; the store's nesting bound keeps
// well below it.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace {

std::size_t depth = 0;
bool survived = false;

void probe() {
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "0";
    objects += std::string(depth, '}');
    for (const std::string* text : {&arrays, &objects}) {
        const nlohmann::json parsed = nlohmann::json::parse(*text);
        const nlohmann::json copy = parsed;
        if (!(copy == parsed) || copy.dump(4).empty() || copy.dump().size() < depth) return;
    }
    survived = true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: json_depth_probe DEPTH\n");
        return 2;
    }
    depth = std::strtoull(argv[1], nullptr, 10);
    constexpr std::size_t kStack = 1024 * 1024;
#if defined(_WIN32)
    const HANDLE thread = CreateThread(
        nullptr, kStack,
        [](void*) -> DWORD {
            probe();
            return 0;
        },
        nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return 3;
    WaitForSingleObject(thread, INFINITE);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStack);
    pthread_t thread;
    if (pthread_create(
            &thread, &attributes,
            [](void*) -> void* {
                probe();
                return nullptr;
            },
            nullptr) != 0)
        return 3;
    pthread_join(thread, nullptr);
#endif
    return survived ? 0 : 1;
}
