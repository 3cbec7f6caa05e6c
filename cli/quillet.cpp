// quillet: the command-line evaluator.
//
//   quillet [--as VIEW] [--int64] [--seed N] [--] EXPR [NAME=VALUE ...]
//   quillet [--int64] [--seed N] --batch [NAME=VALUE ...]
//   quillet [--as VIEW] [--int64] [--seed N] [--column NAMES]... [--stop-on-error]
//           --csv FILE|- [--] EXPR...
//   quillet --functions
//   quillet --hints
//
// The first form compiles EXPR, assigns to each NAME the value of the
// expression VALUE (evaluated in an engine of its own, without variables),
// and prints one view of the result. The second evaluates one expression per
// line of standard input, with the same assignments applied to each, and
// writes one tab-separated line per input line. The third evaluates each
// EXPR over the rows of a CSV file (csv_rows.cpp). The fourth lists the
// built-in functions from the engine's own table, the fifth the common
// mistakes the first form gives a hint for (uHints.h).
//
// Exit status: 0 success; 1 usage error (usage text on standard error);
// 2 failure, with "error CODE POS" on the first line of standard error and
// the message after it, then, when EXPR shows a common mistake, a line
// "hint: ..." (in batch mode: any line failed, and no hints, since programs
// read what it writes line by line). Engine errors keep
// their code and position; every other failure (a view's conversion, a VALUE
// that cannot be read, ...) is reported as the engine reports wrapped system
// failures: code 16384, position -1.
//
// Nothing printed holds a carriage return: the engine's messages keep their
// text, with their CR LF line break written as a newline, and the input they
// echo (an invalid character, a name) shows control bytes and bytes outside
// well-formed UTF-8 as \xHH.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csv_rows.h"
#include "uBuildInTable.h"
#include "uFormion.h"
#include "uHints.h"

namespace {

using quillet::EExpressionError;
using quillet::TFormion;
using quillet::TResult;
using quillet::Variant;

// The project's version, given by the build.
constexpr std::string_view kVersion = "quillet " QUILLET_VERSION;

constexpr int kExitSuccess = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;

constexpr std::string_view kUsage =
    "Usage: quillet [--as VIEW] [--int64] [--seed N] [--] EXPR [NAME=VALUE ...]\n"
    "       quillet [--int64] [--seed N] --batch [NAME=VALUE ...]\n"
    "       quillet [--as VIEW] [--int64] [--seed N] [--column NAMES]... [--stop-on-error]\n"
    "               --csv FILE|- [--] EXPR...\n"
    "       quillet --functions\n"
    "       quillet --hints\n"
    "\n"
    "Evaluates the expression EXPR and prints its result. Each NAME=VALUE, in\n"
    "order, assigns to the variable NAME the value of the expression VALUE,\n"
    "which is evaluated on its own, without variables.\n"
    "\n"
    "Options:\n"
    "  --as VIEW   the view of the result to print: string (default), integer,\n"
    "              int64, float, currency, boolean, hex, octal or kind\n"
    "  --int64     keep 64-bit integers as they are in function arguments\n"
    "  --seed N    seed the random generator with N (0 to 4294967295)\n"
    "  --batch     evaluate each line of standard input in a fresh engine, with\n"
    "              the NAME=VALUE assignments applied to every line, and write\n"
    "              one line per input line:\n"
    "                ok<TAB>KIND<TAB>STRING<TAB>FLOAT\n"
    "                error<TAB>CODE<TAB>POS<TAB>MESSAGE\n"
    "              (tab, CR, LF and backslash in texts written as \\t \\r \\n \\\\,\n"
    "              other control bytes and invalid UTF-8 as \\xHH)\n"
    "  --csv FILE  evaluate each EXPR over the rows of the CSV file FILE (- for\n"
    "              standard input), whose first row names the columns, and write\n"
    "              the rows with one result column per EXPR appended. A column\n"
    "              feeds the variable of its name (letter case aside); every\n"
    "              variable needs one, other columns are passed through. A cell\n"
    "              is a number as written in an expression (optionally signed,\n"
    "              '.' as decimal point), True, False, or empty (Null). A failed\n"
    "              row gets empty result cells and a line on standard error:\n"
    "                line N: error CODE POS MESSAGE\n"
    "              (N: the line where the row starts; with several EXPRs the\n"
    "              MESSAGE starts with the result column's name)\n"
    "  --column NAMES  the names of the result columns, comma-separated, in the\n"
    "              order of the EXPRs; may be repeated. An EXPR without a name\n"
    "              gets result (the first) or resultK (the K-th)\n"
    "  --stop-on-error  with --csv: stop at the first failed row; the output\n"
    "              ends before it\n"
    "  --functions list the built-in functions: name and argument count\n"
    "  --hints     list the common mistakes that get a hint after the error:\n"
    "              an example of each, a tab, and the hint\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of the options (for an EXPR that starts with '-')\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 failure (first line of standard\n"
    "error: \"error CODE POS\", then the message, then, for a common mistake, a\n"
    "line \"hint: ...\"). With --batch: 2 when any line failed, 0 otherwise; no\n"
    "hints; with --csv: 2 when any row failed.\n";

// The code and position of every failure that is not the engine's own error.
constexpr int32_t kOtherFailureCode = quillet::E_R_SYSTEMERROR;
constexpr int32_t kOtherFailurePos = -1;

enum class TView { String, Integer, Int64, Float, Currency, Boolean, Hex, Octal, Kind };

struct TViewName {
    std::string_view name;
    TView view;
};

constexpr TViewName kViewNames[] = {
    {"string", TView::String},     {"integer", TView::Integer}, {"int64", TView::Int64},
    {"float", TView::Float},       {"currency", TView::Currency}, {"boolean", TView::Boolean},
    {"hex", TView::Hex},           {"octal", TView::Octal},     {"kind", TView::Kind},
};

// A wrong command line: reported with the usage text, exit status 1.
class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TAssignment {
    std::string name;
    std::string valueText;
};

// An assignment with its VALUE read: applied as it stands to every engine.
struct TNamedValue {
    std::string name;
    Variant value;
};

struct TOptions {
    TView view = TView::String;
    bool viewGiven = false;
    bool enableInt64 = false;
    std::optional<uint32_t> seed;
    bool batch = false;
    std::optional<std::string> csv;  // the input of --csv
    std::vector<std::string> columns;
    bool stopOnError = false;
    std::vector<std::string> expressions;  // with --csv
    bool help = false;
    bool version = false;
    bool functions = false;
    bool hints = false;
    std::optional<std::string> expression;
    std::vector<TAssignment> assignments;
};

// ---- Text shown to people and to line-based readers ----

// The length of the well-formed UTF-8 sequence of a printable character at
// text[i], or 0: bytes of invalid sequences and control characters (C0, DEL,
// C1) are what gets escaped.
size_t PrintableLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    size_t length = 0;
    uint32_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    if (lead == 0xC2 && byte(i + 1) <= 0x9F) return 0;  // C1 controls
    return length;
}

