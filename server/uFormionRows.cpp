#include "uFormionRows.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "uExpression.h"
#include "uFormionFactory.h"
#include "uOwners.h"
#include "uPlatform.h"
#include "uDirectDispatch.h"
#include "uValueCrossing.h"

namespace quillet::server {

namespace {

[[noreturn]] void Refuse(const std::string& message) { throw EComError(E_UNEXPECTED, message); }

std::string VariantTypeText(VARTYPE vt) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned{vt});
    return text;
}

// An argument with one level of reference followed: script variables arrive as
// VT_BYREF | VT_VARIANT, VBA's arrays as VT_BYREF | VT_ARRAY | .... A reference to
// nothing is refused by the value crossing's rule, and so is a reference to a reference.
const VARIANT& Followed(const VARIANT& in) {
    CheckReferences(in);
    if (in.vt != (VT_BYREF | VT_VARIANT)) return in;
    const VARIANT& inner = *in.pvarVal;
    if (inner.vt == (VT_BYREF | VT_VARIANT))
        Refuse("Variant of type " + VariantTypeText(inner.vt) + " is a reference to a reference");
    return inner;
}

// The safe array a followed argument holds; null when it holds none. An array variable
// that holds no array is refused.
SAFEARRAY* ArrayOf(const VARIANT& v, const char* what) {
    if (!(v.vt & VT_ARRAY)) return nullptr;
    SAFEARRAY* array = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
    if (!array) Refuse(std::string("The ") + what + " array is null: the variable holds no array");
    return array;
}

// The data of a safe array, locked for the call: a handler that the rows run cannot
// free or resize it meanwhile.
class TArrayData {
public:
    TArrayData(SAFEARRAY* array, const char* what) : array_(array) {
        CheckResult(SafeArrayAccessData(array_, &data_), std::string("Reading the ") + what + " array");
    }
    ~TArrayData() { SafeArrayUnaccessData(array_); }
    TArrayData(const TArrayData&) = delete;
    TArrayData& operator=(const TArrayData&) = delete;
    void* Data() const noexcept { return data_; }

private:
    SAFEARRAY* array_;
    void* data_ = nullptr;
};

// Variants this call owns (the cells of JScript's rows), cleared at its end.
struct TOwnedVariants {
    std::vector<VARIANT> Cells;
    TOwnedVariants() = default;
    TOwnedVariants(const TOwnedVariants&) = delete;
    TOwnedVariants& operator=(const TOwnedVariants&) = delete;
    ~TOwnedVariants() {
        for (VARIANT& cell : Cells) VariantClear(&cell);
    }
};

// ---- JScript arrays, read through IDispatch ----

DISPID IdOf(IDispatch* object, const std::wstring& name) {
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
    return id;
}

// A property of the object, or false when it has none.
bool ReadProperty(IDispatch* object, const std::wstring& name, TVariant& value) {
    const DISPID id = IdOf(object, name);
    if (id == DISPID_UNKNOWN) return false;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.Put(),
                                    nullptr, nullptr));
}

// The length of a JScript array (any object with a numeric "length"); -1 for anything else.
LONG ArrayLength(IDispatch* object) {
    TVariant length;
    if (!object || !ReadProperty(object, L"length", length)) return -1;
    TVariant number;
    if (FAILED(VariantChangeType(number.Put(), length.Get(), 0, VT_I4)) || V_I4(number.Get()) < 0) return -1;
    return V_I4(number.Get());
}

void ReadElement(IDispatch* array, LONG index, TVariant& value) {
    if (!ReadProperty(array, std::to_wstring(index), value)) value.Put();  // a hole reads as Empty
}

// ---- the table ----

// The data as the call reads it: column-major cells (rows of a column follow each
// other, as in a safe array), with the bounds by which the client indexes them.
struct TTable {
    LONG RowLower = 0;
    LONG ColumnLower = 0;
    size_t TotalRows = 0;  // the header row included
    size_t Columns = 0;
    bool Header = false;
    const VARIANT* Variants = nullptr;  // one of the two
    const double* Doubles = nullptr;

    size_t Rows() const noexcept { return TotalRows - (Header ? 1 : 0); }
    size_t FirstRow() const noexcept { return Header ? 1 : 0; }
    const VARIANT& Cell(size_t row, size_t column) const noexcept { return Variants[column * TotalRows + row]; }
    LONG ClientRow(size_t row) const noexcept { return RowLower + static_cast<LONG>(row); }
    LONG ClientColumn(size_t column) const noexcept { return ColumnLower + static_cast<LONG>(column); }
    std::string Where(size_t row, size_t column) const {
        return "row " + std::to_string(ClientRow(row)) + ", column " + std::to_string(ClientColumn(column));
    }
};

