// Hints for the mistakes people make most on the command line: a line the
// evaluator adds after an engine error whose text shows one of them. The
// engine's messages stay as they are; a hint only says what was probably
// meant. One table: the command line shows its hints from it, `--hints`
// lists it, and the tests check the documents against that list.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quillet::cli {

// A failed expression: its text and the engine's code and position.
struct TFailure {
    std::string_view text;
    int32_t code;
    int32_t pos;
};

struct THint {
    // Whether the failure shows this mistake; `name` is the row's.
    bool (*recognise)(const TFailure& failure, std::string_view name);
    std::string_view name;    // a name people try (any letter case), for the rows about names
    std::string_view example; // an expression with the mistake: it fails and gets this hint
    std::string_view text;    // the hint, after "hint: "
};

std::span<const THint> Hints();

// The hint for a failed expression, or an empty view when none applies.
std::string_view HintFor(const TFailure& failure);

}  // namespace quillet::cli
