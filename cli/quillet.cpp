// quillet: the command-line evaluator.
//
//   quillet [--as VIEW] [--int64] [--seed N] [--] EXPR [NAME=VALUE ...]
//   quillet [--int64] [--seed N] --batch
//
// The first form compiles EXPR, assigns to each NAME the value of the
// expression VALUE (evaluated in an engine of its own, without variables),
// and prints one view of the result. The second evaluates one expression per
// line of standard input and writes one tab-separated line per input line.
//
// Exit status: 0 success; 1 usage error (usage text on standard error);
// 2 failure, with "error CODE POS" on the first line of standard error and
// the message after it. Engine errors keep their code and position; every
// other failure (a view's conversion, a VALUE that cannot be read, ...) is
// reported as the engine reports wrapped system failures: code 16384,
// position -1.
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

#include "uFormion.h"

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
    "       quillet [--int64] [--seed N] --batch\n"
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
    "  --batch     evaluate each line of standard input in a fresh engine and\n"
    "              write one line per input line:\n"
    "                ok<TAB>KIND<TAB>STRING<TAB>FLOAT\n"
    "                error<TAB>CODE<TAB>POS<TAB>MESSAGE\n"
    "              (tab, CR, LF and backslash in texts written as \\t \\r \\n \\\\)\n"
    "  --help      print this text and exit\n"
    "  --version   print the version and exit\n"
    "  --          end of the options (for an EXPR that starts with '-')\n"
    "\n"
    "Exit status: 0 success, 1 usage error, 2 failure (first line of standard\n"
    "error: \"error CODE POS\", then the message).\n";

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

struct TOptions {
    TView view = TView::String;
    bool viewGiven = false;
    bool enableInt64 = false;
    std::optional<uint32_t> seed;
    bool batch = false;
    bool help = false;
    bool version = false;
    std::optional<std::string> expression;
    std::vector<TAssignment> assignments;
};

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

// Options come before EXPR; "--" ends them. Everything after EXPR is NAME=VALUE.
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
        if (!options.expression && !optionsEnded && arg.size() > 1 && arg.front() == '-') {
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
            } else if (arg == "--help" || arg == "-h") {
                options.help = true;
                return options;
            } else if (arg == "--version") {
                options.version = true;
                return options;
            } else {
                throw EUsageError("unknown option '" + std::string(arg) +
                                  "' (put -- before an expression that starts with '-')");
            }
            continue;
        }
        if (!options.expression && !options.batch) {
            options.expression = std::string(arg);
            continue;
        }
        if (options.batch) throw EUsageError("--batch reads the expressions from standard input: unexpected '" +
                                             std::string(arg) + "'");
        const size_t equals = arg.find('=');
        if (equals == std::string_view::npos)
            throw EUsageError("expected NAME=VALUE, got '" + std::string(arg) + "'");
        if (equals == 0) throw EUsageError("empty variable name in '" + std::string(arg) + "'");
        options.assignments.push_back({std::string(arg.substr(0, equals)), std::string(arg.substr(equals + 1))});
    }
    if (options.batch && options.viewGiven) throw EUsageError("--as cannot be used with --batch");
    if (!options.batch && !options.expression) throw EUsageError("no expression given");
    return options;
}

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
// engine of its own. Its failure is not an error of EXPR, so it is reported
// as another failure, with the engine's code and position in the message.
Variant ReadValue(const TAssignment& assignment, bool enableInt64) {
    try {
        TFormion engine;
        engine.SetEnableInt64(enableInt64);
        engine.SetExpression(assignment.valueText);
        engine.Compile();
        return engine.Result().Value();
    } catch (const EExpressionError& e) {
        throw std::runtime_error("cannot read the value of " + assignment.name + " from '" + assignment.valueText +
                                 "': error " + std::to_string(e.Code()) + " at " + std::to_string(e.Pos()) + ": " +
                                 e.what());
    }
}

int RunSingle(const TOptions& options) {
    TFormion engine;
    engine.SetEnableInt64(options.enableInt64);
    engine.SetExpression(*options.expression);
    engine.Compile();
    for (const TAssignment& assignment : options.assignments) {
        const Variant value = ReadValue(assignment, options.enableInt64);
        quillet::TVariable* variable = engine.Variables().Find(assignment.name);
        if (!variable) variable = &engine.Variables().Add(assignment.name);
        variable->SetValue(value);
    }
    const std::string text = ViewOf(engine.Result(), options.view);
    std::cout << text << '\n';
    return kExitSuccess;
}

// Batch texts are one line each: tab, CR, LF and backslash are escaped.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string ErrorLine(int32_t code, int32_t pos, std::string_view message) {
    return "error\t" + std::to_string(code) + '\t' + std::to_string(pos) + '\t' + Escape(message);
}

std::string BatchLine(const std::string& expression, bool enableInt64) {
    try {
        TFormion engine;
        engine.SetEnableInt64(enableInt64);
        engine.SetExpression(expression);
        engine.Compile();
        const TResult& result = engine.Result();
        const std::string kind = quillet::VarTypeName(result.Value().VType());
        const std::string text = result.AsString();
        std::string floatText;  // empty when the value has no float view
        try {
            floatText = FormatFloat17(result.AsFloat());
        } catch (const std::exception&) {
            floatText.clear();
        }
        return "ok\t" + Escape(kind) + '\t' + Escape(text) + '\t' + floatText;
    } catch (const EExpressionError& e) {
        return ErrorLine(e.Code(), e.Pos(), e.what());
    } catch (const std::bad_alloc&) {
        return ErrorLine(kOtherFailureCode, kOtherFailurePos, "Out of memory");
    } catch (const std::exception& e) {
        return ErrorLine(kOtherFailureCode, kOtherFailurePos, e.what());
    }
}

int RunBatch(const TOptions& options) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Flushed per line, so that a program driving quillet through pipes
        // gets each answer as soon as it sends the line.
        std::cout << BatchLine(line, options.enableInt64) << '\n' << std::flush;
    }
    if (std::cin.bad()) throw std::runtime_error("cannot read standard input");
    return kExitSuccess;
}

int ReportFailure(int32_t code, int32_t pos, std::string_view message) {
    std::cerr << "error " << code << ' ' << pos << '\n' << message << '\n' << std::flush;
    return kExitFailure;
}

int Run(int argc, char** argv) {
    TOptions options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const EUsageError& e) {
        std::cerr << "quillet: " << e.what() << "\n\n" << kUsage << std::flush;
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
    const int status = options.batch ? RunBatch(options) : RunSingle(options);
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
        return ReportFailure(e.Code(), e.Pos(), e.what());
    } catch (const std::bad_alloc&) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, "Out of memory");
    } catch (const std::exception& e) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, e.what());
    } catch (...) {
        return ReportFailure(kOtherFailureCode, kOtherFailurePos, "unknown failure");
    }
}
