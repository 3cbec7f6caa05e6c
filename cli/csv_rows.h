// quillet --csv: expressions over the rows of a CSV file, each appending a
// column of results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "uFormion.h"

namespace quillet::cli {

struct TCsvRun {
    std::string input;  // a file name, or "-" for standard input
    std::vector<std::string> expressions;
    std::vector<std::string> columns;  // the result columns' names, one per expression
    bool enableInt64 = false;
    bool stopOnError = false;
    // The text of a result cell (the --as view); throws what the view throws.
    std::function<std::string(const TResult&)> view;
    // A failure's message as one line of standard error.
    std::function<std::string(int32_t code, int32_t pos, std::string_view message)> oneLine;
};

// Compiles the expressions, then reads the table in blocks of rows and
// writes it to standard output with a result column per expression, and a
// line on standard error per failed row. Returns the exit status: 0, or 2
// when a row failed. Failures of the whole run (an expression that does not
// compile, a variable no column feeds, input that cannot be read or parsed)
// are thrown as they are.
int RunCsv(const TCsvRun& run);

}  // namespace quillet::cli
