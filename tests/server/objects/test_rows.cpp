// FormionRows: the shapes of data a client hands over (bounds, a header row or names,
// Double arrays, JScript's rows, one row), the error cells of failed rows, and the bad
// inputs that fail the call and change nothing; one table row each.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "server_test_support.h"
#include "uFormionRows.h"

namespace quillet::server::test {
namespace {

// CVErr turns an error number n into the SCODE 0x800A0000 + n. The low halves here are 0x7D7 =
// 2007, 0x7F4 = 2036 and 0x7DF = 2015, Excel's numbers for the three errors.
constexpr SCODE kDiv0 = static_cast<SCODE>(0x800A07D7);   // CVErr(xlErrDiv0), #DIV/0!
constexpr SCODE kNum = static_cast<SCODE>(0x800A07F4);    // CVErr(xlErrNum), #NUM!
constexpr SCODE kValue = static_cast<SCODE>(0x800A07DF);  // CVErr(xlErrValue), #VALUE!

// Makes wide text printable in gtest's narrow messages. Anything outside 1..127, a NUL included,
// becomes '?', so the output is for reading and not for comparing.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c > 0 && c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// Uses EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and need a void
// function. After a failed creation the caller still gets the pointer back and runs on with it.
TComPtr<IFormionRows> NewRows() {
    TComPtr<IFormionRows> rows;
    EXPECT_EQ(CreateFormionRows(nullptr, IID_IFormionRows, reinterpret_cast<void**>(rows.Put())), S_OK);
    return rows;
}

// An Automation error value, used both as a bad cell in the input and, through Missing, as an
// argument left out.
TVar Error(SCODE code) {
    TVar r;
    r.v.vt = VT_ERROR;
    r.v.scode = code;
    return r;
}

// Automation passes an omitted optional argument as VT_ERROR with this code. As Names it makes
// Evaluate look for the names in the data's first row.
TVar Missing() { return Error(DISP_E_PARAMNOTFOUND); }

// A 2-D array of Variant, rows by columns, with the lower bounds given.
TVar Table(const std::vector<std::vector<TVar>>& cells, LONG rowLower = 1, LONG columnLower = 1) {
    // bounds[0] is the rows and bounds[1] the columns, the same order as the index pairs below.
    // The first row sets the width for the whole table: a longer row would index past the bound, a
    // shorter one leaves its last cells empty.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(cells.size()), rowLower},
                                {static_cast<ULONG>(cells.empty() ? 0 : cells[0].size()), columnLower}};
    TVar r;
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (size_t i = 0; i < cells.size(); ++i)
        for (size_t j = 0; j < cells[i].size(); ++j) {
            // Indices count from the lower bounds, not from 0: with bounds -3 and 7, cells[1][0]
            // goes to {-2, 7}.
            LONG at[2] = {rowLower + static_cast<LONG>(i), columnLower + static_cast<LONG>(j)};
            SafeArrayPutElement(r.v.parray, at, const_cast<VARIANT*>(&cells[i][j].v));
        }
    return r;
}

// An array of raw Doubles, with no VARIANT around each cell, so it can hold no header text and the
// names must come separately. Both dimensions share one lower bound. Needs at least one row, since
// cells[0] gives the width.
TVar Doubles(const std::vector<std::vector<double>>& cells, LONG lower = 0) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(cells.size()), lower}, {static_cast<ULONG>(cells[0].size()), lower}};
    TVar r;
    r.v.vt = VT_ARRAY | VT_R8;
    r.v.parray = SafeArrayCreate(VT_R8, 2, bounds);
    for (size_t i = 0; i < cells.size(); ++i)
        for (size_t j = 0; j < cells[i].size(); ++j) {
            LONG at[2] = {lower + static_cast<LONG>(i), lower + static_cast<LONG>(j)};
            // SafeArrayPutElement takes a non-const pointer to the raw element and copies from it,
            // so a local copy is enough.
            double value = cells[i][j];
            SafeArrayPutElement(r.v.parray, at, &value);
        }
    return r;
}

