// The game's providers as a program of its own exports them: the module's ports hand their
// questions and answers through unchanged.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/game_providers.h"
#include "host/key_state.h"
#include "host/main_image.h"
#include "intercept/detours.h"

namespace {

std::array<std::uint8_t, 48> image{};
bool imageShown = true;
std::vector<int> keysAsked;
std::vector<std::string> symbolsAsked;
int sprintPressed = 0;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool mirrel_game_main_image(const void** base,
                                                                              std::size_t* size) {
    if (!imageShown) return false;
    *base = image.data();
    *size = image.size();
    return true;
}

extern "C" __attribute__((visibility("default"))) bool mirrel_game_key_state(int virtualKey) {
    keysAsked.push_back(virtualKey);
    return virtualKey == 'G';
}

extern "C" __attribute__((visibility("default"))) void* mirrel_game_symbol(const char* module,
                                                                           const char* function) {
    symbolsAsked.push_back(std::string(module) + "!" + function);
    return std::string(function) == "AFGCharacterPlayer::SprintPressed" ? &sprintPressed : nullptr;
}

namespace {

TEST(GameProviders, TheMainImageIsTheOneTheGameShows) {
    imageShown = true;
    const auto shown = host::mainImage();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->base, image.data());
    EXPECT_EQ(shown->size, image.size());

    imageShown = false;
    EXPECT_FALSE(host::mainImage().has_value());
    imageShown = true;
}

TEST(GameProviders, KeysAreAskedOfTheGameOneByOne) {
    keysAsked.clear();
    EXPECT_TRUE(host::keyDownOrPressed('G'));
    EXPECT_FALSE(host::keyDownOrPressed('H'));
    EXPECT_EQ(keysAsked, (std::vector<int>{'G', 'H'}));
}

TEST(GameProviders, FunctionsAreLookedUpByModuleAndName) {
    symbolsAsked.clear();
    EXPECT_EQ(DetourFindFunction("Game.exe", "AFGCharacterPlayer::SprintPressed"), &sprintPressed);
    EXPECT_EQ(DetourFindFunction("Game.exe", "Elsewhere"), nullptr);
    // A missing name is no question for the game.
    EXPECT_EQ(DetourFindFunction(nullptr, "Elsewhere"), nullptr);
    EXPECT_EQ(DetourFindFunction("Game.exe", nullptr), nullptr);
    EXPECT_EQ(symbolsAsked, (std::vector<std::string>{"Game.exe!AFGCharacterPlayer::SprintPressed",
                                                      "Game.exe!Elsewhere"}));
}

}  // namespace
