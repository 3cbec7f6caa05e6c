// The reference documents, evaluated: every example of docs/language.md and
// docs/functions.md runs in the engine and must give the result written
// beside it, the built-in reference must list exactly the engine's built-in
// table, and every error-code table in docs/*.md must match the engine's
// messages. So a changed result, a renamed built-in or an edited message
// fails here instead of leaving the documents wrong.
//
// The shapes read (plain markdown tables; a cell is split at every "|" that
// is not written "\|"):
//
// Example tables: any table of language.md or functions.md whose header has
// the cells "Example" and "Result".
//   Example cell: `EXPR`, then optionally "with" and settings separated by
//   commas, applied after EXPR is compiled and before its result is read:
//     `NAME = VALUE`          NAME holds the value of the expression VALUE
//     `NAME = VALUE` as KIND  ... converted to KIND: Currency, Int64, Date
//                             or Text (the value's text)
//     Int64 mode              EnableInt64 is on
//     seed `N`                the random generator starts from the seed N
//   Result cell: `TEXT` KIND       the result's AsString, with "." as the
//                                  decimal separator, and its kind's name
//                or error CODE `NAME` at POS   the error's code, the
//                                  EnumParserError name and the position
//
// Error-code tables: any table of docs/*.md whose header is
// | Code | Name | Message | Cause |. Code is the number, Name the constant of
// EnumParserError in server/Quillet.idl, Message the engine's message format
// (%s for the text argument, %d for the position, \r\n for its line break),
// in a code span or not. Every code that the engine has a message for
// appears in every such table, once.
//
// The built-in reference: the tables of functions.md whose header starts
// | ID | Name | Arguments |. One row per row of the engine's built-in table:
// its ID, `Name`, and argument count as "N", "N or more" or "any"; its
// Example must call that function.
//
// Neither language.md nor functions.md has fenced code blocks: an example
// lives in a table, where this test runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../support/doc_tables.h"
#include "uFormion.h"
#include "uPlatform.h"

namespace quillet {
namespace {

using namespace quillet::test;

const std::string kSourceDir = QUILLET_SOURCE_DIR;

// What an expression gave: a value's text and kind, or an error.
struct TOutcome {
    bool failed = false;
    std::string text;
    std::string kind;
    int32_t code = 0;
    int32_t pos = 0;
    std::string codeName;  // as written in the document
};

std::string Describe(const TOutcome& o) {
    if (o.failed) return "error " + std::to_string(o.code) + " at " + std::to_string(o.pos);
    return "`" + o.text + "` " + o.kind;
}

std::optional<TOutcome> ParseResult(const std::string& cell) {
    TCellReader reader(cell);
    TOutcome outcome;
    if (auto text = reader.CodeSpan()) {
        outcome.text = *text;
        outcome.kind = reader.Identifier();
        if (outcome.kind.empty() || !reader.AtEnd()) return std::nullopt;
        return outcome;
    }
    if (!reader.Word("error")) return std::nullopt;
    outcome.failed = true;
    const auto code = reader.Number();
    const auto name = reader.CodeSpan();
    if (!code || !name || !reader.Word("at")) return std::nullopt;
    const auto pos = reader.Number();
    if (!pos || !reader.AtEnd()) return std::nullopt;
    outcome.code = static_cast<int32_t>(*code);
    outcome.codeName = *name;
    outcome.pos = static_cast<int32_t>(*pos);
    return outcome;
}

// ---- The engine's side ----

// The constants of EnumParserError as the type library declares them.
std::map<std::string, int32_t> IdlErrorNames() {
    std::map<std::string, int32_t> names;
    for (const std::string& line : Lines(ReadFile(kSourceDir + "/server/Quillet.idl"))) {
        const std::string text = Trim(line);
        if (text.rfind("E_", 0) != 0) continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = Trim(text.substr(0, equals));
        std::string value = Trim(text.substr(equals + 1));
        if (!value.empty() && value.back() == ',') value.pop_back();
        const bool hex = value.rfind("0x", 0) == 0;
        int32_t number = 0;
        const char* first = value.data() + (hex ? 2 : 0);
        if (std::from_chars(first, value.data() + value.size(), number, hex ? 16 : 10).ec == std::errc())
            names[name] = number;
    }
    return names;
}

// The engine's message format of a code, with %s and %d where the text and
// the position go, or nothing for a code without a message of its own.
std::optional<std::string> EngineFormat(int32_t code) {
    static constexpr int32_t kPosMarker = 907153;
    std::string message = FormatParserError(code, kPosMarker, "\x01");
    if (message == FormatParserError(-1, 0, "")) return std::nullopt;  // the unknown code's text
    for (size_t at; (at = message.find('\x01')) != std::string::npos;) message.replace(at, 1, "%s");
    const std::string pos = std::to_string(kPosMarker);
    for (size_t at; (at = message.find(pos)) != std::string::npos;) message.replace(at, pos.size(), "%d");
    return message;
}

std::vector<int32_t> CodesWithMessages() {
    std::vector<int32_t> codes;
    for (int32_t code = 0; code <= E_R_SYSTEMERROR; ++code)
        if (EngineFormat(code)) codes.push_back(code);
    return codes;
}

TOutcome Run(const TExample& example) {
    TOutcome outcome;
    TFormion engine;
    engine.SetEnableInt64(example.enableInt64);
    try {
        engine.SetExpression(example.expression);
        engine.Compile();
        for (const TAssignment& assignment : example.assignments) {
            TVariable* variable = engine.Variables().Find(assignment.name);
            if (!variable) variable = &engine.Variables().Add(assignment.name);
            variable->SetValue(ValueOf(assignment));
        }
        if (example.seed) SetRandomSeed(*example.seed);
        const TResult& result = engine.Result();
        outcome.text = result.AsString();
        outcome.kind = VarTypeName(result.Value().VType());
    } catch (const EExpressionError& e) {
        outcome.failed = true;
        outcome.code = e.Code();
        outcome.pos = e.Pos();
    }
    return outcome;
}

// ---- The tests ----

class DocsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::PinLocale('.'); }
    void TearDown() override { platform::PinLocale('\0'); }
};