// A 1-D array of Variants from 0, each holding a string: the shape in which a script client passes
// a plain list of names.
TVar StringArray(std::initializer_list<const wchar_t*> texts) {
    SAFEARRAYBOUND bound{static_cast<ULONG>(texts.size()), 0};
    TVar r;
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    LONG i = 0;
    for (const wchar_t* text : texts) {
        TVar cell = TVar::Str(text);
        // The element type is VARIANT, so the whole variant's address is passed and the array
        // stores its own copy of the string.
        SafeArrayPutElement(r.v.parray, &i, &cell.v);
        ++i;
    }
    return r;
}

// JScript's array as the server sees it: an object with "length" and "0", "1", ...
class TScriptArray final : public IDispatch {
public:
    explicit TScriptArray(std::vector<TVar> items) : items_(std::move(items)) {}
    static TVar Of(std::vector<TVar> items) {
        TVar r;
        r.v.vt = VT_DISPATCH;
        // The object is born with a count of 1, and that reference becomes the variant's. An
        // AddRef here would leave the count one too high and the object would never be deleted.
        r.v.pdispVal = new TScriptArray(std::move(items));
        return r;
    }
    // Answers to IUnknown and IDispatch alone. That is enough for late-bound reading, and it also
    // lets an empty instance stand in as an object that is no Formion.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ? this : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // The count is a plain integer, so the references must be taken and dropped on one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because count_ no longer exists once the object has deleted
        // itself.
        const ULONG n = --count_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Late binding in two steps: this turns a property name into an id, then Invoke reads the
    // value by that id. An element's id is its index, so "1" gives 1, and in an array of two "2"
    // is unknown.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
        const std::wstring name = names[0];
        // The comma expression stores the id first and then returns S_OK. The id 1000 is shared
        // with the index range, so an array must hold at most 1000 items for "length" to stay
        // distinct.
        if (name == L"length") return *ids = 1000, S_OK;
        const long index = std::wcstol(name.c_str(), nullptr, 10);
        if (name.empty() || index < 0 || static_cast<size_t>(index) >= items_.size()) return DISP_E_UNKNOWNNAME;
        *ids = index;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (id == 1000) {
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(items_.size());
            return S_OK;
        }
        // VariantCopy clears the target before it copies, so result must be an initialized
        // variant. A nested row comes back as a further reference to the same object. An id that
        // GetIDsOfNames did not hand out can make at() throw.
        return VariantCopy(result, &items_.at(static_cast<size_t>(id)).v);
    }

private:
    // Starts at 1 for the creator's reference, which Of hands to its variant.
    ULONG count_ = 1;
    std::vector<TVar> items_;
};

// One inner row of a JScript array of arrays. Rows are separate objects, so they can differ in
// length, which the ragged case uses.
TVar ScriptRow(std::initializer_list<double> cells) {
    std::vector<TVar> items;
    for (double cell : cells) items.push_back(TVar::R8(cell));
    return TScriptArray::Of(std::move(items));
}

// What one cell of a result must hold: a number, or an error cell.
struct TCell {
    // Compared only when Error is 0; for an error cell it is a mere filler.
    double Value;
    // 0 marks a number, so the tables can write {4} for the value 4 and Err(code) for a failed
    // row.
    SCODE Error = 0;
};
TCell Err(SCODE code) { return {0, code}; }

// One accepted input and all that must come out of it. Data and Names are functions, so each
// variant is built while the test runs and not during static initialization.
struct TShapeRow {
    const char* Name;
    const wchar_t* Expression;
    std::function<TVar()> Data;
    std::function<TVar()> Names;
    // The result takes over the data's lower bounds: data from {-3, 7} gives a result from {-3,
    // 7}. A header row does not shift them, so the first value of a range with bounds 1 is still
    // in row 1.
    LONG RowLower, ColumnLower;  // the result's
    std::vector<TCell> Cells;
    // These count in the data's own indices, header row included: with bounds 1 and a header, the
    // first row of values is 2.
    std::vector<LONG> FailedRows;  // as the client indexes them in the data
};

