// The per-tick trace (CSV): its columns, named once, write both its header and its rows.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

#include "testbed/engine/testbed_engine.h"

namespace testbed::game {

// What one row reports: the engine's values after the tick, none without a live character.
struct TraceSample {
    std::int64_t tick = 0;
    const TestbedEngine* engine = nullptr;
    float target = 0.0f;      // the size the keys pressed so far ask for
    std::string loggedSpeed;  // the module's speed line of this tick, if any
};

enum class TraceValue {
    Tick,
    // The engine's values: empty in a row without a live character.
    ScaleX,
    ScaleY,
    ScaleZ,
    Field,  // a 32-bit float of the movement component
    Speed,
    // The session's.
    Target,
    LoggedSpeed,
};

struct TraceColumn {
    std::string name;
    TraceValue value;
    std::size_t offset = 0;  // of a Field
};

std::span<const TraceColumn> traceColumns();

void writeTraceHeader(std::ostream& out);
void writeTraceRow(std::ostream& out, const TraceSample& sample);

}  // namespace testbed::game
