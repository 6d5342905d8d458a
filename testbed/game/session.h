// Plays a parsed session script against the loaded module and reports what the engine saw.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testbed/engine/testbed_engine.h"
#include "testbed/game/script.h"
#include "testbed/game/target_model.h"

namespace testbed::game {

struct SessionOptions {
    bool verbose = false;    // print every module line, even in long runs of ticks
    bool summary = false;    // end with one line per transition
    std::string tracePath;   // CSV row per world tick, when not empty
    std::string eventsPath;  // CSV row per event between ticks, when not empty
    std::string modulePath;  // what `load` loads again
};

class Session {
  public:
    Session(TestbedEngine& engine, SessionOptions options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // False when the trace was asked for and cannot be written.
    bool traceReady() const;
    // False when the events were asked for and cannot be written.
    bool eventsReady() const;

    // Plays the commands; returns the process exit status.
    int play(const std::vector<Command>& commands);

  private:
    struct Transition {
        float startScale = 1.0f;
        float endScale = 1.0f;
        std::int64_t ticks = 0;
        float finalSpeed = 0.0f;
    };

    void run(const Command& command);
    void tick(float seconds);
    void ticks(const Command& command);
    void sprint(bool pressed);
    void keyEvent(const Command& command, bool down);
    void writeTraceRow(const std::string& loggedSpeed);
    void noteEvent(const std::string& event);
    void writePendingEvent();
    // The number of the last "Speed: " line the loader wrote to its log file since the last
    // call, or nothing.
    std::string newLoggedSpeed();
    void noteTransition(bool applied, float scaleBefore);
    void printSummary() const;
    // What output was lost, or nothing.
    std::string outputFailure(bool flush);
    void load();
    void unload();

    TestbedEngine& engine_;
    SessionOptions options_;
    std::ofstream trace_;
    std::ofstream events_;
    // Identical events between the same two ticks are written as one row with a count.
    std::string pendingEvent_;
    std::int64_t pendingEventTick_ = 0;
    std::int64_t pendingEventCount_ = 0;
    TargetModel target_;
    // The loader's log file, read as it grows to tell which tick logged which speed.
    std::FILE* loaderLog_ = nullptr;
    std::string loaderLogLine_;
    bool moving_ = false;
    std::int64_t tickNumber_ = 0;
    std::vector<Transition> transitions_;
    bool inTransition_ = false;
    bool eventSinceTick_ = false;
    // Keys the script left down. Under Wine the key state lives in the Wine server, so a key
    // left down would still be down in the next game started on it.
    std::set<int> keysDown_;
    // The first bytes of the game's two sprint functions before any module touched them.
    std::array<unsigned char, 16> pressedOriginal_{};
    std::array<unsigned char, 16> releasedOriginal_{};
    std::string loadFailure_;
};

}  // namespace testbed::game