// The first case works out as 1+2*2-3/3 = 4 and 4+5*2-6/3 = 12, and its header shows that case and
// outer blanks in names don't matter. In the second, True counts as -1, so the row gives
// -1+0*2-3/3 = -2, and the text "3" is read as a number.
const TShapeRow kShapes[] = {
    {"Excel range with its header row, bounds 1", L"a+b*2-c/3",
     [] { return Table({{TVar::Str(L"a"), TVar::Str(L"B"), TVar::Str(L" c ")}, {TVar::R8(1), TVar::R8(2), TVar::R8(3)},
                        {TVar::R8(4), TVar::R8(5), TVar::R8(6)}}); },
     Missing, 1, 1, {{4}, {12}}, {}},
    {"names as a text, bounds 0, mixed kinds", L"a+b*2-c/3",
     [] { return Table({{TVar::I4(1), TVar::R8(2), TVar::Str(L"3")}, {TVar::Bool(true), TVar::I4(0), TVar::R8(3)}}, 0, 0); },
     [] { return TVar::Str(L"a, b,c"); }, 0, 0, {{4}, {-2}}, {}},
    {"names as an array, other bounds", L"a-b",
     [] { return Table({{TVar::R8(5), TVar::R8(2)}, {TVar::R8(1), TVar::R8(1)}}, -3, 7); },
     [] { return StringArray({L"a", L"b"}); }, -3, 7, {{3}, {0}}, {}},
    {"names as a header range's Value: one row of a 2-D array", L"a-b",
     [] { return Table({{TVar::R8(5), TVar::R8(2)}}); },
     [] { return Table({{TVar::Str(L"a"), TVar::Str(L"b")}}); }, 1, 1, {{3}}, {}},
    {"a 2-D array of Double", L"a*b",
     [] { return Doubles({{1.5, 2}, {3, 4}, {5, 6}}); }, [] { return TVar::Str(L"a,b"); }, 0, 0, {{3}, {12}, {30}}, {}},
    {"JScript's array of rows", L"a+b",
     [] { return TScriptArray::Of({ScriptRow({1, 2}), ScriptRow({3, 4})}); },
     [] { return TScriptArray::Of({TVar::Str(L"a"), TVar::Str(L"b")}); }, 0, 0, {{3}, {7}}, {}},
    {"one row", L"a*2", [] { return Table({{TVar::R8(21)}}); }, [] { return TVar::Str(L"a"); }, 1, 1, {{42}}, {}},
    {"an empty name leaves its column unread", L"a*2",
     [] { return Table({{TVar::R8(21), TVar::Str(L"text")}}); }, [] { return TVar::Str(L"a,"); }, 1, 1, {{42}}, {}},
    {"failed rows: division by zero (Double, Integer), domain, invalid, overflow, unassigned", L"a/b + Ln(c) + 7 div d",
     [] {
         // Below the header, in order: 1/0; 7 div 0; Ln(0); 0/0, which is invalid and not a
         // division by zero; 1e308/1e-308, too large for a Double; an empty cell for a; and the
         // good row 6/2+Ln(1)+7 div 7 = 4. The good row comes last, so it also shows that six
         // failures in a row do not spoil what follows.
         return Table({{TVar::Str(L"a"), TVar::Str(L"b"), TVar::Str(L"c"), TVar::Str(L"d")},
                       {TVar::R8(1), TVar::R8(0), TVar::R8(1), TVar::I4(1)},
                       {TVar::R8(1), TVar::R8(1), TVar::R8(1), TVar::I4(0)},
                       {TVar::R8(1), TVar::R8(1), TVar::R8(0), TVar::I4(1)},
                       {TVar::R8(0), TVar::R8(0), TVar::R8(1), TVar::I4(1)},
                       {TVar::R8(1e308), TVar::R8(1e-308), TVar::R8(1), TVar::I4(1)},
                       {TVar(), TVar::R8(1), TVar::R8(1), TVar::I4(1)},
                       {TVar::R8(6), TVar::R8(2), TVar::R8(1), TVar::I4(7)}});
     },
     Missing, 1, 1, {Err(kDiv0), Err(kDiv0), Err(kNum), Err(kNum), Err(kNum), Err(kValue), {4}}, {2, 3, 4, 5, 6, 7}},
};