const char* const kReferenceDocuments[] = {"language.md", "functions.md"};

// Runs every example of a document; returns how many ran.
int RunExamples(const std::string& document) {
    const std::map<std::string, int32_t> names = IdlErrorNames();
    int ran = 0;
    for (const TTable& table : ReadTables(document)) {
        const int exampleColumn = table.Column("Example");
        const int resultColumn = table.Column("Result");
        if (exampleColumn < 0 && resultColumn < 0) continue;
        EXPECT_TRUE(exampleColumn >= 0 && resultColumn >= 0)
            << document << ": a table with only one of the columns Example and Result";
        if (exampleColumn < 0 || resultColumn < 0) continue;
        for (const TRow& row : table.rows) {
            const std::string where = Where(table, row);
            if (row.cells.size() != table.header.size()) {
                ADD_FAILURE() << where << ": " << row.cells.size() << " cells, the header has " << table.header.size();
                continue;
            }
            const auto example = ParseExample(row.cells[static_cast<size_t>(exampleColumn)]);
            const auto want = ParseResult(row.cells[static_cast<size_t>(resultColumn)]);
            if (!example || !want) {
                ADD_FAILURE() << where << ": cannot read the " << (!example ? "example" : "result") << " '"
                              << row.cells[static_cast<size_t>(example ? resultColumn : exampleColumn)] << "'";
                continue;
            }
            const TOutcome got = Run(*example);
            ++ran;
            EXPECT_EQ(Describe(got), Describe(*want)) << where << ": `" << example->expression << "`";
            if (want->failed) {
                const auto name = names.find(want->codeName);
                EXPECT_TRUE(name != names.end() && name->second == want->code)
                    << where << ": `" << want->codeName << "` is not the name of the code " << want->code;
            }
        }
    }
    return ran;
}

TEST_F(DocsTest, EveryExampleGivesTheResultWrittenBesideIt) {
    for (const char* document : kReferenceDocuments) {
        SCOPED_TRACE(document);
        EXPECT_GT(RunExamples(document), 20) << document << ": too few examples found (is the table shape right?)";
    }
}

TEST_F(DocsTest, TheReferenceDocumentsHoldNoExampleOutsideATable) {
    for (const char* document : kReferenceDocuments) {
        const std::vector<std::string> lines = Lines(ReadFile(kSourceDir + "/docs/" + document));
        ASSERT_FALSE(lines.empty()) << document << " is missing or empty";
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(Trim(lines[i]).rfind("```", 0), 0u) << document << ":" << i + 1 << ": a fenced code block";
    }
}

// "N", "N or more" or "any", as the row's fixed flag and count say.
std::string ArgumentCount(const TFunctionDefine& row) {
    if (row.IsFixed) return std::to_string(row.Argc);
    return row.Argc <= 0 ? "any" : std::to_string(row.Argc) + " or more";
}

bool CallsFunction(const std::string& expression, const std::string& name) {
    const std::string text = platform::FoldCase(expression);
    const std::string folded = platform::FoldCase(name);
    for (size_t at = text.find(folded); at != std::string::npos; at = text.find(folded, at + 1)) {
        const bool startsName = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        const size_t after = text.find_first_not_of(' ', at + folded.size());
        if (startsName && after != std::string::npos && text[after] == '(') return true;
    }
    return false;
}

