/*
 * Turns one tick's values into a line of comma-separated text. The column list is built on first
 * use and kept; the header writer and the row writer both walk it, so names and cells stay in
 * step. A row goes column by column through cell, which picks the value and formats it. A new kind
 * of value needs both an entry in makeColumns and a case in cell, or its cells stay empty.
 */
#include "testbed/game/trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "host/engine_layout.h"

namespace testbed::game {

namespace {

namespace layout = host::layout;

// As many digits as tell every float apart, and no more.
std::string number(float value) {
    // The longest results, such as -1.17549435e-38, take 15 characters, so the buffer has room to
    // spare. 0.1f comes out as 0.100000001.
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::vector<TraceColumn> makeColumns() {
    using enum TraceValue;
    std::vector<TraceColumn> columns = {
        {"tick", Tick}, {"scale_x", ScaleX}, {"scale_y", ScaleY}, {"scale_z", ScaleZ}};
    // The movement columns go by offset, whatever order the module writes them in.
    std::vector<layout::MovementField> fields(std::begin(layout::kMovementFields),
                                              std::end(layout::kMovementFields));
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (const auto& field : fields)
        columns.push_back({std::string("f") + field.name, Field, field.offset});
    columns.insert(columns.end(), {{"vel_x", Field, layout::kVelocityX},
                                   {"vel_y", Field, layout::kVelocityY},
                                   {"vel_z", Field, layout::kVelocityZ},
                                   {"speed", Speed},
                                   {"target", Target},
                                   {"logged_speed", LoggedSpeed}});
    return columns;
}

// Decides in two passes: the session's values need no engine and return first, the engine's come
// only after the null check. An empty cell still gets its comma, so a row without a character has
// as many cells as the header.
std::string cell(const TraceColumn& column, const TraceSample& sample) {
    const TestbedEngine* engine = sample.engine;
    switch (column.value) {
        case TraceValue::Tick:
            return std::to_string(sample.tick);
        case TraceValue::Target:
            return number(sample.target);
        case TraceValue::LoggedSpeed:
            return sample.loggedSpeed;
        default:
            break;
    }
    // No live character: the engine holds nothing to report.
    if (engine == nullptr) return {};
    switch (column.value) {
        case TraceValue::ScaleX:
            return number(engine->actorScale().x);
        case TraceValue::ScaleY:
            return number(engine->actorScale().y);
        case TraceValue::ScaleZ:
            return number(engine->actorScale().z);
        case TraceValue::Field:
            return number(engine->field(column.offset));
        case TraceValue::Speed:
            return number(engine->speed());
        default:
            return {};
    }
}

}  // namespace

std::span<const TraceColumn> traceColumns() {
    // Built once and not changed afterwards, so the spans handed out stay valid.
    static const std::vector<TraceColumn> columns = makeColumns();
    return columns;
}

void writeTraceHeader(std::ostream& out) {
    const char* separator = "";
    // exchange returns the old separator and leaves a comma behind: nothing before the first name,
    // a comma before each later one, none at the end.
    for (const auto& column : traceColumns()) out << std::exchange(separator, ",") << column.name;
    out << '\n';
}

void writeTraceRow(std::ostream& out, const TraceSample& sample) {
    const char* separator = "";
    for (const auto& column : traceColumns())
        out << std::exchange(separator, ",") << cell(column, sample);
    out << '\n';
}

}  // namespace testbed::game