constexpr const char kDataKinds[] =
    "The data must be a 2-D array (rows, columns) of Variant or of Double, or a JScript array of row arrays";

// A 2-D safe array of Variant or Double.
void ReadArray(SAFEARRAY* array, TTable& table) {
    const UINT dimensions = SafeArrayGetDim(array);
    if (dimensions != 2)
        Refuse("The data array has " + std::to_string(dimensions) +
               (dimensions == 1 ? " dimension" : " dimensions") + "; it must have 2 (rows, columns)");
    VARTYPE kind = VT_EMPTY;
    CheckResult(SafeArrayGetVartype(array, &kind), "Reading the data array");
    if (kind != VT_VARIANT && kind != VT_R8) Refuse(std::string(kDataKinds) + "; its elements are of type " +
                                                    VariantTypeText(kind));
    LONG bounds[2][2];
    for (UINT d = 0; d < 2; ++d) {
        CheckResult(SafeArrayGetLBound(array, d + 1, &bounds[d][0]), "Reading the data array");
        CheckResult(SafeArrayGetUBound(array, d + 1, &bounds[d][1]), "Reading the data array");
    }
    const LONGLONG rows = LONGLONG{bounds[0][1]} - bounds[0][0] + 1;
    const LONGLONG columns = LONGLONG{bounds[1][1]} - bounds[1][0] + 1;
    if (rows <= 0 || columns <= 0) Refuse("The data array is empty: it has no rows or no columns");
    table.RowLower = bounds[0][0];
    table.ColumnLower = bounds[1][0];
    table.TotalRows = static_cast<size_t>(rows);
    table.Columns = static_cast<size_t>(columns);
}

// JScript's array of row arrays: each row an array of the same length.
void ReadRows(IDispatch* data, TTable& table, TOwnedVariants& cells) {
    const LONG rows = ArrayLength(data);
    if (rows < 0) Refuse(kDataKinds);
    if (rows == 0) Refuse("The data array is empty: it has no rows");
    std::vector<TComPtr<IDispatch>> rowObjects;
    rowObjects.reserve(static_cast<size_t>(rows));
    LONG columns = -1;
    for (LONG r = 0; r < rows; ++r) {
        TVariant element;
        ReadElement(data, r, element);
        const VARIANT& row = *element.Get();
        const LONG length = row.vt == VT_DISPATCH ? ArrayLength(row.pdispVal) : -1;
        if (length < 0) Refuse("Element " + std::to_string(r) + " of the data array is no array (a row of cells)");
        if (columns < 0) columns = length;
        if (length != columns)
            Refuse("Row " + std::to_string(r) + " of the data has " + std::to_string(length) + " cells, row 0 has " +
                   std::to_string(columns));
        rowObjects.emplace_back(row.pdispVal);
    }
    if (columns == 0) Refuse("The data array is empty: its rows have no cells");
    table.TotalRows = static_cast<size_t>(rows);
    table.Columns = static_cast<size_t>(columns);
    cells.Cells.resize(table.TotalRows * table.Columns);
    for (VARIANT& cell : cells.Cells) VariantInit(&cell);
    for (size_t r = 0; r < table.TotalRows; ++r) {
        for (size_t c = 0; c < table.Columns; ++c) {
            TVariant element;
            ReadElement(rowObjects[r].Get(), static_cast<LONG>(c), element);
            // Kept as the script gave it; the cell's checks come later, as for a safe array.
            cells.Cells[c * table.TotalRows + r] = *element.Get();
            VariantInit(element.Get());  // handed over
        }
    }
    table.Variants = cells.Cells.data();
}

// ---- the names ----

std::string Trimmed(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A name given as a text (a header cell, an element of the names): blanks around it do
// not count; Empty is no name (the column feeds nothing).
std::string NameOf(const VARIANT& in, const std::string& where) {
    const VARIANT& v = Followed(in);
    if (v.vt == VT_EMPTY) return std::string();
    if (v.vt == VT_BSTR) return Trimmed(FromBstr(v.bstrVal));
    if (v.vt == (VT_BYREF | VT_BSTR)) return Trimmed(FromBstr(*v.pbstrVal));
    Refuse(where + " is no name: a text is needed, not Variant type " + VariantTypeText(v.vt));
}

bool NamesGiven(const VARIANT& names) {
    const VARIANT& v = Followed(names);
    return !(v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND));
}

