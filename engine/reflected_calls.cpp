/*
 * Calls two engine functions by name through a virtual member of the target object. Each wrapper
 * resolves its function object, lays out a raw byte block for the arguments or the result, and
 * hands it to callReflected. The resolved objects are shared between threads and last until the
 * testing reset, and nothing is called before the engine tables are located.
 */
#include "engine/reflected_calls.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/engine_testing.h"
#include "engine/object_names.h"
#include "engine/pattern_scan.h"
#include "log/log_line.h"

namespace mirrel {

namespace {

// A wrapper's function object, looked up once. Not std::call_once: a lookup that throws
// must leave it unresolved for the next caller, which call_once does not reliably do.
struct ReflectedFunction {
    explicit ReflectedFunction(const char* name) : fullName(name) {}

    const char* fullName;
    std::mutex mutex;
    std::atomic<bool> resolved{false};
    host::EngineObject* object = nullptr;
};

ReflectedFunction setActorScale3DFunction{kSetActorScale3DName};
ReflectedFunction isMovingOnGroundFunction{kIsMovingOnGroundName};

// A null result is kept like a found one, so a missing function costs one search. Absent tables
// are not recorded, so a call made after they are located still searches.
host::EngineObject* resolve(ReflectedFunction& function) {
    // Pairs with the release store below: a thread that sees true also sees the object written
    // before it, without the mutex.
    if (function.resolved.load(std::memory_order_acquire)) return function.object;
    // Without tables there is nothing to look in; the set-up has already said so.
    if (!engineTablesLocated()) return nullptr;

    std::lock_guard lock(function.mutex);
    // Another thread may have finished the lookup while this one waited for the mutex.
    if (!function.resolved.load(std::memory_order_relaxed)) {
        function.object = findEngineObject(function.fullName);
        function.resolved.store(true, std::memory_order_release);
        if (function.object == nullptr) {
            logLine(std::string("Engine function not found, its calls are skipped: ") +
                    function.fullName);
        }
    }
    return function.object;
}

}  // namespace

void callReflected(host::EngineObject* target, host::EngineObject* function, void* parameters) {
    const auto word = host::readField<std::uint32_t>(function, host::layout::kPreservedWord);
    const auto* virtualTable = host::readField<const void*>(target, host::layout::kVTable);
    // The slot is an index, scaled here to bytes: 64 * 8 = 512 on x86-64.
    const auto invoke = host::readField<host::InvokeFunction>(
        virtualTable, host::layout::kInvokeFunctionSlot * sizeof(void*));
    invoke(target, function, parameters);
    host::writeField(function, host::layout::kPreservedWord, word);
}

void SetActorScale3D(host::EngineObject* actor, const Vector3f& scale) {
    host::EngineObject* function = resolve(setActorScale3DFunction);
    if (function == nullptr || actor == nullptr) return;
    alignas(8) unsigned char parameters[12];
    host::writeField(parameters, 0, scale.x);
    host::writeField(parameters, 4, scale.y);
    host::writeField(parameters, 8, scale.z);
    callReflected(actor, function, parameters);
}

bool IsMovingOnGround(host::EngineObject* movementComponent) {
    host::EngineObject* function = resolve(isMovingOnGroundFunction);
    if (function == nullptr || movementComponent == nullptr) return false;
    // Zeroed first, so a callee that writes nothing is read as false.
    alignas(8) unsigned char result[1] = {0};
    callReflected(movementComponent, function, result);
    return result[0] != 0;
}

void resetEngineAccessForTesting() {
    nameTable = nullptr;
    objectTable = nullptr;
    // Clearing the flag makes the next call search again instead of returning an object from the
    // old tables.
    for (ReflectedFunction* function : {&setActorScale3DFunction, &isMovingOnGroundFunction}) {
        std::lock_guard lock(function->mutex);
        function->object = nullptr;
        function->resolved.store(false);
    }
}

}  // namespace mirrel
