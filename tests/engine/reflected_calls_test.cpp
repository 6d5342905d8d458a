/*
 * Checks SetActorScale3D, IsMovingOnGround and callReflected against an engine that records the
 * calls it gets. The two wrappers look their function object up by name on first use and keep the
 * result, found or missing, for later calls. The tests follow the arguments in and the result out,
 * the one word of the function object that must survive a call, and a first lookup that misses,
 * throws or is raced by several threads.
 */
#include "engine/reflected_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "engine/object_names.h"
#include "tests/support/console_capture.h"
#include "tests/support/engine_fixture.h"

// Allocation failure on demand, for the lookup that ends by an exception. Only the thread
// that armed it is affected, and only once.
namespace {
// -1 means disarmed. At 0 the next allocation on this thread throws; a larger value lets that many
// succeed first, so 2 makes the third one fail.
thread_local int allocationsUntilFailure = -1;
}

void* operator new(std::size_t size) {
    if (allocationsUntilFailure == 0) {
        // Disarmed before the throw, so that allocations made while the exception is handled, and
        // those of the retry, succeed.
        allocationsUntilFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsUntilFailure > 0) --allocationsUntilFailure;
    // malloc may return null for a size of zero, but operator new must not, so one byte is asked
    // for instead.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both forms of delete have to hand it to
// free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace mirrel::test {
namespace {

using host::EngineObject;
namespace layout = host::layout;

std::uint32_t preservedWord(EngineObject* function) {
    return host::readField<std::uint32_t>(function, layout::kPreservedWord);
}

class ReflectedCalls : public EngineTest {};

TEST_F(ReflectedCalls, SetActorScale3DHandsOverXYZ) {
    start();
    // The uneven vectors would show components that were swapped or dropped, which the equal ones
    // cannot.
    const Vector3f cases[] = {
        {0.5f, 0.5f, 0.5f}, {2.0f, 2.0f, 2.0f}, {1.0f, 2.0f, 3.0f}, {0.1f, 100.0f, -4.0f}};
    int calls = 0;
    for (const auto& scale : cases) {
        SCOPED_TRACE(scale.x);
        SetActorScale3D(engine->character(), scale);
        EXPECT_EQ(engine->setActorScaleCalls(), ++calls);
        EXPECT_EQ(engine->lastCallTarget(), engine->character());
        const auto seen = engine->actorScale();
        EXPECT_EQ(seen.x, scale.x);
        EXPECT_EQ(seen.y, scale.y);
        EXPECT_EQ(seen.z, scale.z);
    }
}

TEST_F(ReflectedCalls, AnyNonZeroResultByteMeansOnGround) {
    start();
    struct Case {
        std::uint8_t byte;
        bool expected;
    };
    // The values 2 and 0x80 would be missed by a test for 1 or for the lowest bit. The second 0
    // comes after non-zero bytes, so a result left over from an earlier call would show.
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {0x80, true}, {0xFF, true}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        engine->setGroundResultByte(c.byte);
        EXPECT_EQ(IsMovingOnGround(engine->movementComponent()), c.expected);
        EXPECT_EQ(engine->lastCallTarget(), engine->movementComponent());
    }
    EXPECT_EQ(engine->isMovingOnGroundCalls(), 6);
}

TEST_F(ReflectedCalls, PreservedWordSurvivesTheCall) {
    start();
    EngineObject* scale = engine->setActorScale3DFunction();
    EngineObject* ground = engine->isMovingOnGroundFunction();
    const std::uint32_t words[] = {0u, 0xFFFFFFFFu, 0x12345678u};
    for (std::uint32_t word : words) {
        SCOPED_TRACE(word);
        host::writeField(scale, layout::kPreservedWord, word);
        // The two functions hold different words, such as 0xFFFFFFFF and 0xFFFFFFFE, so putting
        // one's word back into the other would be noticed.
        host::writeField(ground, layout::kPreservedWord, word ^ 1u);

        SetActorScale3D(engine->character(), {1.5f, 1.5f, 1.5f});
        // The engine saw the word untouched, and changed it during the call.
        EXPECT_EQ(engine->preservedWordAtLastCall(), word);
        EXPECT_EQ(preservedWord(scale), word);

        IsMovingOnGround(engine->movementComponent());
        EXPECT_EQ(engine->preservedWordAtLastCall(), word ^ 1u);
        EXPECT_EQ(preservedWord(ground), word ^ 1u);
    }
}

// The engine changes the words beside the preserved one during a call and keeps those
// changes: exactly the 32-bit word comes back, its neighbours stay as the call left them.
TEST_F(ReflectedCalls, OnlyThePreservedWordIsRestored) {
    start();
    struct Case {
        const char* what;
        EngineObject* function;
        void (*call)(testbed::TestbedEngine&);
    };
    const Case cases[] = {
        {"SetActorScale3D", engine->setActorScale3DFunction(),
         [](testbed::TestbedEngine& e) {
             SetActorScale3D(e.character(), {2.0f, 2.0f, 2.0f});
         }},
        {"IsMovingOnGround", engine->isMovingOnGroundFunction(),
         [](testbed::TestbedEngine& e) { IsMovingOnGround(e.movementComponent()); }},
    };
    // The neighbours are the 32-bit words directly before and after. Restoring too wide a range
    // would undo the change the engine makes to them, and too narrow a one would lose part of the
    // word between.
    constexpr std::size_t kBefore = layout::kPreservedWord - 4;
    constexpr std::size_t kAfter = layout::kPreservedWord + 4;
    constexpr std::uint32_t kChange = testbed::TestbedEngine::kNeighbourChange;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host::writeField<std::uint32_t>(c.function, kBefore, 0x11223344u);
        host::writeField<std::uint32_t>(c.function, layout::kPreservedWord, 0x55667788u);
        host::writeField<std::uint32_t>(c.function, kAfter, 0x99AABBCCu);

        c.call(*engine);
        EXPECT_EQ(host::readField<std::uint32_t>(c.function, kBefore), 0x11223344u ^ kChange);
        EXPECT_EQ(preservedWord(c.function), 0x55667788u);
        EXPECT_EQ(host::readField<std::uint32_t>(c.function, kAfter), 0x99AABBCCu ^ kChange);
    }
}