// Reads a one-column result into a vector whose index 0 is the row at rowLower. The two bounds are
// written only if the result is a Variant array; otherwise the caller keeps its own starting
// values and gets an empty vector.
std::vector<TCell> CellsOf(const VARIANT& result, LONG& rowLower, LONG& columnLower) {
    std::vector<TCell> cells;
    EXPECT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    // EXPECT records a failure but goes on, so this return keeps the code below from using parray
    // on a variant that holds something else.
    if (result.vt != (VT_ARRAY | VT_VARIANT)) return cells;
    EXPECT_EQ(SafeArrayGetDim(result.parray), 2u);
    LONG rowUpper = 0, columnUpper = 0;
    // SafeArray bound calls number the dimensions from 1: 1 is the rows, 2 the columns.
    SafeArrayGetLBound(result.parray, 1, &rowLower);
    SafeArrayGetUBound(result.parray, 1, &rowUpper);
    SafeArrayGetLBound(result.parray, 2, &columnLower);
    SafeArrayGetUBound(result.parray, 2, &columnUpper);
    EXPECT_EQ(columnUpper, columnLower) << "one column";
    for (LONG r = rowLower; r <= rowUpper; ++r) {
        LONG at[2] = {r, columnLower};
        TVar cell;
        SafeArrayGetElement(result.parray, at, &cell.v);
        // Error cells are told apart first, because VariantChangeType cannot turn VT_ERROR into a
        // number.
        if (cell.v.vt == VT_ERROR) {
            cells.push_back(Err(cell.v.scode));
        } else {
            TVar number;
            // Converting to Double lets a result cell be of any numeric kind; only its value is
            // checked.
            EXPECT_EQ(VariantChangeType(&number.v, &cell.v, 0, VT_R8), S_OK);
            cells.push_back({number.v.dblVal});
        }
    }
    return cells;
}

// Each case gets a new Formion and a new rows object, so no variable, setting or error list
// carries over from the case before.
TEST_F(ServerTest, RowsTakeEveryShapeOfData) {
    for (const TShapeRow& row : kShapes) {
        SCOPED_TRACE(row.Name);
        TComPtr<IFormion> formion = NewFormion();
        SetExpression(formion.Get(), row.Expression);
        TComPtr<IFormionRows> rows = NewRows();
        TVar data = row.Data();
        TVar names = row.Names();
        TVar result;
        ASSERT_EQ(rows->Evaluate(formion.Get(), data.v, names.v, &result.v), S_OK) << Narrow(TakeThreadError().description);
        // 99 is no case's expected bound, so bounds that were never read cannot pass.
        LONG rowLower = 99, columnLower = 99;
        const std::vector<TCell> cells = CellsOf(result.v, rowLower, columnLower);
        EXPECT_EQ(rowLower, row.RowLower);
        EXPECT_EQ(columnLower, row.ColumnLower);
        // ASSERT and not EXPECT: the loop below indexes both vectors by the same i.
        ASSERT_EQ(cells.size(), row.Cells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i].Error, row.Cells[i].Error) << "row " << i;
            if (!row.Cells[i].Error) {
                EXPECT_DOUBLE_EQ(cells[i].Value, row.Cells[i].Value) << "row " << i;
            }
        }
        LONG count = -1;
        ASSERT_EQ(rows->get_ErrorCount(&count), S_OK);
        ASSERT_EQ(count, static_cast<LONG>(row.FailedRows.size()));
        TVar errors;
        // Errors is a 2-D array with one line per failed row and the result's lower bounds. It is
        // an array even when no row failed.
        ASSERT_EQ(rows->get_Errors(&errors.v), S_OK);
        ASSERT_EQ(errors.v.vt, VT_ARRAY | VT_VARIANT);
        for (size_t i = 0; i < row.FailedRows.size(); ++i) {
            // Failure i is on line RowLower + i, and its first column holds the data's row number.
            // In the failing case, line {1, 1} holds 2 and line {6, 1} holds 7.
            LONG at[2] = {row.RowLower + static_cast<LONG>(i), row.ColumnLower};
            TVar failedRow;
            SafeArrayGetElement(errors.v.parray, at, &failedRow.v);
            EXPECT_EQ(failedRow.v.lVal, row.FailedRows[i]) << "failure " << i;
            // The message is in the fourth column, so with a lower bound of 1 it is column 4.
            at[1] = row.ColumnLower + 3;
            TVar message;
            SafeArrayGetElement(errors.v.parray, at, &message.v);
            EXPECT_EQ(message.v.vt, VT_BSTR);
        }
        // The Formion's record is clear: the failures are the rows object's.
        EXPECT_EQ(ErrorOf(formion.Get()).code, 0);
    }
}

