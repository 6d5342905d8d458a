#include "engine/object_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/reflected_calls.h"
#include "testbed/engine/engine_image.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/reference_lookup.h"

namespace mirrel::test {
namespace {

using host::EngineObject;

class ObjectNames : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
        engineModule = engine->coreObject("/Script/Engine");
        objectClass = engine->coreObject("Object");
        functionClass = engine->coreObject("Function");
    }

    // These point into the engine that SetUp started. A test that calls start() again destroys
    // that engine and must not use them afterwards.
    EngineObject* engineModule = nullptr;
    EngineObject* objectClass = nullptr;
    EngineObject* functionClass = nullptr;
};

// The short name is the text after its last slash, followed by an underscore and the number when
// the number is above zero. Zero and negative numbers add nothing.
TEST_F(ObjectNames, ShortNames) {
    struct Case {
        const char* text;
        std::int32_t number;
        const char* expected;
    };
    // A text that ends in a slash leaves nothing, so "a/" with number 2 becomes "_2". Only slashes
    // cut: the dot in "Engine.Actor" stays. The largest number has ten digits, and the result must
    // hold them in full.
    const Case cases[] = {
        {"Actor", 3, "Actor_3"},
        {"Actor", 0, "Actor"},
        {"Actor", -1, "Actor"},
        {"Actor", std::numeric_limits<std::int32_t>::max(), "Actor_2147483647"},
        {"Actor", std::numeric_limits<std::int32_t>::min(), "Actor"},
        {"a/b/c", 0, "c"},
        {"a/b/", 0, ""},
        {"a/", 2, "_2"},
        {"/Script/Engine", 0, "Engine"},
        {"Engine.Actor", 1, "Engine.Actor_1"},
        {"", 5, "_5"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.number));
        EngineObject* object = engine->addObject(objectClass, c.text, c.number);
        EXPECT_EQ(objectName(object), c.expected);
    }
}

