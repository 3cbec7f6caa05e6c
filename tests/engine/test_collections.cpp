// Range-for over Variables() and Functions(): what a walk visits, and that a
// loop whose body changes the collection never reads a freed member.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ranges>
#include <string>
#include <vector>

#include "uBuildInTable.h"
#include "uFormion.h"

namespace quillet {
namespace {

// The walk has to satisfy the range concept in both forms: NamesOf goes over a const collection,
// the tests over a mutable one.
static_assert(std::ranges::input_range<TVariables> && std::ranges::input_range<const TVariables>);
static_assert(std::ranges::input_range<TFunctions>);
// Declarations are changed through Function(i), never through a walk.
static_assert(std::is_same_v<std::ranges::range_reference_t<TFunctions>, const TFunction&>);

std::vector<std::string> NamesOf(const TVariables& variables) {
    std::vector<std::string> names;
    for (const TVariable& v : variables) names.push_back(v.Name());
    return names;
}

// Item(i) is the variable at position i, while Variable(i) is the one that position resolves to.
// Once position 1 is called A, Variable(1) gives position 0, because names match without regard to
// case; the walk must still yield position 1 itself.
TEST(CollectionsTest, AWalkVisitsEachVariableItselfNotItsResolution) {
    TFormion engine;
    engine.SetExpression("a + b + c");
    engine.Compile();
    // b now bears a's name: it shares a's value from the next membership change on.
    engine.Variables().Item(1).SetName("A");
    engine.Variables().Add("d");

    std::vector<const TVariable*> visited;
    for (TVariable& v : engine.Variables()) visited.push_back(&v);
    ASSERT_EQ(visited.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(visited[static_cast<size_t>(i)], &engine.Variables().Item(i)) << i;
    EXPECT_EQ(&engine.Variables().Variable(1), visited[0]);
    EXPECT_EQ(NamesOf(engine.Variables()), (std::vector<std::string>{"a", "A", "c", "d"}));
}

// The walk goes by position and ends at the present count. With a b c d, deleting the visited a
// moves b to position 0, so the next step, position 1, is c; deleting c leaves b d, and position 2
// equals the count. Deleting position 0 each time also visits a and c, but removes a and b.
TEST(CollectionsTest, AWalkThatDeletesOrAddsEndsAtTheCurrentEnd) {
    enum class TChange { DeleteVisited, DeleteFirst, AppendOnce };
    struct TCase {
        const char* what;
        TChange change;  // made after each visit
        std::vector<std::string> visited;
        std::vector<std::string> left;
    };
    const TCase cases[] = {
        {"deleting the visited one skips its successor", TChange::DeleteVisited, {"a", "c"}, {"b", "d"}},
        {"deleting the first one", TChange::DeleteFirst, {"a", "c"}, {"c", "d"}},
        {"an appended variable is visited too", TChange::AppendOnce, {"a", "b", "c", "d", "e"},
         {"a", "b", "c", "d", "e"}},
    };
    for (const TCase& c : cases) {
        TFormion engine;
        TVariables& variables = engine.Variables();
        for (const char* name : {"a", "b", "c", "d"}) variables.Add(name);
        std::vector<std::string> visited;
        for (TVariable& v : variables) {
            visited.push_back(v.Name());
            switch (c.change) {
                // v refers to a deleted variable from here on, so its name is recorded before the
                // switch.
                case TChange::DeleteVisited: variables.Delete(v.Index()); break;
                case TChange::DeleteFirst: variables.Delete(0); break;
                case TChange::AppendOnce:
                    if (visited.size() == 1) variables.Add("e");
                    break;
            }
        }
        EXPECT_EQ(visited, c.visited) << c.what;
        EXPECT_EQ(NamesOf(variables), c.left) << c.what;
    }
}

TEST(CollectionsTest, AWalkOverTheDeclarationsReadsTheTableWithoutCopyingIt) {
    TFormion engine;
    int32_t row = 0;
    for (const TFunction& f : engine.Functions()) {
        // Stops the test before a walk that is too long would index past the end of the table.
        ASSERT_LT(row, kBuildInCount);
        EXPECT_EQ(f.Name(), kBuildInFunctions[static_cast<size_t>(row)].Name) << row;
        EXPECT_EQ(f.FunctionID(), row);
        ++row;
    }
    EXPECT_EQ(row, kBuildInCount);
    EXPECT_TRUE(engine.Functions().IsShared());

    engine.Functions().Add("Clamp", 3, true);
    engine.Functions().Delete(0);
    // Built-in declarations carry their table row as ID, so a negative ID picks out the added one.
    const auto custom = std::ranges::find_if(engine.Functions(), [](const TFunction& f) { return f.FunctionID() < 0; });
    ASSERT_NE(custom, engine.Functions().end());
    EXPECT_EQ((*custom).Name(), "Clamp");
    // Clamp was appended at position kBuildInCount; deleting position 0 moved it down by one.
    EXPECT_EQ((*custom).Index(), kBuildInCount - 1);
    EXPECT_EQ(std::ranges::distance(engine.Functions()), kBuildInCount);
}

}  // namespace
}  // namespace quillet