// ---- bad input: a clear error, and nothing changes ----

TVar NullArray() {
    // The type promises an array while the pointer is null, so a check of vt alone would not catch
    // it.
    TVar r;
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = nullptr;
    return r;
}

TVar ReferenceToNothing() {
    TVar r;
    r.v.vt = VT_BYREF | VT_VARIANT;
    r.v.pvarVal = nullptr;
    return r;
}

TVar ThreeDimensions() {
    // Two by two by two, with elements left empty: the number of dimensions is what must be
    // refused, before any cell matters.
    SAFEARRAYBOUND bounds[3] = {{2, 0}, {2, 0}, {2, 0}};
    TVar r;
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = SafeArrayCreate(VT_VARIANT, 3, bounds);
    return r;
}

TVar NoRows() {
    // No rows but two columns, both from 1. The case passes "a,b", which fits the two columns, so
    // the refusal is about emptiness and not about the name count.
    SAFEARRAYBOUND bounds[2] = {{0, 1}, {2, 1}};
    TVar r;
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    return r;
}

TVar ObjectCell() {
    // The object sits in the second column, which is why the expected message names row 1, column
    // 2 and type 0x0009, VT_DISPATCH.
    TVar object = TScriptArray::Of({});
    return Table({{TVar::R8(1), object}});
}

struct TBadRow {
    const char* Name;
    std::function<TVar()> Data;
    std::function<TVar()> Names;
    // Looked up with find, so the wording around it may change without breaking the test.
    const wchar_t* Message;  // a part of the description
};

// Each case is meant to break one rule, with the other argument fitting where it matters. "a,A"
// counts as a repeated name because case is ignored, and type 0x000A is VT_ERROR: an error cell is
// refused as input even though results may hold one. The ragged rows are counted from 0, as
// JScript does.
const TBadRow kBadInputs[] = {
    {"3-D array", ThreeDimensions, Missing, L"has 3 dimensions"},
    {"empty array", NoRows, [] { return TVar::Str(L"a,b"); }, L"is empty"},
    {"header row alone", [] { return Table({{TVar::Str(L"a"), TVar::Str(L"b")}}); }, Missing, L"no rows below"},
    {"name count", [] { return Table({{TVar::R8(1), TVar::R8(2)}}); }, [] { return TVar::Str(L"a"); },
     L"1 name for 2 columns"},
    {"unknown name", [] { return Table({{TVar::R8(1), TVar::R8(2)}}); }, [] { return TVar::Str(L"a,zz"); },
     L"'zz', which is no variable"},
    {"repeated name", [] { return Table({{TVar::R8(1), TVar::R8(2)}}); }, [] { return TVar::Str(L"a,A"); },
     L"more than one column"},
    {"null array", NullArray, Missing, L"array is null"},
    {"reference to nothing", ReferenceToNothing, Missing, L"reference to nothing"},
    {"refused cell kind", ObjectCell, [] { return TVar::Str(L"a,b"); },
     L"row 1, column 2: Variant type 0x0009 cannot be used"},
    {"error cell", [] { return Table({{TVar::R8(1), Error(kNum)}}); }, [] { return TVar::Str(L"a,b"); },
     L"Variant type 0x000A cannot be used"},
    {"header cell no text", [] { return Table({{TVar::Str(L"a"), TVar::R8(2)}, {TVar::R8(1), TVar::R8(2)}}); }, Missing,
     L"is no name"},
    {"Double array without names", [] { return Doubles({{1, 2}}); }, Missing, L"has no header row"},
    {"ragged JScript rows", [] { return TScriptArray::Of({ScriptRow({1, 2}), ScriptRow({3})}); },
     [] { return TVar::Str(L"a,b"); }, L"has 1 cells, row 0 has 2"},
    {"a number", [] { return TVar::R8(1); }, Missing, L"must be a 2-D array"},
};

