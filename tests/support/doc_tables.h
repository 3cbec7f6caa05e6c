// The example tables of the reference documents, read as test data: the
// markdown tables of docs/*.md and the cells "`EXPR` with `NAME = VALUE`, ..."
// of their Example columns (tests/docs/test_docs.cpp describes the shapes).
// Shared by the test programs that run those examples; the including target
// defines QUILLET_SOURCE_DIR, the repository's root.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "uFormion.h"

namespace quillet::test {

// A document of docs/ by its file name.
inline std::string DocumentPath(const std::string& name) { return std::string(QUILLET_SOURCE_DIR) + "/docs/" + name; }

// ---- Markdown tables ----

struct TRow {
    // Counted from one, as editors show it: ReadTables stores index k as k + 1.
    int line = 0;
    // SplitRow sets the length, with no padding to the header's width, so check the size before
    // indexing with a result of TTable::Column.
    std::vector<std::string> cells;
};

struct TTable {
    // The name given to ReadTables, not the full path; Where prints it before the row's line.
    std::string file;
    std::vector<std::string> header;
    std::vector<TRow> rows;

    // The comparison is exact, including case, and the first of two equal headings wins. A heading
    // that is absent gives -1, which must be ruled out before it is used as an index.
    int Column(std::string_view name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        return -1;
    }
};

// Only blanks and tabs are removed; text made up of nothing else comes back empty.
inline std::string Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

// Backticks do not protect a bar here, so code containing one has to escape it: "| `a \| b` | 2 |"
// gives the cells "`a | b`" and "2".
inline std::vector<std::string> SplitRow(std::string_view line) {
    std::string text = Trim(line);
    if (!text.empty() && text.front() == '|') text.erase(0, 1);
    // The closing bar is dropped so that it does not start an extra empty cell. One preceded by a
    // backslash belongs to the last cell and stays.
    if (!text.empty() && text.back() == '|' && (text.size() < 2 || text[text.size() - 2] != '\\')) text.pop_back();
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (text[i] == '|') {
            cells.push_back(Trim(cell));
            cell.clear();
        } else {
            cell += text[i];
        }
    }
    // The last cell has no bar left to end it, so it is added here. An empty line therefore yields
    // one empty cell, never an empty vector.
    cells.push_back(Trim(cell));
    return cells;
}

// A file that cannot be opened reads as empty text, which ReadTables turns into an empty list
// without an error.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Cells such as "---" or ":-:" pass. An empty cell fails, which also keeps a blank line from
// passing.
inline bool IsSeparatorRow(const std::vector<std::string>& cells) {
    for (const std::string& c : cells)
        if (c.empty() || c.find_first_not_of(":-") != std::string::npos) return false;
    return true;
}

inline std::vector<TTable> ReadTables(const std::string& name) {
    const std::vector<std::string> lines = Lines(ReadFile(DocumentPath(name)));
    std::vector<TTable> tables;
    // Written as i + 1 because the header test looks one line ahead, and size() - 1 would wrap
    // around for an empty document.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (Trim(lines[i]).rfind('|', 0) != 0 || !IsSeparatorRow(SplitRow(lines[i + 1]))) continue;
        TTable table{name, SplitRow(lines[i]), {}};
        // Skips the header and the separator; the rows run until the first line that does not
        // begin with a bar.
        size_t k = i + 2;
        for (; k < lines.size() && Trim(lines[k]).rfind('|', 0) == 0; ++k)
            table.rows.push_back({static_cast<int>(k + 1), SplitRow(lines[k])});
        tables.push_back(std::move(table));
        // Line k ended the table, so it has no leading bar and cannot be a header; the loop's ++i
        // may step over it. With a header at index 4 and rows at 6 and 7, k is 8 and the search
        // resumes at 9.
        i = k;
    }
    return tables;
}

inline std::string Where(const TTable& table, const TRow& row) { return table.file + ":" + std::to_string(row.line); }

// ---- Cells ----

