// Plays a parsed session script against the loaded module and reports what the engine saw.
#pragma once

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "testbed/engine/testbed_engine.h"
#include "testbed/game/script.h"

namespace testbed::game {

struct SessionOptions {
    bool verbose = false;   // print every module line, even in long runs of ticks
    bool summary = false;   // end with one line per transition
    std::string tracePath;  // CSV row per world tick, when not empty
};

class Session {
  public:
    Session(TestbedEngine& engine, SessionOptions options);

    // False when the trace was asked for and cannot be written.
    bool traceReady() const;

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
    void writeTraceRow();
    void noteTransition(bool applied, float scaleBefore);
    void printSummary() const;
    // What output was lost, or nothing.
    std::string outputFailure(bool flush);

    TestbedEngine& engine_;
    SessionOptions options_;
    std::ofstream trace_;
    bool moving_ = false;
    std::int64_t tickNumber_ = 0;
    std::vector<Transition> transitions_;
    bool inTransition_ = false;
    bool eventSinceTick_ = false;
    // Keys the script left down. Under Wine the key state lives in the Wine server, so a key
    // left down would still be down in the next game started on it.
    std::set<int> keysDown_;
};

}  // namespace testbed::game