TEST_F(ReflectedCalls, CallReflectedUsesTheTargetsInvokeFunction) {
    start();
    EngineObject* function = engine->setActorScale3DFunction();
    // callReflected is used directly here, without a wrapper or a lookup, so an unchanged word
    // afterwards shows that callReflected itself puts it back.
    const std::uint32_t before = preservedWord(function);
    float block[3] = {4.0f, 5.0f, 6.0f};
    callReflected(engine->character(), function, block);
    EXPECT_EQ(engine->setActorScaleCalls(), 1);
    EXPECT_EQ(engine->actorScale().z, 6.0f);
    EXPECT_EQ(preservedWord(function), before);
}

// After the first call the function objects are never looked for again: an emptied table,
// or an earlier object of the same name, changes nothing.
TEST_F(ReflectedCalls, LaterCallsDoNotWalkTheTable) {
    start();
    SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
    IsMovingOnGround(engine->movementComponent());
    ASSERT_EQ(engine->setActorScaleCalls(), 1);

    // An object of the same full name now comes first, and then the count drops to zero. A second
    // walk would return either this one or nothing, so the calls counted below can only have used
    // the function objects kept from the first calls.
    engine->setObjectAt(0, engine->addObject(engine->coreObject("Function"), "SetActorScale3D", 0,
                                             engine->coreObject("Actor"),
                                             testbed::TestbedEngine::kFunctionObjectSize));
    engine->setObjectCount(0);
    SetActorScale3D(engine->character(), {3.0f, 3.0f, 3.0f});
    engine->setOnGround(true);
    EXPECT_TRUE(IsMovingOnGround(engine->movementComponent()));
    EXPECT_EQ(engine->setActorScaleCalls(), 2);
    EXPECT_EQ(engine->isMovingOnGroundCalls(), 2);
    EXPECT_EQ(engine->unknownFunctionCalls(), 0);
    EXPECT_EQ(engine->actorScale().x, 3.0f);
}