// Batch lines keep one field per text, so they also escape the bytes that
// would split it; a backslash is escaped there, so every escape reads back.
enum class TEscapes { Echo, BatchField };

std::string Escape(std::string_view text, TEscapes escapes) {
    struct TNamedEscape {
        char byte;
        std::string_view text;
    };
    static constexpr TNamedEscape kBatchEscapes[] = {{'\t', "\\t"}, {'\r', "\\r"}, {'\n', "\\n"}, {'\\', "\\\\"}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (escapes == TEscapes::BatchField) {
            const auto named = std::find_if(std::begin(kBatchEscapes), std::end(kBatchEscapes),
                                            [&](const TNamedEscape& e) { return e.byte == text[i]; });
            if (named != std::end(kBatchEscapes)) {
                out += named->text;
                ++i;
                continue;
            }
        }
        if (const size_t length = PrintableLength(text, i)) {
            out += text.substr(i, length);
            i += length;
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(text[i++]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

// An engine message for a terminal. The engine's fixed text (its format,
// found by formatting a marker in place of the text argument) stays as it
// is, its CR LF line break becoming a newline; what the message echoes of
// the input (the part standing for the marker) is escaped.
std::string DisplayMessage(int32_t code, int32_t pos, std::string_view message) {
    static constexpr std::string_view kMarker = "\x01";
    const std::string shape = quillet::FormatParserError(code, pos, kMarker);
    const auto lines = [](std::string_view fixed) {
        std::string out(fixed);
        for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 1))
            out.replace(at, 2, "\n");
        return out;
    };
    const size_t at = shape.find(kMarker);
    if (at == std::string::npos) return message == shape ? lines(shape) : Escape(message, TEscapes::Echo);
    const std::string_view prefix = std::string_view(shape).substr(0, at);
    const std::string_view suffix = std::string_view(shape).substr(at + kMarker.size());
    if (message.size() < prefix.size() + suffix.size() || !message.starts_with(prefix) || !message.ends_with(suffix))
        return Escape(message, TEscapes::Echo);
    const std::string_view echoed = message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
    return lines(prefix) + Escape(echoed, TEscapes::Echo) + lines(suffix);
}

// ---- Command line ----

TView ParseView(std::string_view text) {
    for (const auto& row : kViewNames)
        if (row.name == text) return row.view;
    throw EUsageError("unknown view '" + std::string(text) + "'");
}

// Only plain decimal digits: no sign, no blanks, nothing beyond 32 bits.
uint32_t ParseSeed(std::string_view text) {
    uint64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || text.front() < '0' || text.front() > '9' || ec != std::errc() || end != last ||
        value > UINT32_MAX)
        throw EUsageError("invalid seed '" + std::string(text) + "' (expected 0 to 4294967295)");
    return static_cast<uint32_t>(value);
}

// Options come before EXPR (or before the assignments of --batch); "--" ends
// them. Everything after EXPR is NAME=VALUE.
TOptions ParseCommandLine(int argc, char** argv) {
    TOptions options;
    bool optionsEnded = false;
    // The value of an option given either as "--opt VALUE" or as "--opt=VALUE".
    auto optionValue = [&](int& i, std::string_view arg, std::string_view option) -> std::optional<std::string_view> {
        if (arg == option) {
            if (i + 1 >= argc) throw EUsageError("option " + std::string(option) + " needs a value");
            return std::string_view(argv[++i]);
        }
        if (arg.size() > option.size() && arg.substr(0, option.size()) == option && arg[option.size()] == '=')
            return arg.substr(option.size() + 1);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool positionalSeen = options.expression || !options.assignments.empty() || !options.expressions.empty();
        if (!positionalSeen && !optionsEnded && arg.size() > 1 && arg.front() == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (auto view = optionValue(i, arg, "--as")) {
                options.view = ParseView(*view);
                options.viewGiven = true;
            } else if (auto seed = optionValue(i, arg, "--seed")) {
                options.seed = ParseSeed(*seed);
            } else if (arg == "--int64") {
                options.enableInt64 = true;
            } else if (arg == "--batch") {
                options.batch = true;
            } else if (auto input = optionValue(i, arg, "--csv")) {
                options.csv = std::string(*input);
            } else if (auto names = optionValue(i, arg, "--column")) {
                for (size_t start = 0;;) {
                    const size_t comma = names->find(',', start);
                    const std::string_view name = names->substr(start, comma - start);
                    if (name.empty()) throw EUsageError("empty column name in --column '" + std::string(*names) + "'");
                    options.columns.emplace_back(name);
                    if (comma == std::string_view::npos) break;
                    start = comma + 1;
                }
            } else if (arg == "--stop-on-error") {
                options.stopOnError = true;
            } else if (arg == "--help" || arg == "-h") {
                options.help = true;
                return options;
            } else if (arg == "--version") {
                options.version = true;
                return options;
            } else if (arg == "--functions") {
                options.functions = true;
                return options;
            } else if (arg == "--hints") {
                options.hints = true;
                return options;
            } else {
                throw EUsageError("unknown option '" + std::string(arg) +
                                  "' (put -- before an expression that starts with '-')");
            }
            continue;
        }
        if (options.csv) {
            options.expressions.emplace_back(arg);
            continue;
        }
        if (!options.expression && !options.batch) {
            options.expression = std::string(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        if (equals == std::string_view::npos)
            throw EUsageError("expected NAME=VALUE, got '" + std::string(arg) + "'" +
                              (options.batch ? " (--batch reads the expressions from standard input)" : ""));
        if (equals == 0) throw EUsageError("empty variable name in '" + std::string(arg) + "'");
        options.assignments.push_back({std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1))});
    }
    if (options.batch && options.viewGiven) throw EUsageError("--as cannot be used with --batch");
    if (options.batch && options.csv) throw EUsageError("--batch and --csv cannot be used together");
    if (!options.csv && !options.columns.empty()) throw EUsageError("--column needs --csv");
    if (!options.csv && options.stopOnError) throw EUsageError("--stop-on-error needs --csv");
    if (options.csv) {
        if (options.expressions.empty()) throw EUsageError("no expression given for --csv");
        if (options.columns.size() > options.expressions.size())
            throw EUsageError("more --column names than expressions");
        return options;
    }
    if (!options.batch && !options.expression) throw EUsageError("no expression given");
    return options;
}

// ---- Evaluation ----

// 17 significant digits, always with "." and independent of the locale.
std::string FormatFloat17(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    if (ec != std::errc()) throw std::runtime_error("cannot format a float");
    return std::string(buffer, end);
}

std::string ViewOf(const TResult& result, TView view) {
    switch (view) {
        case TView::String: return result.AsString();
        case TView::Integer: return std::to_string(result.AsInteger());
        case TView::Int64: return std::to_string(result.AsInt64());
        case TView::Float: return FormatFloat17(result.AsFloat());
        case TView::Currency: return quillet::FormatCurrency(result.AsCurrency(), '.');
        case TView::Boolean: return result.AsBoolean() ? "True" : "False";
        case TView::Hex: return result.AsHexadecimal();
        case TView::Octal: return result.AsOctal();
        case TView::Kind: return quillet::VarTypeName(result.Value().VType());
    }
    return {};
}

// The value of a NAME=VALUE argument: VALUE compiled and evaluated in an
// engine of its own. Its failure is not an error of an expression being
// evaluated, so it is reported as another failure, with the engine's code,
// position and message (on one line) in its own message.
TNamedValue ReadValue(const TAssignment& assignment, bool enableInt64) {
    try {
        TFormion engine;
        engine.SetEnableInt64(enableInt64);
        engine.SetExpression(assignment.valueText);
        engine.Compile();
        return {assignment.name, engine.Result().Value()};
    } catch (const EExpressionError& e) {
        std::string message = DisplayMessage(e.Code(), e.Pos(), e.Message());
        std::replace(message.begin(), message.end(), '\n', ' ');
        throw std::runtime_error("cannot read the value of " + assignment.name + " from '" + assignment.valueText +
                                 "': error " + std::to_string(e.Code()) + " at " + std::to_string(e.Pos()) + ": " +
                                 message);
    }
}

std::vector<TNamedValue> ReadValues(const TOptions& options) {
    std::vector<TNamedValue> values;
    for (const TAssignment& assignment : options.assignments)
        values.push_back(ReadValue(assignment, options.enableInt64));
    return values;
}

// A fresh engine with the expression compiled: its own error comes first.
void Compile(TFormion& engine, const std::string& expression, bool enableInt64) {
    engine.SetEnableInt64(enableInt64);
    engine.SetExpression(expression);
    engine.Compile();
}

// In order, so a NAME given twice keeps its last VALUE; a NAME the
// expression does not use is added and changes nothing.
void Assign(TFormion& engine, const std::vector<TNamedValue>& values) {
    for (const TNamedValue& named : values) {
        quillet::TVariable* variable = engine.Variables().Find(named.name);
        if (!variable) variable = &engine.Variables().Add(named.name);
        variable->SetValue(named.value);
    }
}

int ReportFailure(int32_t code, int32_t pos, std::string_view message, std::string_view hint = {}) {
    std::cerr << "error " << code << ' ' << pos << '\n' << DisplayMessage(code, pos, message) << '\n';
    if (!hint.empty()) std::cerr << "hint: " << hint << '\n';
    std::cerr << std::flush;
    return kExitFailure;
}

int RunSingle(const TOptions& options) {
    TFormion engine;
    const std::string& expression = *options.expression;
    // Only the expression's own errors may get a hint: a VALUE that cannot
    // be read, or a view that cannot convert, is reported without one.
    const auto reportWithHint = [&](const EExpressionError& e) {
        return ReportFailure(e.Code(), e.Pos(), e.Message(), quillet::cli::HintFor({expression, e.Code(), e.Pos()}));
    };
    try {
        Compile(engine, expression, options.enableInt64);
    } catch (const EExpressionError& e) {
        return reportWithHint(e);
    }
    Assign(engine, ReadValues(options));
    const TResult* result = nullptr;
    try {
        result = &engine.Result();
    } catch (const EExpressionError& e) {
        return reportWithHint(e);
    }
    const std::string text = ViewOf(*result, options.view);
    std::cout << text << '\n';
    return kExitSuccess;
}

// The argument count of a built-in as its table row says: exact, a least
// count ("2 or more"), or any count at all.
std::string ArgumentCount(const quillet::TFunctionDefine& row) {
    if (row.IsFixed) return std::to_string(row.Argc);
    if (row.Argc <= 0) return "any";
    return std::to_string(row.Argc) + " or more";
}

int RunHints() {
    for (const quillet::cli::THint& hint : quillet::cli::Hints())
        std::cout << hint.example << '\t' << hint.text << '\n';
    return kExitSuccess;
}

int RunFunctions() {
    size_t width = 0;
    for (const auto& row : quillet::kBuildInFunctions) width = std::max(width, row.Name.size());
    for (const auto& row : quillet::kBuildInFunctions)
        std::cout << row.Name << std::string(width + 2 - row.Name.size(), ' ') << ArgumentCount(row) << '\n';
    return kExitSuccess;
}

std::string ErrorLine(int32_t code, int32_t pos, std::string_view message) {
    return "error\t" + std::to_string(code) + '\t' + std::to_string(pos) + '\t' +
           Escape(message, TEscapes::BatchField);
}

// One output line; `failed` is set when the line is an error line.
std::string BatchLine(const std::string& expression, const std::vector<TNamedValue>& values, bool enableInt64,
                      bool& failed) {
    failed = true;
    try {
        TFormion engine;
        Compile(engine, expression, enableInt64);
        Assign(engine, values);
        const TResult& result = engine.Result();
        const std::string kind = quillet::VarTypeName(result.Value().VType());
        const std::string text = result.AsString();
        std::string floatText;  // empty when the value has no float view
        try {
            floatText = FormatFloat17(result.AsFloat());
        } catch (const std::exception&) {
            floatText.clear();
        }
        failed = false;
        return "ok\t" + Escape(kind, TEscapes::BatchField) + '\t' + Escape(text, TEscapes::BatchField) + '\t' +
               floatText;
    } catch (const EExpressionError& e) {
        return ErrorLine(e.Code(), e.Pos(), e.Message());
    } catch (const std::bad_alloc&) {
        return ErrorLine(kOtherFailureCode, kOtherFailurePos, "Out of memory");
    } catch (const std::exception& e) {
        return ErrorLine(kOtherFailureCode, kOtherFailurePos, e.what());
    }
}

int RunBatch(const TOptions& options) {
    // Read once, before any line: a VALUE that cannot be read fails the run.
    const std::vector<TNamedValue> values = ReadValues(options);
    bool anyFailed = false;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool failed = false;
        const std::string out = BatchLine(line, values, options.enableInt64, failed);
        anyFailed = anyFailed || failed;
        // Flushed per line, so that a program driving quillet through pipes
        // gets each answer as soon as it sends the line.
        std::cout << out << '\n' << std::flush;
    }
    if (std::cin.bad()) throw std::runtime_error("cannot read standard input");
    return anyFailed ? kExitFailure : kExitSuccess;
}