std::vector<std::string> ReadNames(const VARIANT& in) {
    const VARIANT& v = Followed(in);
    std::vector<std::string> names;
    if (v.vt == VT_BSTR || v.vt == (VT_BYREF | VT_BSTR)) {
        const std::string text = FromBstr(v.vt == VT_BSTR ? v.bstrVal : *v.pbstrVal);
        size_t start = 0;
        for (;;) {
            const size_t comma = text.find(',', start);
            names.push_back(Trimmed(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return names;
    }
    if (SAFEARRAY* array = ArrayOf(v, "names")) {
        VARTYPE kind = VT_EMPTY;
        CheckResult(SafeArrayGetVartype(array, &kind), "Reading the names array");
        // A 1-D array, or a 2-D one of one row or one column (a header range's Value).
        const UINT dimensions = SafeArrayGetDim(array);
        LONG bounds[2][2] = {{0, 0}, {0, 0}};
        for (UINT d = 0; d < dimensions && d < 2; ++d) {
            CheckResult(SafeArrayGetLBound(array, d + 1, &bounds[d][0]), "Reading the names array");
            CheckResult(SafeArrayGetUBound(array, d + 1, &bounds[d][1]), "Reading the names array");
        }
        const bool line = dimensions == 1 || (dimensions == 2 && (bounds[0][0] == bounds[0][1] ||
                                                                  bounds[1][0] == bounds[1][1]));
        if (!line || (kind != VT_VARIANT && kind != VT_BSTR))
            Refuse("The names must be a text with commas, or an array of texts (1-D, or one row or column)");
        // The cells follow each other in memory either way; number them by the long side.
        const UINT along = dimensions == 2 && bounds[0][0] == bounds[0][1] ? 1 : 0;
        const LONG lower = bounds[along][0], upper = bounds[along][1];
        TArrayData data(array, "names");
        for (LONG i = lower; i <= upper; ++i) {
            const size_t at = static_cast<size_t>(i - lower);
            const std::string where = "Element " + std::to_string(i) + " of the names";
            if (kind == VT_BSTR) {
                names.push_back(Trimmed(FromBstr(static_cast<BSTR*>(data.Data())[at])));
            } else {
                names.push_back(NameOf(static_cast<const VARIANT*>(data.Data())[at], where));
            }
        }
        return names;
    }
    if (v.vt == VT_DISPATCH) {
        const LONG length = ArrayLength(v.pdispVal);
        if (length < 0) Refuse("The names must be a text with commas, or an array of texts");
        for (LONG i = 0; i < length; ++i) {
            TVariant element;
            ReadElement(v.pdispVal, i, element);
            names.push_back(NameOf(*element.Get(), "Element " + std::to_string(i) + " of the names"));
        }
        return names;
    }
    Refuse("The names must be a text with commas, or an array of texts, not Variant type " + VariantTypeText(v.vt));
}

// The header row's cells as names.
std::vector<std::string> HeaderNames(const TTable& table) {
    std::vector<std::string> names;
    for (size_t c = 0; c < table.Columns; ++c)
        names.push_back(NameOf(table.Cell(0, c), "The header cell in " + table.Where(0, c)));
    return names;
}

void CheckNames(const std::vector<std::string>& names, const TTable& table) {
    if (names.size() != table.Columns)
        Refuse(std::to_string(names.size()) + (names.size() == 1 ? " name" : " names") + " for " +
               std::to_string(table.Columns) + (table.Columns == 1 ? " column" : " columns"));
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) continue;
        for (size_t j = i + 1; j < names.size(); ++j) {
            if (platform::SameText(names[i], names[j]))
                Refuse("The name '" + names[i] + "' is given to more than one column (columns " +
                       std::to_string(table.ClientColumn(i)) + " and " + std::to_string(table.ClientColumn(j)) + ")");
        }
    }
}

// ---- the cells ----

// A cell as the value crossing takes it in, the common kinds without a copy.
Variant CellValue(const VARIANT& cell) {
    switch (cell.vt) {
        case VT_R8: return Variant(cell.dblVal);
        case VT_I4: return Variant(static_cast<int32_t>(cell.lVal));
        case VT_I2: return Variant::Smallint(cell.iVal);
        case VT_EMPTY: return Variant();
        case VT_BOOL: return Variant(cell.boolVal != VARIANT_FALSE);
        default: return FromVariant(cell);
    }
}

// The cells of one column as the rows read them. A column of plain Doubles (what a
// range of numbers gives) is read in place, a block at a time (InPlace); any other is
// converted whole before any row runs, so that a refused cell fails the call first.
struct TColumnCells {
    bool InPlace = false;
    std::vector<Variant> Variants;
};

void ReadColumn(const TTable& table, size_t column, TColumnCells& cells) {
    const size_t first = table.FirstRow();
    const size_t rows = table.Rows();
    bool allDoubles = true;
    for (size_t r = 0; r < rows && allDoubles; ++r) allDoubles = table.Cell(first + r, column).vt == VT_R8;
    if (allDoubles) {
        cells.InPlace = true;
        return;
    }
    cells.Variants.reserve(rows);
    for (size_t r = 0; r < rows; ++r) {
        try {
            cells.Variants.push_back(CellValue(table.Cell(first + r, column)));
        } catch (const EComError& e) {
            throw EComError(e.Result(), "The cell in " + table.Where(first + r, column) + ": " + e.what());
        }
    }
}

// The rows run in blocks of this many: the buffers of a block (a Double column's
// numbers, the engine's results) are reused from block to block and stay in the cache,
// where buffers for a whole table would be fresh memory, whose first touch costs more
// than the rows themselves.
constexpr size_t kBlockRows = 4096;

// The caller's Formion, reached through the server's own route; anything else fails.
TFormion* OurFormion(IDispatch* object, TComPtr<IFormionObject>& held) {
    if (!object) Refuse("No Formion object was given");
    object->QueryInterface(__uuidof(IFormionObject), reinterpret_cast<void**>(held.Put()));
    TFormion* formion = held ? held->Object(ModuleObjectKey()) : nullptr;
    if (!formion)
        Refuse("The object given is no Formion of this Quillet.dll (a Formion made in another thread's apartment "
               "or by another copy of the DLL does not count)");
    return formion;
}

void DestroyArray(SAFEARRAY* array) noexcept {
    if (array) SafeArrayDestroy(array);
}

}  // namespace