// A full name is the class's short name, a space, then the short names of the outers from the
// outermost inwards and the object's own, joined by dots. Without a class the whole result is
// empty, whatever the outers are.
TEST_F(ObjectNames, FullNames) {
    struct Link {
        const char* text;
        std::int32_t number;
    };
    struct Case {
        const char* what;
        const char* classText;     // null: no class
        std::vector<Link> outers;  // outermost first
        Link own;
        const char* expected;
    };
    // In the third case the class text is cut to "Engine.Cls", the outers become "Map", "Level_2"
    // and an empty text, and the object "Thing_7". The empty outer still gets its dot, which is
    // why two dots stand side by side in the result.
    const Case cases[] = {
        {"no outer", "Function", {}, {"SetActorScale3D", 0}, "Function SetActorScale3D"},
        {"two outers",
         "Function",
         {{"/Script/Engine", 0}, {"Actor", 0}},
         {"SetActorScale3D", 0},
         "Function Engine.Actor.SetActorScale3D"},
        {"three outers, numbered and cut",
         "/Script/Engine.Cls",
         {{"/Game/Maps/Map", 0}, {"Level", 2}, {"a/b/", 0}},
         {"Thing", 7},
         "Engine.Cls Map.Level_2..Thing_7"},
        {"no class, even with outers", nullptr, {{"Pkg", 0}, {"Outer", 0}}, {"Thing", 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineObject* classObject =
            c.classText ? engine->addObject(engine->coreObject("Class"), c.classText) : nullptr;
        EngineObject* outer = nullptr;
        for (const auto& link : c.outers) {
            outer = engine->addObject(objectClass, link.text, link.number, outer);
        }
        EngineObject* object = engine->addObject(classObject, c.own.text, c.own.number, outer);
        EXPECT_EQ(objectFullName(object), c.expected);
    }
}

// Objects whose names cannot be read: each is followed by a sound twin whose full name is
// what treating the unreadable name as empty text would give. The twin must be found, the
// broken object must have the empty full name, and nothing may read outside the table.
TEST_F(ObjectNames, UnreadableNamesNeverMatch) {
    // A readable entry that holds no text, for the twins. The cleared one keeps its index within
    // the table but can no longer be read.
    const std::int32_t empty = engine->appendName("");
    const std::int32_t cleared = engine->appendName("Ghost");
    engine->clearNameEntry(cleared);
    EngineObject* actor = engine->coreObject("Actor");

    struct Case {
        const char* what;
        std::int32_t badIndex;
        enum Where { Own, Class, Outer } where;
        std::int32_t number;
    };
    // The margin of 40 keeps that index past the last entry even if the cases before it add names.
    // The numbers 5 and 2 check that an unreadable name gives an empty result and not "_5" or
    // "_2".
    const Case cases[] = {
        {"negative index", -1, Case::Own, 0},
        {"most negative index", std::numeric_limits<std::int32_t>::min(), Case::Own, 5},
        {"index in a chunk the table does not hold", 7 * 16384 + 3, Case::Own, 0},
        {"largest index", std::numeric_limits<std::int32_t>::max(), Case::Own, 2},
        {"index past the last entry of the first chunk", engine->nameCount() + 40, Case::Own, 0},
        {"cleared entry", cleared, Case::Own, 0},
        {"cleared entry of the class", cleared, Case::Class, 0},
        {"index past the table for an outer", 9 * 16384, Case::Outer, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto build = [&](std::int32_t index) {
            EngineObject* classObject = functionClass;
            EngineObject* outer = actor;
            std::int32_t ownIndex = engine->internName("Ghostly");
            if (c.where == Case::Class) {
                classObject =
                    engine->addObjectWithNameIndex(engine->coreObject("Class"), index, 0, nullptr);
            } else if (c.where == Case::Outer) {
                outer = engine->addObjectWithNameIndex(objectClass, index, 0, actor);
            } else {
                ownIndex = index;
            }
            return engine->addObjectWithNameIndex(classObject, ownIndex, c.number, outer);
        };
        // The broken object has to come before its twin. The lookup gives the first match, so if
        // the bad name were taken as empty text, the broken object would be returned in the twin's
        // place.
        EngineObject* broken = build(c.badIndex);
        EngineObject* twin = build(empty);
        const std::string twinName = objectFullName(twin);
        // An empty name would match the broken object itself, whose full name is empty, and the
        // lookup below would prove nothing.
        ASSERT_FALSE(twinName.empty());

        EXPECT_EQ(objectFullName(broken), "");
        if (c.where == Case::Own) {
            EXPECT_EQ(objectName(broken), "");
        }
        EXPECT_EQ(findEngineObject(twinName), twin) << twinName;
        EXPECT_EQ(reference::findEngineObject(twinName), twin);
        // Keep this case's objects out of the next one's way.
        engine->setObjectAt(engine->objectCount() - 1, nullptr);
    }
    EXPECT_EQ(findEngineObject(kSetActorScale3DName), engine->setActorScale3DFunction());
}

// The module's lookup and the plain one must agree on every name, and both must give the
// object expected.
TEST_F(ObjectNames, LookupAgreesWithThePlainWalk) {
    std::map<std::string, EngineObject*> made;
    EngineObject* pawn = engine->coreObject("Pawn");
    auto add = [&](const char* key, EngineObject* classObject, const char* text,
                   std::int32_t number, EngineObject* outer) {
        made[key] = engine->addObject(classObject, text, number, outer);
    };
    engine->appendNullEntry();
    // Order decides among equal names. "Item" with number 3 and "Item_3" without one both read
    // "Item_3", and a function "Crouch" in Pawn reads like one called "Pawn.Crouch" directly in
    // the module; the first added is the one expected.
    add("thing-1", objectClass, "Thing", 0, engineModule);
    add("thing-2", objectClass, "Thing", 0, engineModule);
    add("item#3", objectClass, "Item", 3, engineModule);
    add("item_3", objectClass, "Item_3", 0, engineModule);
    add("item_3#2", objectClass, "Item_3", 2, engineModule);
    add("widget", objectClass, "/Game/Path/Widget", 0, engineModule);
    add("slash-end", objectClass, "a/b/", 0, engineModule);
    add("slash#2", objectClass, "a/", 2, engineModule);
    add("jump", functionClass, "Jump", 0, pawn);
    add("dotted-jump", functionClass, "Pawn.Jump", 0, engineModule);
    add("dotted-crouch", functionClass, "Pawn.Crouch", 0, engineModule);
    add("crouch", functionClass, "Crouch", 0, pawn);
    add("no-outer-dotted", objectClass, "Engine.Widget2", 0, nullptr);
    add("widget2", objectClass, "Widget2", 0, engineModule);
    add("orphan", nullptr, "Orphan", 0, engineModule);
    add("two-words", objectClass, "Two Words", 0, engineModule);
    add("negative", objectClass, "Neg", -4, engineModule);
    add("spaced-class", engine->addObject(engine->coreObject("Class"), "My Class"), "Odd", 0,
        nullptr);
    EngineObject* classClass = engine->coreObject("Class");
    add("numbered-class", engine->addObject(classClass, "Cls", 2), "Thing2", 0, nullptr);
    add("slashed-class", engine->addObject(classClass, "/Script/Mod.Kind"), "Thing3", 0, nullptr);
    engine->appendNullEntry();
    made["set-scale"] = engine->setActorScale3DFunction();
    made["on-ground"] = engine->isMovingOnGroundFunction();

    struct Case {
        const char* wanted;
        const char* expected;  // key of `made`, or null
    };
    // Near misses must fail: other letter case, a missing or extra character, a trailing or
    // doubled space, a left-out outer. "Object Engine." is found, since "a/b/" is cut to nothing
    // after the dot. The empty text finds the object without a class, whose full name is empty,
    // and not the empty slot added before it.
    const Case cases[] = {
        {"Function Engine.Actor.SetActorScale3D", "set-scale"},
        {"Function Engine.NavMovementComponent.IsMovingOnGround", "on-ground"},
        {"function Engine.Actor.SetActorScale3D", nullptr},
        {"Function Engine.Actor.setActorScale3D", nullptr},
        {"Function Engine.Actor.SetActorScale3", nullptr},
        {"Function Engine.Actor.SetActorScale3D ", nullptr},
        {"Function Actor.SetActorScale3D", nullptr},
        {"Object Engine.Thing", "thing-1"},
        {"Object Engine.Item_3", "item#3"},
        {"Object Engine.Item_3_2", "item_3#2"},
        {"Object Engine.Item_30", nullptr},
        {"Object Engine.Item", nullptr},
        {"Object Engine.Widget", "widget"},
        {"Object Engine.", "slash-end"},
        {"Object Engine._2", "slash#2"},
        {"Function Engine.Pawn.Jump", "jump"},
        {"Function Engine.Pawn.Crouch", "dotted-crouch"},
        {"Object Engine.Widget2", "no-outer-dotted"},
        {"Object Engine.Orphan", nullptr},
        {"Object Engine.Two Words", "two-words"},
        {"Object Engine.Neg", "negative"},
        {"My Class Odd", "spaced-class"},
        {"Cls_2 Thing2", "numbered-class"},
        {"Cls Thing2", nullptr},
        {"Cls_2  Thing2", nullptr},
        {"Mod.Kind Thing3", "slashed-class"},
        {"Kind Thing3", nullptr},
        {"Class Engine.Actor", "actor-class"},
        {"Class Engine.Pawn", "pawn-class"},
        {"Thing", nullptr},
        {" Thing", nullptr},
        {".Thing", nullptr},
        {"", "orphan"},
    };
    made["actor-class"] = engine->coreObject("Actor");
    made["pawn-class"] = pawn;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("wanted \"") + c.wanted + "\"");
        EngineObject* found = findEngineObject(c.wanted);
        EXPECT_EQ(found, reference::findEngineObject(c.wanted));
        EXPECT_EQ(found, c.expected ? made.at(c.expected) : nullptr);
    }
}

TEST_F(ObjectNames, CountBoundsTheWalk) {
    const std::int32_t count = engine->objectCount();
    // A count of zero or below means no entries at all. Read as unsigned, -1 would become
    // 4294967295 and the walk would run far past the table.
    for (std::int32_t limit : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(limit);
        engine->setObjectCount(limit);
        EXPECT_EQ(findEngineObject(kSetActorScale3DName), nullptr);
        EXPECT_EQ(findEngineObject(""), nullptr);
    }
    // The function object is the last entry: one short of the count, it is out of reach.
    engine->setObjectCount(count - 1);
    EXPECT_EQ(findEngineObject(kIsMovingOnGroundName), nullptr);
    engine->setObjectCount(count);
    EXPECT_EQ(findEngineObject(kIsMovingOnGroundName), engine->isMovingOnGroundFunction());
}

TEST_F(ObjectNames, LookupAcrossChunks) {
    testbed::EngineOptions options;
    options.fillerObjects = 70000;  // more than one chunk of objects and several of names
    start(options);
    EngineObject* function = engine->setActorScale3DFunction();
    EXPECT_GT(engine->objectCount(), 65536);
    EXPECT_EQ(findEngineObject(kSetActorScale3DName), function);
    EXPECT_EQ(reference::findEngineObject(kSetActorScale3DName), function);
    // Third from the end, so with 70000 fillers it lies beyond index 65536. The result is compared
    // with the plain lookup and not with this entry, because an earlier object of the same name
    // would rightly be returned first.
    const std::string last = objectFullName(engine->objectAt(engine->objectCount() - 3));
    EXPECT_EQ(findEngineObject(last), reference::findEngineObject(last));
    EXPECT_NE(findEngineObject(last), nullptr);
}

// The engine may leave a chunk slot empty before a filled one: only the names of the empty
// chunk are gone.
TEST_F(ObjectNames, AnEmptyChunkSlotHidesNothingAfterIt) {
    // The fillers bring the count to an exact multiple of the chunk size, so the next new name
    // opens the next chunk: index perChunk for "InSecondChunk", index 2 * perChunk for
    // "InThirdChunk".
    const std::int64_t perChunk = host::layout::kNamesPerChunk;
    EngineObject* actor = engine->coreObject("Actor");
    while (engine->nameCount() < perChunk) engine->appendName("Filler");
    EngineObject* inSecond = engine->addObject(functionClass, "InSecondChunk", 0, actor);
    while (engine->nameCount() < 2 * perChunk) engine->appendName("Filler");
    EngineObject* inThird = engine->addObject(functionClass, "InThirdChunk", 0, actor);
    ASSERT_EQ(engine->nameCount() / perChunk, 2);

    // Slot 1 is the middle chunk. "Function", "Engine" and "Actor" were entered before the
    // fillers, in the first chunk, so the other parts of both full names can still be read.
    engine->emptyNameChunkSlot(1);
    EXPECT_EQ(objectName(inSecond), "");
    EXPECT_EQ(findEngineObject("Function Engine.Actor.InSecondChunk"), nullptr);
    EXPECT_EQ(objectName(inThird), "InThirdChunk");
    EXPECT_EQ(findEngineObject("Function Engine.Actor.InThirdChunk"), inThird);
    EXPECT_EQ(reference::findEngineObject("Function Engine.Actor.InThirdChunk"), inThird);
}

// The lookup asks for objects some entries ahead of the one it looks at; what it reads to do
// so must be what the walk itself reads. Entries past the count point at a page that faults
// when read, and a chunk past the last one does not exist.
TEST_F(ObjectNames, ReadingAheadStopsAtTheCount) {
    testbed::GuardedBytes forbidden(0);
    auto* unreadable = reinterpret_cast<EngineObject*>(forbidden.data());
    for (int i = 0; i < 64; ++i) engine->addObject(objectClass, "Later");
    const std::int32_t count = engine->objectCount() - 64;
    for (std::int32_t index = count; index < count + 64; ++index) {
        engine->setObjectAt(index, unreadable);
    }
    engine->setObjectCount(count);
    EXPECT_EQ(findEngineObject("Object Engine.Absent"), nullptr);
    EXPECT_EQ(findEngineObject(kIsMovingOnGroundName), engine->isMovingOnGroundFunction());
}

TEST_F(ObjectNames, ReadingAheadStaysInTheChunksThatExist) {
    const std::int32_t perChunk = static_cast<std::int32_t>(host::layout::kObjectsPerChunk);
    testbed::EngineOptions options;
    options.fillerObjects = 60000;
    start(options);
    while (engine->objectCount() < perChunk - 1) engine->appendNullEntry();
    EngineObject* last = engine->addObject(engine->coreObject("Function"), "LastOfTheChunk", 0,
                                           engine->coreObject("Actor"));
    ASSERT_EQ(engine->objectCount(), perChunk);
    EXPECT_EQ(findEngineObject("Object Engine.Absent"), nullptr);
    EXPECT_EQ(findEngineObject("Function Engine.Actor.LastOfTheChunk"), last);
}

// A name is read only for an object whose class can match, as the filter decides: the
// names of one chunk fault when read, and only objects of other classes hold them.
TEST_F(ObjectNames, ReadingAheadReadsNoNameTheWalkWouldNot) {
    const std::int64_t perChunk = host::layout::kNamesPerChunk;
    EngineObject* actor = engine->coreObject("Actor");
    engine->internName("Wanted");
    while (engine->nameCount() < perChunk) engine->appendName("Filler");
    for (int i = 0; i < 40; ++i) engine->addObject(objectClass, "InTheFaultingChunk");
    EngineObject* wanted = engine->addObject(functionClass, "Wanted", 0, actor);
    ASSERT_EQ(engine->nameCount() / perChunk, 1);

    testbed::GuardedBytes forbidden(0);
    host::writeField<void*>(engine->nameTable(), sizeof(void*), forbidden.data());
    EXPECT_EQ(findEngineObject("Function Engine.Actor.Wanted"), wanted);
}

}  // namespace
}  // namespace mirrel::test