// All these inputs must fail the whole call, unlike a row that fails in calculation, which only
// yields an error cell.
TEST_F(ServerTest, RowsRefuseBadInputAndChangeNothing) {
    for (const TBadRow& row : kBadInputs) {
        SCOPED_TRACE(row.Name);
        TComPtr<IFormion> formion = NewFormion();
        SetExpression(formion.Get(), L"a+b");
        VARIANT_BOOL compiled = VARIANT_FALSE;
        ASSERT_EQ(formion->get_Compiled(&compiled), S_OK);
        TComPtr<IParserVariables> variables = VariablesOf(formion.Get());
        TComPtr<IParserVariable> a = ItemOf<IParserVariable>(variables.Get(), TVar::Str(L"a"));
        // No bad table contains 99, so a cell written to a before the refusal would show when a is
        // read back.
        ASSERT_EQ(a->put_AsFloat(99), S_OK);
        TComPtr<IFormionRows> rows = NewRows();
        TVar data = row.Data();
        TVar names = row.Names();
        TVar result;
        EXPECT_EQ(rows->Evaluate(formion.Get(), data.v, names.v, &result.v), E_UNEXPECTED);
        // A refused call hands out no partial result.
        EXPECT_EQ(result.v.vt, VT_EMPTY);
        const TThreadError error = TakeThreadError();
        EXPECT_NE(error.description.find(row.Message), std::wstring::npos) << Narrow(error.description);
        EXPECT_EQ(error.source, L"Quillet.FormionRows");
        double value = 0;
        ASSERT_EQ(a->get_AsFloat(&value), S_OK);
        EXPECT_EQ(value, 99) << "a variable changed";
        EXPECT_EQ(ErrorOf(formion.Get()).code, 0) << "the Formion's record changed";
    }
}

// Data and names are valid in all three calls, so the object alone causes the refusal: first a
// foreign IDispatch, then null, then the rows object itself, which comes from the same server.
TEST_F(ServerTest, RowsRefuseAnObjectThatIsNoFormion) {
    TComPtr<IFormionRows> rows = NewRows();
    TVar data = Table({{TVar::R8(1)}});
    TVar names = TVar::Str(L"a");
    TVar result;
    TVar foreign = TScriptArray::Of({});
    EXPECT_EQ(rows->Evaluate(foreign.v.pdispVal, data.v, names.v, &result.v), E_UNEXPECTED);
    EXPECT_NE(TakeThreadError().description.find(L"no Formion of this Quillet.dll"), std::wstring::npos);
    EXPECT_EQ(rows->Evaluate(nullptr, data.v, names.v, &result.v), E_UNEXPECTED);
    EXPECT_NE(TakeThreadError().description.find(L"No Formion"), std::wstring::npos);
    // Another server object is no Formion either.
    EXPECT_EQ(rows->Evaluate(static_cast<IDispatch*>(rows.Get()), data.v, names.v, &result.v), E_UNEXPECTED);
}