TEST_F(ReflectedCalls, MissingFunctionsAreSkippedAndReportedOnce) {
    ConsoleCapture log;
    testbed::EngineOptions options;
    options.withSetActorScale3D = false;
    options.withIsMovingOnGround = false;
    start(options);
    // The engine would answer true, so the false below comes from the skipped call.
    engine->setOnGround(true);
    for (int i = 0; i < 3; ++i) {
        SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
        EXPECT_FALSE(IsMovingOnGround(engine->movementComponent()));
    }
    EXPECT_EQ(log.count(std::string("not found, its calls are skipped: ") + kSetActorScale3DName),
              1)
        << log.text();
    EXPECT_EQ(log.count(kIsMovingOnGroundName), 1) << log.text();
    EXPECT_EQ(engine->actorScale().x, 1.0f);

    // A function that turns up later is not looked for again.
    engine->addObject(engine->coreObject("Function"), "SetActorScale3D", 0,
                      engine->coreObject("Actor"), testbed::TestbedEngine::kFunctionObjectSize);
    // Makes sure a new lookup would succeed, so that the missing call after it comes from the
    // remembered miss.
    ASSERT_NE(findEngineObject(kSetActorScale3DName), nullptr);
    SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
    EXPECT_EQ(engine->setActorScaleCalls() + engine->isMovingOnGroundCalls() +
                  engine->unknownFunctionCalls(),
              0);
    EXPECT_EQ(log.count(kSetActorScale3DName), 1);
}

TEST_F(ReflectedCalls, NullTargetsAreSkipped) {
    start();
    SetActorScale3D(nullptr, {2.0f, 2.0f, 2.0f});
    engine->setOnGround(true);
    EXPECT_FALSE(IsMovingOnGround(nullptr));
    EXPECT_EQ(engine->setActorScaleCalls() + engine->isMovingOnGroundCalls(), 0);
    // The lookups did happen: the next calls with real targets go through.
    SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
    EXPECT_TRUE(IsMovingOnGround(engine->movementComponent()));
}

TEST_F(ReflectedCalls, LookupEndingByAnExceptionIsRetried) {
    ConsoleCapture log;
    start();
    // Armed directly before the call, so the allocation that fails is one inside it. The exception
    // has to leave the lookup undone: were it kept as a miss, the next call would be skipped.
    EXPECT_THROW(
        {
            allocationsUntilFailure = 0;
            SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
        },
        std::bad_alloc);
    // If the call had allocated nothing, the failure would still be armed and would hit a later
    // allocation of the test itself.
    allocationsUntilFailure = -1;
    EXPECT_EQ(engine->setActorScaleCalls(), 0);

    SetActorScale3D(engine->character(), {2.0f, 2.0f, 2.0f});
    EXPECT_EQ(engine->setActorScaleCalls(), 1);
    EXPECT_EQ(engine->actorScale().x, 2.0f);
    EXPECT_EQ(log.count("calls are skipped"), 0);
}

// Callers that arrive while the first lookup runs wait for it and use its result: with the
// function present every call goes through; with it missing it is reported once.
TEST_F(ReflectedCalls, ConcurrentFirstCallersResolveOnce) {
    constexpr int kThreads = 8;
    // Both rounds need a true first call, so start() has to forget the lookup of the round before.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "present" : "missing");
        ConsoleCapture log;
        testbed::EngineOptions options;
        options.fillerObjects = 100000;  // a lookup long enough for the callers to meet
        options.withIsMovingOnGround = present;
        start(options);
        engine->setOnGround(true);

        std::atomic<int> ready{0};
        std::atomic<int> onGround{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                // Each thread reports in and spins until all eight have, so that they reach the
                // first lookup close together.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // Counted here and compared after the join, when no thread changes the counters
                // any more.
                if (IsMovingOnGround(engine->movementComponent())) onGround.fetch_add(1);
            });
        }
        for (auto& thread : threads) thread.join();

        EXPECT_EQ(onGround.load(), present ? kThreads : 0);
        EXPECT_EQ(engine->isMovingOnGroundCalls(), present ? kThreads : 0);
        EXPECT_EQ(log.count("calls are skipped"), present ? 0 : 1) << log.text();
        resetPlatform();
    }
}

}  // namespace
}  // namespace mirrel::test