// Reads text from a cell left to right; every read either takes what it
// expects or leaves the position unchanged and says no.
class TCellReader {
public:
    explicit TCellReader(std::string_view text) : text_(text) {}
    bool AtEnd() {
        SkipBlanks();
        return at_ == text_.size();
    }
    // Compares characters only, without asking for a word boundary, so it serves for "," as well.
    // Blanks skipped before a failed read stay skipped, which does not matter because the next
    // read would skip them too.
    bool Word(std::string_view word) {
        SkipBlanks();
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    std::optional<std::string> CodeSpan() {
        SkipBlanks();
        if (at_ >= text_.size() || text_[at_] != '`') return std::nullopt;
        const size_t end = text_.find('`', at_ + 1);
        // An opening backtick without a partner is refused before at_ moves.
        if (end == std::string_view::npos) return std::nullopt;
        std::string span(text_.substr(at_ + 1, end - at_ - 1));
        at_ = end + 1;
        return span;
    }
    std::optional<int64_t> Number() {
        SkipBlanks();
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
        // Covers both a missing number and one too large for int64_t; at_ is still at the first
        // character of the attempt.
        if (ec != std::errc()) return std::nullopt;
        at_ = static_cast<size_t>(end - text_.data());
        return value;
    }
    // Unlike the other reads it signals failure by an empty string.
    std::string Identifier() {
        SkipBlanks();
        const size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
        return std::string(text_.substr(start, at_ - start));
    }

private:
    void SkipBlanks() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    // A view, so the cell's text must outlive the reader.
    std::string_view text_;
    // Never passes text_.size(), which keeps the substr calls from throwing.
    size_t at_ = 0;
};

struct TAssignment {
    std::string name;
    std::string valueExpression;
    std::string kind;  // empty: as the expression gives it
};

struct TExample {
    std::string expression;
    std::vector<TAssignment> assignments;
    bool enableInt64 = false;
    // Unset when the example names no seed, which differs from a seed of 0.
    std::optional<uint32_t> seed;
};

// Any departure from the expected shape rejects the whole cell with nullopt, so no half-read
// example is returned.
inline std::optional<TExample> ParseExample(const std::string& cell) {
    TCellReader reader(cell);
    TExample example;
    auto expression = reader.CodeSpan();
    if (!expression) return std::nullopt;
    example.expression = *expression;
    // A lone code span is a complete example; anything after it has to begin with "with".
    if (reader.AtEnd()) return example;
    if (!reader.Word("with")) return std::nullopt;
    // At least one item must follow "with", and each comma demands another, so a trailing comma
    // ends in the nullopt branch.
    do {
        if (reader.Word("Int64 mode")) {
            example.enableInt64 = true;
        } else if (reader.Word("seed")) {
            auto seed = reader.CodeSpan();
            // Parsed as 64 bits so that a value above 4294967295 is seen and refused instead of
            // being cut down by the cast.
            int64_t value = -1;
            if (!seed || std::from_chars(seed->data(), seed->data() + seed->size(), value).ec != std::errc() ||
                value < 0 || value > UINT32_MAX)
                return std::nullopt;
            example.seed = static_cast<uint32_t>(value);
        } else if (auto span = reader.CodeSpan()) {
            // Splits at the first equals sign, so `A = B = 2` gives the name "A" and the
            // expression "B = 2".
            const size_t equals = span->find('=');
            if (equals == std::string::npos) return std::nullopt;
            TAssignment assignment{Trim(span->substr(0, equals)), Trim(span->substr(equals + 1)), {}};
            if (reader.Word("as")) assignment.kind = reader.Identifier();
            example.assignments.push_back(std::move(assignment));
        } else {
            return std::nullopt;
        }
    } while (reader.Word(","));
    if (!reader.AtEnd()) return std::nullopt;
    return example;
}

// Each value is computed by its own engine, which receives nothing but the expression, so one
// assignment cannot refer to another.
inline Variant ValueOf(const TAssignment& assignment) {
    TFormion engine;
    engine.SetExpression(assignment.valueExpression);
    engine.Compile();
    const TResult& result = engine.Result();
    struct TKind {
        std::string_view name;
        Variant (*convert)(const TResult&);
    };
    // The empty name matches an assignment without "as" and keeps the result's own type. Names are
    // matched exactly, so "currency" falls through to the throw. To support a new kind, add a row;
    // the lambdas must stay free of captures to convert to the function pointer.
    static const TKind kKinds[] = {
        {"", [](const TResult& r) { return r.Value(); }},
        {"Currency", [](const TResult& r) { return Variant::CurrencyRaw(r.AsCurrency()); }},
        {"Int64", [](const TResult& r) { return Variant(r.AsInt64()); }},
        {"Date", [](const TResult& r) { return Variant::Date(r.AsFloat()); }},
        {"Text", [](const TResult& r) { return Variant(r.AsString()); }},
    };
    for (const TKind& kind : kKinds)
        if (kind.name == assignment.kind) return kind.convert(result);
    throw std::invalid_argument("unknown kind '" + assignment.kind + "'");
}

}  // namespace quillet::test