TEST_F(DocsTest, TheFunctionReferenceListsExactlyTheBuiltInTable) {
    std::map<int32_t, std::string> documented;  // ID -> where
    for (const TTable& table : ReadTables("functions.md")) {
        if (table.header.size() < 3 || table.header[0] != "ID" || table.header[1] != "Name" ||
            table.header[2] != "Arguments")
            continue;
        const int exampleColumn = table.Column("Example");
        ASSERT_GE(exampleColumn, 0) << "functions.md: a reference table without an Example column";
        for (const TRow& row : table.rows) {
            const std::string where = Where(table, row);
            if (row.cells.size() != table.header.size()) continue;  // reported with the examples
            int32_t id = -1;
            const std::string& idText = row.cells[0];
            if (std::from_chars(idText.data(), idText.data() + idText.size(), id).ec != std::errc() || id < 0 ||
                id >= kBuildInCount) {
                ADD_FAILURE() << where << ": no built-in has the ID '" << idText << "'";
                continue;
            }
            const TFunctionDefine& define = kBuildInFunctions[static_cast<size_t>(id)];
            const std::string name(define.Name);
            EXPECT_EQ(row.cells[1], "`" + name + "`") << where << ": the name of built-in " << id;
            EXPECT_EQ(row.cells[2], ArgumentCount(define)) << where << ": the arguments of " << name;
            const auto example = ParseExample(row.cells[static_cast<size_t>(exampleColumn)]);
            EXPECT_TRUE(example && CallsFunction(example->expression, name))
                << where << ": the example does not call " << name;
            const auto [earlier, added] = documented.emplace(id, where);
            EXPECT_TRUE(added) << where << ": built-in " << id << " is documented already at " << earlier->second;
        }
    }
    for (int32_t id = 0; id < kBuildInCount; ++id)
        EXPECT_TRUE(documented.count(id)) << "functions.md does not document built-in " << id << " ("
                                          << kBuildInFunctions[static_cast<size_t>(id)].Name << ")";
}

// The message as a cell writes it: without its code span or quotes, with
// the written \r\n as the line break.
std::string MessageOfCell(std::string cell) {
    if (cell.size() >= 2 && (cell.front() == '`' || cell.front() == '"') && cell.back() == cell.front())
        cell = cell.substr(1, cell.size() - 2);
    for (size_t at; (at = cell.find("\\r\\n")) != std::string::npos;) cell.replace(at, 4, "\r\n");
    return cell;
}

// The fixed text arguments RaiseError supplies, which a table may write in place of %s.
std::string WithFixedArgument(int32_t code, std::string format) {
    const char* fixed = code == E_S_MISSINGLEFT ? "(" : code == E_S_MISSINGRIGHT ? ")" : nullptr;
    const size_t at = format.find("%s");
    if (fixed && at != std::string::npos) format.replace(at, 2, fixed);
    return format;
}

TEST_F(DocsTest, EveryErrorCodeTableMatchesTheEngine) {
    const std::map<std::string, int32_t> names = IdlErrorNames();
    ASSERT_FALSE(names.empty()) << "no EnumParserError constants read from server/Quillet.idl";
    const std::vector<int32_t> codes = CodesWithMessages();
    ASSERT_FALSE(codes.empty());
    for (int32_t code : codes)
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.second == code; }))
            << "the engine has a message for " << code << ", which the type library does not name";

    const std::vector<std::string> header = {"Code", "Name", "Message", "Cause"};
    std::map<std::string, int> tablesPerDocument;
    for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/docs")) {
        if (entry.path().extension() != ".md") continue;
        const std::string document = entry.path().filename().string();
        for (const TTable& table : ReadTables(document)) {
            if (table.header != header) continue;
            ++tablesPerDocument[document];
            std::set<int32_t> seen;
            for (const TRow& row : table.rows) {
                const std::string where = Where(table, row);
                if (row.cells.size() != header.size()) {
                    ADD_FAILURE() << where << ": " << row.cells.size() << " cells";
                    continue;
                }
                int32_t code = -1;
                const std::string& codeText = row.cells[0];
                if (std::from_chars(codeText.data(), codeText.data() + codeText.size(), code).ec != std::errc()) {
                    ADD_FAILURE() << where << ": the code '" << codeText << "' is no number";
                    continue;
                }
                EXPECT_TRUE(seen.insert(code).second) << where << ": code " << code << " twice";
                std::string name = row.cells[1];
                if (name.size() >= 2 && name.front() == '`' && name.back() == '`') name = name.substr(1, name.size() - 2);
                const auto named = names.find(name);
                EXPECT_TRUE(named != names.end() && named->second == code)
                    << where << ": '" << row.cells[1] << "' is not the name of the code " << code;
                const std::string message = MessageOfCell(row.cells[2]);
                const auto format = EngineFormat(code);
                if (!format) {
                    // A code the engine never raises may be listed, without a message.
                    EXPECT_TRUE(message.empty() || message == "-" || message == "\u2014")
                        << where << ": code " << code << " has no message in the engine";
                    continue;
                }
                EXPECT_TRUE(message == *format || message == WithFixedArgument(code, *format))
                    << where << ": the message of " << code << " is '" << *format << "' in the engine";
            }
            for (int32_t code : codes)
                EXPECT_TRUE(seen.count(code)) << document << ": the error table lacks the code " << code;
        }
    }
    EXPECT_GE(tablesPerDocument["language.md"], 1) << "language.md has no error-code table";
}

}  // namespace
}  // namespace quillet