SCODE RowErrorCell(int32_t code) noexcept {
    constexpr SCODE kCellError = static_cast<SCODE>(0x800A0000);
    constexpr SCODE kDiv0 = kCellError | 2007, kNum = kCellError | 2036, kValue = kCellError | 2015;
    switch (code) {
        case E_C_DIVBYZERO:
        case E_C_ZERODIVIDE: return kDiv0;
        case E_C_INTOVERFLOW:
        case E_C_RANGEERROR:
        case E_C_INVALIDOP:
        case E_C_OVERFLOW:
        case E_C_UNDERFLOW:
        case E_C_FUNCTIONERROR: return kNum;
        default: return kValue;
    }
}

template <typename Body, typename... Outs>
HRESULT TFormionRows::Call(Body&& body, Outs*... outs) noexcept {
    return Guarded(SiteOf<IFormionRows>(), body, outs...);
}

TFormionRows::TFormionRows(IUnknown* outer) : TComObject(outer) { TypeInfoOf(IID_IFormionRows); }

HRESULT TFormionRows::InterfaceSupportsErrorInfo(REFIID riid) {
    return IsIID<IFormionRows>(riid) ? S_OK : S_FALSE;
}

HRESULT TFormionRows::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    try {
        *ppTI = TComPtr<ITypeInfo>(TypeInfoOf(CLSID_FormionRows)).Detach();
        return S_OK;
    } catch (...) {
        return CurrentFailure().result;
    }
}