TEST_F(ServerTest, RowsStopAtTheFirstFailureWithTheUsualError) {
    TComPtr<IFormion> formion = NewFormion();
    SetExpression(formion.Get(), L"1/a");
    TComPtr<IFormionRows> rows = NewRows();
    ASSERT_EQ(rows->put_StopAtFirstError(VARIANT_TRUE), S_OK);
    // Range row 1 is the header; 1/2 succeeds in row 2, 1/0 fails in row 3, and row 4 would
    // succeed if it were reached.
    TVar data = Table({{TVar::Str(L"a")}, {TVar::R8(2)}, {TVar::R8(0)}, {TVar::R8(4)}});
    TVar result;
    EXPECT_EQ(rows->Evaluate(formion.Get(), data.v, Missing().v, &result.v), E_UNEXPECTED);
    const TThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, L"Floating point division by zero");
    EXPECT_EQ(error.source, L"Quillet.FormionRows");
    // When stopping, the Formion's own record holds the error too; when all rows run, it stays at
    // 0.
    EXPECT_EQ(ErrorOf(formion.Get()).code, E_C_ZERODIVIDE);
    LONG count = 0;
    ASSERT_EQ(rows->get_ErrorCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    TVar errors;
    ASSERT_EQ(rows->get_Errors(&errors.v), S_OK);
    LONG at[2] = {1, 1};
    TVar failedRow;
    SafeArrayGetElement(errors.v.parray, at, &failedRow.v);
    EXPECT_EQ(failedRow.v.lVal, 3);  // the data's row 3, below the header
    // The second column of Errors is the error code, beside the row number in the first.
    at[1] = 2;
    TVar code;
    SafeArrayGetElement(errors.v.parray, at, &code.v);
    EXPECT_EQ(code.v.lVal, E_C_ZERODIVIDE);
}

// A table of several blocks (the rows run 4,096 at a time): the rows, their error cells
// and the failed rows' numbers are the same across the blocks' edges, for a column of
// Doubles read in place and one of mixed kinds.
TEST_F(ServerTest, RowsOfSeveralBlocks) {
    // 10000 rows make two full blocks of 4096 and a last one of 1808, so the edges lie at 4096 and
    // 8192.
    constexpr LONG kRows = 10000;
    // The last row of the first block, the first row of the second, and one inside the third.
    constexpr LONG kFailing[] = {4095, 4096, 9000};  // 0-based data rows where b is 0
    std::vector<std::vector<TVar>> cells;
    for (LONG r = 0; r < kRows; ++r) {
        const bool failing = std::find(std::begin(kFailing), std::end(kFailing), r) != std::end(kFailing);
        // Column a holds Doubles throughout. Column b alternates between Integer 2 in odd rows and
        // Double 2 in even ones, with Integer 0 in the failing rows, so a good row r gives r / 2.
        cells.push_back({TVar::R8(r), failing ? TVar::I4(0) : (r % 2 ? TVar::I4(2) : TVar::R8(2))});
    }
    TVar data = Table(cells);  // bounds 1: data row r is the client's row r + 1
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "StopAtFirstError" : "all rows");
        TComPtr<IFormion> formion = NewFormion();
        SetExpression(formion.Get(), L"a / b");
        TComPtr<IFormionRows> rows = NewRows();
        ASSERT_EQ(rows->put_StopAtFirstError(stop ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        TVar result;
        // Kept and checked later, because the expected code depends on stop.
        const HRESULT hr = rows->Evaluate(formion.Get(), data.v, TVar::Str(L"a, b").v, &result.v);
        LONG count = 0;
        ASSERT_EQ(rows->get_ErrorCount(&count), S_OK);
        TVar errors;
        ASSERT_EQ(rows->get_Errors(&errors.v), S_OK);
        if (stop) {
            EXPECT_EQ(hr, E_UNEXPECTED);
            ASSERT_EQ(count, 1);
        } else {
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(count, 3);
            LONG rowLower = 0, columnLower = 0;
            const std::vector<TCell> values = CellsOf(result.v, rowLower, columnLower);
            ASSERT_EQ(values.size(), static_cast<size_t>(kRows));
            // The first and last rows, the neighbours of the failures at the first edge, and both
            // sides of the second edge. Row 4097, for one, must give 2048.5.
            for (LONG r : {0L, 4094L, 4097L, 8191L, 8192L, 9999L}) EXPECT_DOUBLE_EQ(values[r].Value, r / 2.0) << r;
            for (LONG r : kFailing) EXPECT_EQ(values[r].Error, kDiv0) << r;
        }
        // count was asserted to be 1 or 3, so kFailing[i] stays in range. The numbers reported are
        // 4096, 4097 and 9001; with stop, just the first.
        for (LONG i = 0; i < count; ++i) {
            LONG at[2] = {1 + i, 1};
            TVar failedRow;
            SafeArrayGetElement(errors.v.parray, at, &failedRow.v);
            EXPECT_EQ(failedRow.v.lVal, kFailing[i] + 1) << "failure " << i;
        }
    }
}

