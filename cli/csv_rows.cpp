// quillet --csv. The input is read by libcsv (RFC 4180: quoting, embedded
// separators and line breaks, CRLF) in chunks; complete records gather in a
// block that is evaluated, each expression over the whole block through the
// engine's row API, and written out before the next block is read, so memory
// stays bounded whatever the file's size.
#include "csv_rows.h"

#include <csv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "uScanner.h"

namespace quillet::cli {

namespace {

constexpr size_t kReadChunk = size_t(1) << 16;
// A block is evaluated once it holds this many rows, or fields of this many
// bytes; a chunk read may add to it up to its own size first.
constexpr size_t kBlockRows = 4096;
constexpr size_t kBlockBytes = size_t(4) << 20;
// The longest record (and so field) read: a file without line breaks, or an
// unterminated quote, fails here instead of taking all memory.
constexpr size_t kMaxRecordBytes = size_t(64) << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// libcsv grows a field's buffer through this: refusing past the limit makes
// csv_parse stop with CSV_ENOMEM.
void* LimitedRealloc(void* block, size_t size) {
    return size > kMaxRecordBytes + kReadChunk ? nullptr : std::realloc(block, size);
}

// Fields of complete records back to back, and the record being read.
class TRecords {
public:
    void AddField(const char* data, size_t size) {
        bytes_.append(data, size);
        fieldEnds_.push_back(bytes_.size());
    }
    void EndRecord(uint64_t line) {
        recordEnds_.push_back(fieldEnds_.size());
        lines_.push_back(line);
    }
    size_t Count() const noexcept { return lines_.size(); }
    size_t Bytes() const noexcept { return bytes_.size(); }
    uint64_t Line(size_t record) const { return lines_[record]; }
    size_t FieldCount(size_t record) const { return recordEnds_[record] - FirstField(record); }
    std::string_view Field(size_t record, size_t k) const {
        const size_t field = FirstField(record) + k;
        const size_t begin = field == 0 ? 0 : fieldEnds_[field - 1];
        return std::string_view(bytes_).substr(begin, fieldEnds_[field] - begin);
    }
    // Drops the complete records, keeping the fields of the one being read.
    void DropComplete() {
        if (recordEnds_.empty()) return;
        const size_t fields = recordEnds_.back();
        const size_t bytes = fields == 0 ? 0 : fieldEnds_[fields - 1];
        bytes_.erase(0, bytes);
        fieldEnds_.erase(fieldEnds_.begin(), fieldEnds_.begin() + static_cast<std::ptrdiff_t>(fields));
        for (size_t& end : fieldEnds_) end -= bytes;
        recordEnds_.clear();
        lines_.clear();
    }

private:
    size_t FirstField(size_t record) const { return record == 0 ? 0 : recordEnds_[record - 1]; }
    std::string bytes_;
    std::vector<size_t> fieldEnds_;   // one past each field in bytes_
    std::vector<size_t> recordEnds_;  // one past each complete record's last field
    std::vector<uint64_t> lines_;     // the line each complete record starts on
};

std::runtime_error LineError(uint64_t line, const std::string& what) {
    return std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// The input through libcsv into records. Lines end with LF, CRLF or a lone
// CR, between records and inside quoted fields alike.
class TCsvReader {
public:
    TCsvReader(std::FILE* file, TRecords& records) : file_(file), records_(records) {
        if (csv_init(&parser_, CSV_REPALL_NL | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
        // Blanks around a field are part of it (RFC 4180): written back as they came.
        csv_set_space_func(&parser_, [](unsigned char) { return 0; });
        csv_set_realloc_func(&parser_, LimitedRealloc);
        buffer_.reset(new char[kReadChunk]);
    }
    ~TCsvReader() { csv_free(&parser_); }
    TCsvReader(const TCsvReader&) = delete;
    TCsvReader& operator=(const TCsvReader&) = delete;

    // Parses the next chunk; false once the input has ended (its last record
    // complete then).
    bool Next() {
        if (ended_) return false;
        size_t size = std::fread(buffer_.get(), 1, kReadChunk, file_);
        if (std::ferror(file_)) throw std::runtime_error("cannot read the input: " + std::string(std::strerror(errno)));
        const char* data = buffer_.get();
        if (first_) {
            first_ = false;
            if (std::string_view(data, size).starts_with(kByteOrderMark)) {
                data += kByteOrderMark.size();
                size -= kByteOrderMark.size();
            }
        }
        consumed_ += size;
        if (size > 0) {
            const size_t parsed = csv_parse(&parser_, data, size, OnField, OnRecordEnd, this);
            Check(parsed == size);
        }
        if (size < kReadChunk) {
            ended_ = true;
            Check(csv_fini(&parser_, OnField, OnRecordEnd, this) == 0);
        }
        return !ended_;
    }
    uint64_t Consumed() const noexcept { return consumed_; }

private:
    static void OnField(void* data, size_t size, void* self) {
        static_cast<TCsvReader*>(self)->Field(static_cast<const char*>(data), size);
    }
    static void OnRecordEnd(int terminator, void* self) { static_cast<TCsvReader*>(self)->RecordEnd(terminator); }

    // Callbacks run inside the C parser: they throw nothing, a failure waits in failure_.
    void Field(const char* data, size_t size) noexcept {
        if (failure_) return;
        try {
            if (!inRecord_) {
                inRecord_ = true;
                recordLine_ = line_;
                recordBytes_ = 0;
            }
            recordBytes_ += size;
            if (recordBytes_ > kMaxRecordBytes)
                throw LineError(recordLine_, "a record longer than " + std::to_string(kMaxRecordBytes >> 20) + " MiB");
            records_.AddField(data ? data : "", size);
            afterCarriageReturn_ = false;
            for (size_t i = 0; i < size; ++i)
                if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'))) ++line_;
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    void RecordEnd(int terminator) noexcept {
        if (failure_) return;
        try {
            if (inRecord_) records_.EndRecord(recordLine_);
            inRecord_ = false;
            // libcsv reports each character of a CRLF: the LF ends no further line.
            if (terminator == '\r' || (terminator == '\n' && !afterCarriageReturn_)) ++line_;
            afterCarriageReturn_ = terminator == '\r';
        } catch (...) {
            failure_ = std::current_exception();
        }
    }
    void Check(bool parsed) {
        if (failure_) std::rethrow_exception(failure_);
        if (parsed) return;
        const uint64_t line = inRecord_ ? recordLine_ : line_;
        switch (csv_error(&parser_)) {
            case CSV_ENOMEM:
            case CSV_ETOOBIG:
                throw LineError(line, "a field longer than " + std::to_string(kMaxRecordBytes >> 20) + " MiB");
            case CSV_EPARSE: throw LineError(line, "a quoted field without its closing quote");
            default: throw LineError(line, csv_strerror(csv_error(&parser_)));
        }
    }

    std::FILE* file_;
    TRecords& records_;
    csv_parser parser_{};
    std::unique_ptr<char[]> buffer_;
    bool first_ = true;
    bool ended_ = false;
    uint64_t consumed_ = 0;
    uint64_t line_ = 1;
    bool afterCarriageReturn_ = false;  // the last character read ended a line with CR
    bool inRecord_ = false;
    uint64_t recordLine_ = 0;
    size_t recordBytes_ = 0;
    std::exception_ptr failure_;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The common shapes, read without the general reader but to the same value
// by construction: a decimal whole number of up to 18 digits, as the
// literal reader takes it (Integer up to 2147483647, else Int64), and digits
// with a fraction, which it hands to from_chars as they stand.
std::optional<Variant> ReadPlainNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const size_t whole = i;
    // A leading 0 is octal or the Byte 0 unless a fraction follows: the general reader's.
    if (whole == 0 || (text[0] == '0' && (whole > 1 || i == text.size()))) return std::nullopt;
    if (i == text.size()) {
        if (whole > 18) return std::nullopt;
        uint64_t v = 0;
        for (char c : text) v = v * 10 + static_cast<uint64_t>(c - '0');
        return v <= 2147483647u ? Variant(static_cast<int32_t>(v)) : Variant(static_cast<int64_t>(v));
    }
    if (text[i] != '.') return std::nullopt;
    const size_t fraction = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i != text.size() || i == fraction) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return Variant(value);
}

// A cell as the engine reads a literal: an optional sign, then an Integer,
// Int64 or Double literal ("." always the decimal point); True or False in
// any letter case; an empty cell is Null. Blanks around it do not count.
bool ReadCell(std::string_view cell, Variant& value) {
    std::string_view text = TrimBlanks(cell);
    if (text.empty()) {
        value.SetNull();
        return true;
    }
    if (SameLetters(text, "True") || SameLetters(text, "False")) {
        value.SetBoolean(text.size() == 4);
        return true;
    }
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !(IsDigit(text.front()) || text.front() == '$' || text.front() == '.')) return false;
    Variant number;
    if (std::optional<Variant> plain = ReadPlainNumber(text)) {
        number = *plain;
    } else {
        const TSourceText source{text, 0, static_cast<int32_t>(text.size()), false};
        TLiteral literal = ReadNumericLiteral(source, 0);
        if (literal.status != TLiteral::Ok || literal.end != source.realLength) return false;
        number = std::move(literal.value);
    }
    value = negative ? VarNegate(number) : std::move(number);
    return true;
}

// A field as RFC 4180 writes it: quoted, quotes doubled, when it holds a
// separator, a quote or a line break.
void AppendField(std::string& out, std::string_view field) {
    if (std::none_of(field.begin(), field.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// On a terminal, after the first second, a line on standard error that says
// how far the input is read; cleared before any other line is written there.
class TProgress {
public:
    explicit TProgress(std::FILE* input) : enabled_(isatty(STDERR_FILENO) == 1) {
        struct stat status {};
        if (fstat(fileno(input), &status) == 0 && S_ISREG(status.st_mode)) size_ = static_cast<uint64_t>(status.st_size);
    }
    void Update(uint64_t rows, uint64_t bytes) {
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        char text[96];
        if (size_ > 0)
            std::snprintf(text, sizeof text, "\rquillet: %llu rows, %llu%% of the input", static_cast<unsigned long long>(rows),
                          static_cast<unsigned long long>(std::min<uint64_t>(100, bytes * 100 / size_)));
        else
            std::snprintf(text, sizeof text, "\rquillet: %llu rows", static_cast<unsigned long long>(rows));
        std::fputs(text, stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    uint64_t size_ = 0;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = start_;
};

struct TExpression {
    std::unique_ptr<TFormion> engine;
    std::string column;
    std::vector<Variant> results;  // one per row of the block
    std::vector<TRowError> errors;  // of the block, rows counted from its first
};

// A row that failed before any expression ran, or one expression's failure.
struct TFailure {
    size_t row;
    int32_t code;
    int32_t pos;
    std::string message;
};

class TCsvTable {
public:
    explicit TCsvTable(const TCsvRun& run) : run_(run) {
        for (size_t k = 0; k < run.expressions.size(); ++k) {
            TExpression expression{std::make_unique<TFormion>(), run.columns[k], {}, {}};
            expression.engine->SetEnableInt64(run.enableInt64);
            expression.engine->SetExpression(run.expressions[k]);
            expression.engine->Compile();
            expressions_.push_back(std::move(expression));
        }
    }

    // The header record: which columns feed the expressions' variables. A
    // variable no column feeds, or two columns for one variable, fail here,
    // before any row is read. Writes the header with the result columns.
    void SetHeader(const TRecords& records, std::string& out) {
        const size_t record = 0;
        const size_t count = records.Count() > 0 ? records.FieldCount(record) : 0;
        header_ = count;
        for (size_t j = 0; j < count; ++j) {
            const std::string_view name = TrimBlanks(records.Field(record, j));
            const bool read = std::any_of(expressions_.begin(), expressions_.end(), [&](const TExpression& e) {
                return e.engine->Variables().Find(name) != nullptr;
            });
            if (read) bound_.push_back({j, std::string(name), {}});
        }
        for (TExpression& expression : expressions_) {
            std::vector<TColumn> columns;
            for (const TBound& b : bound_) columns.emplace_back(b.name, std::span<const Variant>());
            EvaluateRows(*expression.engine, columns, std::span<Variant>());
        }
        if (records.Count() == 0) return;  // no header at all: nothing to write
        for (size_t j = 0; j < count; ++j) {
            if (j > 0) out += ',';
            AppendField(out, records.Field(record, j));
        }
        for (const TExpression& expression : expressions_) {
            out += ',';
            AppendField(out, expression.column);
        }
        out += '\n';
    }

    // Evaluates and writes records [first, Count()); false when a row failed
    // and the run stops there (--stop-on-error): the output then ends before
    // that row.
    bool Block(const TRecords& records, size_t first, std::string& out, TProgress& progress) {
        const size_t rows = records.Count() - first;
        ReadCells(records, first, rows);
        size_t limit = rows;  // rows past a stop are not run
        if (run_.stopOnError && !cellFailures_.empty()) limit = cellFailures_.front().row;
        for (TExpression& expression : expressions_) limit = Evaluate(expression, limit);
        size_t nextCellFailure = 0;
        nextError_.assign(expressions_.size(), 0);
        errorOf_.assign(expressions_.size(), nullptr);
        for (size_t row = 0; row < rows; ++row) {
            std::vector<TFailure>& failures = rowFailures_;
            failures.clear();
            while (nextCellFailure < cellFailures_.size() && cellFailures_[nextCellFailure].row == row)
                failures.push_back(cellFailures_[nextCellFailure++]);
            const bool cellsFailed = !failures.empty();
            for (size_t k = 0; k < expressions_.size(); ++k) {
                const std::vector<TRowError>& errors = expressions_[k].errors;
                const bool failed = nextError_[k] < errors.size() && errors[nextError_[k]].Row == row;
                errorOf_[k] = failed ? &errors[nextError_[k]++] : nullptr;
                if (failed) failures.push_back({row, errorOf_[k]->Code, errorOf_[k]->Pos, Named(k, errorOf_[k]->Message)});
            }
            if (row == limit) {  // the failure the run stops at
                Report(records, first + row, failures, progress);
                return false;
            }
            const size_t rowStart = out.size();
            const size_t fields = records.FieldCount(first + row);
            for (size_t j = 0; j < fields; ++j) {
                if (j > 0) out += ',';
                AppendField(out, records.Field(first + row, j));
            }
            for (size_t j = fields; j < header_; ++j) out += ',';
            for (size_t k = 0; k < expressions_.size(); ++k) {
                out += ',';
                if (cellsFailed || errorOf_[k]) continue;  // a failed row's cell stays empty
                try {
                    holder_.SetValue(expressions_[k].results[row]);
                    AppendField(out, run_.view(holder_));
                } catch (const EExpressionError& e) {
                    failures.push_back({row, e.Code(), e.Pos(), Named(k, e.Message())});
                } catch (const std::exception& e) {
                    failures.push_back({row, E_R_SYSTEMERROR, -1, Named(k, e.what())});
                }
            }
            out += '\n';
            if (failures.empty()) continue;
            Report(records, first + row, failures, progress);
            if (run_.stopOnError) {
                out.resize(rowStart);
                return false;
            }
        }
        return true;
    }

    bool Failed() const noexcept { return failed_; }

private:
    struct TBound {
        size_t field;      // its position in a record
        std::string name;  // the header's name, blanks around it dropped
        std::vector<Variant> cells;
    };

    std::string Named(size_t expression, std::string_view message) const {
        if (expressions_.size() == 1) return std::string(message);
        return expressions_[expression].column + ": " + std::string(message);
    }

    // The bound columns' cells of the block; a record with another field
    // count than the header, or a cell that is no value, fails its row.
    void ReadCells(const TRecords& records, size_t first, size_t rows) {
        cellFailures_.clear();
        for (TBound& b : bound_) b.cells.resize(rows);
        for (size_t row = 0; row < rows; ++row) {
            const size_t fields = records.FieldCount(first + row);
            if (fields != header_) {
                const auto count = [](size_t n) { return std::to_string(n) + (n == 1 ? " field" : " fields"); };
                cellFailures_.push_back(
                    {row, E_R_SYSTEMERROR, -1, "the record has " + count(fields) + " where the header has " + count(header_)});
                continue;
            }
            for (TBound& b : bound_) {
                const std::string_view cell = records.Field(first + row, b.field);
                if (ReadCell(cell, b.cells[row])) continue;
                constexpr size_t kShown = 40;
                const std::string shown =
                    cell.size() > kShown ? std::string(cell.substr(0, kShown)) + "..." : std::string(cell);
                cellFailures_.push_back({row, E_R_SYSTEMERROR, -1,
                                         "column '" + b.name + "': '" + shown +
                                             "' is not a number, True, False or an empty cell"});
                break;
            }
        }
    }

    // One expression over rows [0, limit) of the block, but for rows whose
    // cells failed: the runs between them, each in one call. Returns the
    // limit, lowered to a row that failed when the run stops at it.
    size_t Evaluate(TExpression& expression, size_t limit) {
        expression.results.resize(limit);
        expression.errors.clear();
        TRowOptions options;
        options.StopAtFirstError = run_.stopOnError;
        size_t start = 0;
        for (size_t f = 0; start < limit; ++f) {
            const size_t end = f < cellFailures_.size() ? std::min(cellFailures_[f].row, limit) : limit;
            if (end > start) {
                columns_.clear();
                for (const TBound& b : bound_)
                    columns_.emplace_back(b.name, std::span<const Variant>(b.cells).subspan(start, end - start));
                const TRowReport report = EvaluateRows(
                    *expression.engine, columns_,
                    std::span<Variant>(expression.results).subspan(start, end - start), options);
                for (const TRowError& e : report.Errors) {
                    expression.errors.push_back(e);
                    expression.errors.back().Row += start;
                }
                if (run_.stopOnError && !report.Errors.empty()) return start + report.Errors.front().Row;
            }
            start = end + 1;
        }
        return limit;
    }

    void Report(const TRecords& records, size_t record, const std::vector<TFailure>& failures, TProgress& progress) {
        failed_ = true;
        progress.Clear();
        for (const TFailure& failure : failures) {
            const std::string line = "line " + std::to_string(records.Line(record)) + ": error " +
                                     std::to_string(failure.code) + " " + std::to_string(failure.pos) + " " +
                                     run_.oneLine(failure.code, failure.pos, failure.message) + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }

    const TCsvRun& run_;
    std::vector<TExpression> expressions_;
    std::vector<TBound> bound_;
    size_t header_ = 0;  // the header's field count
    std::vector<TFailure> cellFailures_;  // of the block, in row order
    std::vector<TFailure> rowFailures_;
    std::vector<size_t> nextError_;            // per expression: its next error in the block
    std::vector<const TRowError*> errorOf_;    // per expression: its error in the row written
    std::vector<TColumn> columns_;
    TResult holder_;
    bool failed_ = false;
};

void Write(const std::string& out) {
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
        throw std::runtime_error("cannot write standard output");
}

}  // namespace

int RunCsv(const TCsvRun& run) {
    TCsvTable table(run);  // the expressions' own errors come first
    std::FILE* file = stdin;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, std::fclose);
    if (run.input != "-") {
        opened.reset(std::fopen(run.input.c_str(), "rb"));
        if (!opened) throw std::runtime_error("cannot open '" + run.input + "': " + std::strerror(errno));
        file = opened.get();
    }
    TRecords records;
    TCsvReader reader(file, records);
    TProgress progress(file);
    std::string out;
    uint64_t rows = 0;
    // The complete records from `first` on, evaluated and written.
    auto flush = [&](size_t first) {
        first = std::min(first, records.Count());
        rows += records.Count() - first;
        const bool going = table.Block(records, first, out, progress);
        records.DropComplete();
        Write(out);
        out.clear();
        progress.Update(rows, reader.Consumed());
        return going;
    };
    bool header = false;
    for (bool more = true; more;) {
        more = reader.Next();
        if (!header) {
            if (records.Count() == 0 && more) continue;
            table.SetHeader(records, out);
            header = true;
            if (!flush(1)) break;
        } else if (records.Count() >= kBlockRows || records.Bytes() >= kBlockBytes || !more) {
            if (!flush(0)) break;
        }
    }
    progress.Clear();
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write standard output");
    return table.Failed() ? 2 : 0;
}

}  // namespace quillet::cli