HRESULT TFormionRows::Evaluate(IDispatch* inFormion, VARIANT inData, VARIANT inNames, VARIANT* Result) {
    return Call([&](const TFloatGuard& guard) {
        // Everything the client gave is checked before anything changes: the object,
        // the data's shape, the names and every cell of a named column.
        TComPtr<IFormionObject> held;
        TFormion* formion = OurFormion(inFormion, held);
        // The rows run client code (the parser's event handlers), which may release
        // this object: held for the call, as the parser is.
        TComPtr<IUnknown> alive(ControllingUnknown());

        TTable table;
        TOwnedVariants scriptCells;
        const VARIANT& data = Followed(inData);
        SAFEARRAY* array = ArrayOf(data, "data");
        std::optional<TArrayData> arrayData;
        if (array) {
            ReadArray(array, table);
            arrayData.emplace(array, "data");
            VARTYPE kind = VT_EMPTY;
            SafeArrayGetVartype(array, &kind);
            if (kind == VT_R8)
                table.Doubles = static_cast<const double*>(arrayData->Data());
            else
                table.Variants = static_cast<const VARIANT*>(arrayData->Data());
        } else if (data.vt == VT_DISPATCH) {
            ReadRows(data.pdispVal, table, scriptCells);
        } else {
            Refuse(std::string(kDataKinds) + ", not Variant type " + VariantTypeText(data.vt));
        }

        std::vector<std::string> names;
        if (NamesGiven(inNames)) {
            names = ReadNames(inNames);
        } else {
            if (table.Doubles) Refuse("An array of Double has no header row: give the names of its columns");
            table.Header = true;
            names = HeaderNames(table);
        }
        CheckNames(names, table);
        if (table.Rows() == 0) Refuse("The data has no rows below its header row");

        const size_t rows = table.Rows();
        std::vector<TColumnCells> cells(table.Columns);
        for (size_t c = 0; c < table.Columns; ++c)
            if (!names[c].empty() && !table.Doubles) ReadColumn(table, c, cells[c]);

        // The expression's variables exist once it is compiled; a name that none bears
        // is refused before any variable is assigned.
        quillet::TFormion& engine = formion->CompiledEngine(guard);
        std::vector<TVariable*> variables(table.Columns, nullptr);
        for (size_t c = 0; c < table.Columns; ++c) {
            if (names[c].empty()) continue;
            variables[c] = engine.Variables().Find(names[c]);
            if (!variables[c])
                Refuse("Column " + std::to_string(table.ClientColumn(c)) + " is named '" + names[c] +
                       "', which is no variable of the expression");
        }

        // rows by 1, with the data's lower bounds; failed rows hold their error cells.
        if (rows > ULONG_MAX) throw std::bad_alloc();
        SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows), table.RowLower}, {1, table.ColumnLower}};
        std::unique_ptr<SAFEARRAY, decltype(&DestroyArray)> out(SafeArrayCreate(VT_VARIANT, 2, bounds), &DestroyArray);
        if (!out) throw std::bad_alloc();

        const size_t blockRows = std::min(rows, kBlockRows);
        std::vector<Variant> results(blockRows);
        std::vector<std::vector<double>> numbers(table.Columns);
        for (size_t c = 0; c < table.Columns; ++c)
            if (cells[c].InPlace) numbers[c].resize(blockRows);
        std::vector<TColumn> columns;
        columns.reserve(table.Columns);
        TRowOptions options;
        options.StopAtFirstError = stopAtFirstError_;
        std::vector<TRowError> failures;
        {
            TArrayData outData(out.get(), "result");
            VARIANT* outCells = static_cast<VARIANT*>(outData.Data());
            for (size_t start = 0; start < rows; start += blockRows) {
                const size_t n = std::min(blockRows, rows - start);
                columns.clear();
                for (size_t c = 0; c < table.Columns; ++c) {
                    if (!variables[c]) continue;
                    if (table.Doubles) {
                        columns.emplace_back(*variables[c], std::span<const double>(
                                                                table.Doubles + c * table.TotalRows + start, n));
                    } else if (cells[c].InPlace) {
                        const VARIANT* cell = &table.Cell(table.FirstRow() + start, c);
                        for (size_t r = 0; r < n; ++r) numbers[c][r] = cell[r].dblVal;
                        columns.emplace_back(*variables[c], std::span<const double>(numbers[c].data(), n));
                    } else {
                        const std::span<const Variant> converted(cells[c].Variants);
                        columns.emplace_back(*variables[c], converted.subspan(start, n));
                    }
                }
                const TRowReport report =
                    formion->EvaluateRows(columns, std::span<Variant>(results.data(), n), options, guard);
                auto failure = report.Errors.begin();
                for (size_t r = 0; r < report.Rows; ++r) {
                    VARIANT& cell = outCells[start + r];
                    if (failure != report.Errors.end() && failure->Row == r) {
                        cell.vt = VT_ERROR;
                        cell.scode = RowErrorCell(failure->Code);
                        failures.push_back(*failure);
                        failures.back().Row += start;
                        ++failure;
                    } else if (results[r].VType() == varDouble) {
                        cell.vt = VT_R8;
                        cell.dblVal = results[r].DoubleValue();
                    } else {
                        ToVariant(results[r], cell);
                    }
                }
                if (stopAtFirstError_ && !failures.empty()) break;
            }
        }

        failures_.clear();
        rowLower_ = table.RowLower;
        columnLower_ = table.ColumnLower;
        for (const TRowError& e : failures)
            failures_.push_back({table.ClientRow(table.FirstRow() + e.Row), e.Code, e.Pos, e.Message});
        if (stopAtFirstError_ && !failures.empty()) formion->FailWithRowError(failures.front());

        Result->vt = VT_ARRAY | VT_VARIANT;
        Result->parray = out.release();
    }, Result);
}