int RunCsv(const TOptions& options) {
    quillet::cli::TCsvRun run;
    run.input = *options.csv;
    run.expressions = options.expressions;
    for (size_t k = 0; k < options.expressions.size(); ++k)
        run.columns.push_back(k < options.columns.size() ? options.columns[k]
                              : k == 0                   ? std::string("result")
                                                         : "result" + std::to_string(k + 1));
    run.enableInt64 = options.enableInt64;
    run.stopOnError = options.stopOnError;
    run.view = [view = options.view](const TResult& result) { return ViewOf(result, view); };
    run.oneLine = [](int32_t code, int32_t pos, std::string_view message) {
        std::string line = DisplayMessage(code, pos, message);
        std::replace(line.begin(), line.end(), '\n', ' ');
        return line;
    };
    return quillet::cli::RunCsv(run);
}

int Run(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const EUsageError& e) {
        std::cerr << "quillet: " << Escape(e.what(), TEscapes::Echo) << "\n\n" << kUsage << std::flush;
        return kExitUsage;
    }
    if (options.help) {
        std::cout << kUsage << std::flush;
        return kExitSuccess;
    }
    if (options.version) {
        std::cout << kVersion << '\n' << std::flush;
        return kExitSuccess;
    }
    if (options.seed) quillet::SetRandomSeed(*options.seed);
    const int status = options.functions ? RunFunctions()
                       : options.hints   ? RunHints()
                       : options.batch   ? RunBatch(options)
                       : options.csv     ? RunCsv(options)
                                         : RunSingle(options);
    std::cout.flush();
    if (!std::cout) throw std::runtime_error("cannot write standard output");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing may escape: every failure becomes an error report and status 2.
    try {
        std::setlocale(LC_ALL, "");  // the user's locale, as the environment sets it
        return Run(argc, argv);
    } catch (const EExpressionError& e) {
        return ReportFailure(e.Code(), e.Pos(), e.Message());
    } catch (const std::bad_alloc&) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, "Out of memory");
    } catch (const std::exception& e) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, e.what());
    } catch (...) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, "unknown failure");
    }
}