// A sink that answers Twice(x) and notes the arguments, in order.
class TTwiceSink final : public IDispatch {
public:
    // Filled by Invoke, one entry per call, so its order is the order in which the rows asked for
    // the function.
    std::vector<double> Calls;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
                          IsEqualIID(riid, DIID_IParserEvents)
                      ? this
                      : nullptr;
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    // Fixed counts: the sink lives on the test's stack, so Release must never delete it, and the
    // test must end the connection before the sink goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        // Other events are accepted and ignored; only this member has its arguments read and an
        // answer written.
        if (member != 201) return S_OK;
        LONG first = 0;
        TVar argument;
        // IDispatch passes arguments in reverse order, so rgvarg[1] is the parameter before the
        // last: the array of the function's arguments, read here from index 0.
        SafeArrayGetElement(params->rgvarg[1].parray, &first, &argument.v);
        TVar number;
        VariantChangeType(&number.v, &argument.v, 0, VT_R8);
        Calls.push_back(number.v.dblVal);
        // The last parameter is a reference to the caller's variant. Writing through it is how the
        // function's value gets back to the expression.
        VARIANT* slot = params->rgvarg[0].pvarVal;
        slot->vt = VT_R8;
        slot->dblVal = 2 * number.v.dblVal;
        return S_OK;
    }
};

TEST_F(ServerTest, RowsFireClientFunctionsPerRowInOrder) {
    TComPtr<IFormion> formion = NewFormion();
    TTwiceSink sink;
    TComPtr<IConnectionPointContainer> container = formion.As<IConnectionPointContainer>();
    TComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IParserEvents, point.Put()), S_OK);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    TComPtr<IParserFunction> twice;
    TBstr name(L"Twice");
    // Twice gets its value from the client's event handler, and it is added before the expression
    // that names it is set.
    ASSERT_EQ(FunctionsOf(formion.Get())->Add(name.b, 1, VARIANT_TRUE, twice.Put()), S_OK);
    SetExpression(formion.Get(), L"Twice(x) + 1");
    TComPtr<IFormionRows> rows = NewRows();
    // The values are deliberately out of order, so a sorted or reversed run would give a different
    // list of calls.
    TVar data = Table({{TVar::R8(3)}, {TVar::R8(1)}, {TVar::R8(2)}});
    TVar result;
    ASSERT_EQ(rows->Evaluate(formion.Get(), data.v, TVar::Str(L"x").v, &result.v), S_OK);
    EXPECT_EQ(sink.Calls, (std::vector<double>{3, 1, 2}));
    LONG rowLower = 0, columnLower = 0;
    const std::vector<TCell> cells = CellsOf(result.v, rowLower, columnLower);
    ASSERT_EQ(cells.size(), 3u);
    // 2*3 + 1 = 7 for the first row and 2*2 + 1 = 5 for the third, so each answer landed in its
    // own row.
    EXPECT_EQ(cells[0].Value, 7);
    EXPECT_EQ(cells[2].Value, 5);
    // sink is declared after formion and so is destroyed first; without this the Formion would
    // still be connected to a dead object.
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

// Checks the mapping directly: both zero-division codes, floating point and integer, give #DIV/0!,
// function and overflow errors give #NUM!, and an unassigned argument or a system error gives
// #VALUE!.
TEST(RowErrorCells, AreTheCodesOfCVErr) {
    EXPECT_EQ(RowErrorCell(E_C_ZERODIVIDE), kDiv0);
    EXPECT_EQ(RowErrorCell(E_C_DIVBYZERO), kDiv0);
    EXPECT_EQ(RowErrorCell(E_C_FUNCTIONERROR), kNum);
    EXPECT_EQ(RowErrorCell(E_C_OVERFLOW), kNum);
    EXPECT_EQ(RowErrorCell(E_C_ARGUMENTNOTASSIGNED), kValue);
    EXPECT_EQ(RowErrorCell(E_R_SYSTEMERROR), kValue);
}

}  // namespace
}  // namespace quillet::server::test