HRESULT TFormionRows::Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argumentError) {
    constexpr DISPID kEvaluate = 201;
    if (member == kEvaluate && (flags & DISPATCH_METHOD) && IsEqualGUID(riid, IID_NULL) && params &&
        params->rgvarg && params->cNamedArgs == 0 && (params->cArgs == 2 || params->cArgs == 3)) {
        // Arguments come last first. The object as the type library would take it: an
        // object, by value or by reference; anything else goes there for its answer.
        const VARIANT* object = &params->rgvarg[params->cArgs - 1];
        if (object->vt == (VT_BYREF | VT_VARIANT) && object->pvarVal) object = object->pvarVal;
        const bool byValue = object->vt == VT_DISPATCH;
        if (byValue || (object->vt == (VT_BYREF | VT_DISPATCH) && object->ppdispVal)) {
            VARIANT missing;
            missing.vt = VT_ERROR;
            missing.scode = DISP_E_PARAMNOTFOUND;
            VARIANT out;
            VariantInit(&out);
            IDispatch* formion = byValue ? object->pdispVal : *object->ppdispVal;
            const VARIANT& names = params->cArgs == 3 ? params->rgvarg[0] : missing;
            const HRESULT hr = Evaluate(formion, params->rgvarg[params->cArgs - 2], names, &out);
            if (FAILED(hr)) return DispatchException(hr, exception);
            if (result)
                *result = out;  // handed over
            else
                VariantClear(&out);
            return S_OK;
        }
    }
    return TDispatchOf::Invoke(member, riid, lcid, flags, params, result, exception, argumentError);
}

HRESULT TFormionRows::get_StopAtFirstError(VARIANT_BOOL* Value) {
    return Call([&] { *Value = ToVariantBool(stopAtFirstError_); }, Value);
}

HRESULT TFormionRows::put_StopAtFirstError(VARIANT_BOOL a) {
    return Call([&] { stopAtFirstError_ = a != VARIANT_FALSE; });
}

HRESULT TFormionRows::get_ErrorCount(LONG* Value) {
    return Call([&] { *Value = static_cast<LONG>(failures_.size()); }, Value);
}

HRESULT TFormionRows::get_Errors(VARIANT* Value) {
    return Call([&] {
        // One row per failed row: its row in the data, code, position and message.
        SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(failures_.size()), rowLower_}, {4, columnLower_}};
        std::unique_ptr<SAFEARRAY, decltype(&DestroyArray)> out(SafeArrayCreate(VT_VARIANT, 2, bounds), &DestroyArray);
        if (!out) throw std::bad_alloc();
        if (!failures_.empty()) {
            TArrayData outData(out.get(), "errors");
            VARIANT* cells = static_cast<VARIANT*>(outData.Data());
            const size_t n = failures_.size();
            for (size_t i = 0; i < n; ++i) {
                const TFailedRow& f = failures_[i];
                cells[i].vt = VT_I4;
                cells[i].lVal = f.Row;
                cells[n + i].vt = VT_I4;
                cells[n + i].lVal = f.Code;
                cells[2 * n + i].vt = VT_I4;
                cells[2 * n + i].lVal = f.Pos;
                cells[3 * n + i].bstrVal = ToBstr(f.Message);
                cells[3 * n + i].vt = VT_BSTR;
            }
        }
        Value->vt = VT_ARRAY | VT_VARIANT;
        Value->parray = out.release();
    }, Value);
}

// ---- creation ----

HRESULT CreateFormionRows(IUnknown* outer, REFIID riid, void** object) noexcept {
    TFloatGuard guard;
    try {
        return TFormionRows::CreateInstance(outer, riid, object);
    } catch (...) {
        return Report(SiteOf<IFormionRows>(), CurrentFailure());
    }
}

}  // namespace quillet::server
