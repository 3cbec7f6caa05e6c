// IDispatch of the dual interfaces against the type library's own Invoke, which is
// the reference for every late-bound call: each reader answers alike (value,
// failure and exception information), and a put in each argument form leaves the
// same state behind.
#include "server_test_support.h"

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "uTypeInfo.h"

namespace quillet::server::test {
namespace {

// The vtable side of a dual interface: what the type library's Invoke calls through.
TComPtr<ITypeInfo> VtableSide(REFIID iid) {
    ITypeInfo* dispatchSide = TypeInfoOf(iid);
    HREFTYPE ref = 0;
    TComPtr<ITypeInfo> side;
    // Index -1 is the type library's convention for the partner of a dual interface: asked of the
    // dispatch side, it yields the reference to the vtable description. If either call fails, side
    // stays null, which the reader test catches with its ASSERT_TRUE.
    EXPECT_EQ(dispatchSide->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    EXPECT_EQ(dispatchSide->GetRefTypeInfo(ref, side.Put()), S_OK);
    return side;
}

// Everything is copied out of the FUNCDESC, so a reader stays usable after the descriptor is
// released.
struct TReader {
    MEMBERID id;
    INVOKEKIND kind;
    std::wstring name;
};

// Members read without arguments: property gets, and methods whose one parameter
// is their return value.
std::vector<TReader> Readers(ITypeInfo* side) {
    std::vector<TReader> readers;
    TYPEATTR* attributes = nullptr;
    // On failure the list comes back empty, which the caller reports through its check that every
    // interface has readers.
    if (side->GetTypeAttr(&attributes) != S_OK) return readers;
    const UINT count = attributes->cFuncs;
    side->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < count; ++i) {
        FUNCDESC* f = nullptr;
        if (side->GetFuncDesc(i, &f) != S_OK) continue;
        // On the vtable side a return value is still a visible parameter, so a member without
        // arguments has exactly one, flagged as the return value. A getter that fills a double
        // through its pointer has cParams 1. On the dispatch side the same member would show none.
        const bool reader = (f->invkind == INVOKE_PROPERTYGET || f->invkind == INVOKE_FUNC) && f->cParams == 1 &&
                            (f->lprgelemdescParam[0].paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
        if (reader) {
            TBstr name;
            side->GetDocumentation(f->memid, &name.b, nullptr, nullptr, nullptr);
            readers.push_back({f->memid, f->invkind, name.Str()});
        }
        // Must run for each descriptor obtained, whether or not it was a reader; memid and invkind
        // have been copied by now.
        side->ReleaseFuncDesc(f);
    }
    return readers;
}

// A variant as comparable text: its type and its value (objects only as present).
std::wstring Describe(const VARIANT& v) {
    // The type number leads, so equal values of different types still differ: the integer 2
    // becomes "3:2", while a double 2.0 starts with "5:".
    std::wstring s = std::to_wstring(v.vt) + L":";
    switch (v.vt) {
        case VT_I4: return s + std::to_wstring(v.lVal);
        case VT_BOOL: return s + std::to_wstring(v.boolVal);
        // Doubles are compared by bit pattern, not by printed digits: 1.5 becomes
        // 4609434218613702656. A last-bit difference or the sign of a zero shows, and a NaN equals
        // an identical NaN, which a comparison with == would deny.
        case VT_R8: {
            uint64_t bits;
            std::memcpy(&bits, &v.dblVal, sizeof bits);
            return s + std::to_wstring(bits);
        }
        case VT_CY: return s + std::to_wstring(v.cyVal.int64);
        case VT_I8: return s + std::to_wstring(v.llVal);
        // The stored length is used rather than the terminator, so embedded nulls take part in the
        // comparison. A null BSTR is kept apart from an allocated empty one.
        case VT_BSTR: return s + (v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L"(null)");
        // The two ways run on different object graphs, so the pointers cannot match; only presence
        // is comparable.
        case VT_DISPATCH: return s + (v.pdispVal ? L"object" : L"(null)");
        case VT_UNKNOWN: return s + (v.punkVal ? L"object" : L"(null)");
        case VT_EMPTY:
        case VT_NULL: return s;
        // Types not listed compare by type number alone; a difference in their values goes
        // unnoticed here.
        default: return s + L"?";
    }
}

struct TAnswer {
    HRESULT hr = E_FAIL;
    std::wstring value;
    std::wstring exception;  // scode, source and description when the call failed
};

// Takes over the strings in e: copies them into the answer, frees them and zeroes the structure,
// so the caller can pass the same EXCEPINFO to its next call. The result is only read and stays
// the caller's to clear.
TAnswer Answer(HRESULT hr, const VARIANT& result, EXCEPINFO& e) {
    TAnswer a;
    a.hr = hr;
    a.value = Describe(result);
    // The exception fields are read only for this code; with other results the text stays empty,
    // and the two sides are compared by hr and value.
    if (hr == DISP_E_EXCEPTION) {
        a.exception = std::to_wstring(e.scode) + L"|" + (e.bstrSource ? e.bstrSource : L"") + L"|" +
                      (e.bstrDescription ? e.bstrDescription : L"") + L"|" + std::to_wstring(e.wCode);
    }
    SysFreeString(e.bstrSource);
    SysFreeString(e.bstrDescription);
    SysFreeString(e.bstrHelpFile);
    e = EXCEPINFO{};
    return a;
}

// One call both ways, on twin objects (members may change state): through the
// object's IDispatch and through the type library.
struct TBothWays {
    // Both answers come from the same request, so a test can compare them field by field.
    TAnswer ours, library;
};

// The same params serve both calls, one after the other. With wantResult false a null result
// pointer is passed, and the untouched local variant is described on both sides, so only the code
// and the exception can then differ.
TBothWays CallBothWays(IDispatch* ours, IDispatch* library, ITypeInfo* side, MEMBERID id, WORD flags,
                       DISPPARAMS& params, bool wantResult) {
    TBothWays both;
    EXCEPINFO e{};
    UINT argError = 0;
    {
        // Done before each way, so that error information left on the thread by an earlier call
        // does not enter this answer.
        ClearThreadError();
        TVar result;
        HRESULT hr = ours->Invoke(id, IID_NULL, 0, flags, &params, wantResult ? &result.v : nullptr, &e, &argError);
        both.ours = Answer(hr, result.v, e);
    }
    {
        ClearThreadError();
        TVar result;
        // ITypeInfo::Invoke calls through the vtable of the pointer it is given, so library must
        // point to the very interface that side describes. The IDispatch pointer of a dual
        // interface qualifies, because its vtable begins with the IDispatch methods.
        HRESULT hr = side->Invoke(library, id, flags, &params, wantResult ? &result.v : nullptr, &e, &argError);
        both.library = Answer(hr, result.v, e);
    }
    return both;
}

// A server object with one of each object a client can hold.
struct TWorld {
    TComPtr<IFormion> formion;
    TComPtr<IParserVariables> variables;
    TComPtr<IParserVariable> x;
    TComPtr<IParserFunctions> functions;
    TComPtr<IParserFunction> custom;
    TComPtr<IParserFunction> sqrt;
    TComPtr<IParserResult> result;
    TComPtr<IParserError> error;

    // The variable x gets its value before the expression that uses it is set. Results of the
    // calls are not checked, because some expressions are chosen to fail; an object that could not
    // be had stays null.
    explicit TWorld(const wchar_t* expression) {
        formion = NewFormion();
        variables = VariablesOf(formion.Get());
        functions = FunctionsOf(formion.Get());
        x = AddVariable(variables.Get(), L"x");
        x->put_AsFloat(1.5);
        TBstr name(L"Custom");
        functions->Add(name.b, 2, VARIANT_TRUE, custom.Put());
        sqrt = ItemOf<IParserFunction>(functions.Get(), TVar::Str(L"Sqrt"));
        SetExpression(formion.Get(), expression);
        VARIANT_BOOL compiled = 0;
        formion->get_Compiled(&compiled);
        formion->get_Result(result.Put());
        formion->get_Error(error.Put());
    }

    struct TObject {
        const IID* iid;
        IDispatch* dispatch;
    };
    // The pointers are borrowed and valid only while this world lives. The order is fixed, so the
    // entries of two worlds built from the same expression can be paired by index.
    std::vector<TObject> Objects() const {
        std::vector<TObject> all = {{&IID_IFormion, formion.Get()},     {&IID_IParserVariables, variables.Get()},
                                    {&IID_IParserVariable, x.Get()},    {&IID_IParserFunctions, functions.Get()},
                                    {&IID_IParserFunction, custom.Get()}, {&IID_IParserFunction, sqrt.Get()},
                                    {&IID_IParserResult, result.Get()}, {&IID_IParserError, error.Get()}};
        // Drops objects the expression did not yield, so callers need no null check.
        std::erase_if(all, [](const TObject& o) { return o.dispatch == nullptr; });
        return all;
    }
};

TEST_F(ServerTest, EveryReaderAnswersAsTheTypeLibrarysInvoke) {
    // Values of every type, and failures: of Result, of Compiled, of a conversion.
    const wchar_t* const expressions[] = {L"x*2", L"1/0", L"1+(2", L"MaxInt*4"};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    size_t failures = 0;
    for (const wchar_t* expression : expressions) {
        // Each way gets its own world, and both worlds receive the same sequence of reads, so a
        // member that changes state affects the two alike.
        TWorld oursWorld(expression), libraryWorld(expression);
        const std::vector<TWorld::TObject> ours = oursWorld.Objects(), library = libraryWorld.Objects();
        ASSERT_EQ(ours.size(), library.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            const TWorld::TObject& object = ours[i];
            TComPtr<ITypeInfo> side = VtableSide(*object.iid);
            ASSERT_TRUE(side);
            const std::vector<TReader> readers = Readers(side.Get());
            EXPECT_FALSE(readers.empty());
            // INVOKEKIND values equal the DISPATCH_ flags: a method is 1 and a property get is 2.
            // The kind can therefore be passed as flags, and the second form is 3, both bits
            // together.
            for (const TReader& reader : readers) {
                // As compiled clients and JScript ask, and as VBScript asks.
                for (WORD flags : {static_cast<WORD>(reader.kind), WORD{DISPATCH_METHOD | DISPATCH_PROPERTYGET}}) {
                    // A caller may discard the return value by passing a null result pointer; the
                    // member must then still succeed or fail as the library's call does.
                    for (bool wantResult : {true, false}) {
                        SCOPED_TRACE(testing::Message() << "expression " << std::string(expression, expression + wcslen(expression))
                                                        << ", member " << std::string(reader.name.begin(), reader.name.end())
                                                        << ", flags " << flags << (wantResult ? "" : ", no result"));
                        TBothWays both = CallBothWays(object.dispatch, library[i].dispatch, side.Get(), reader.id,
                                                      flags, none, wantResult);
                        EXPECT_EQ(both.ours.hr, both.library.hr);
                        EXPECT_EQ(both.ours.value, both.library.value);
                        EXPECT_EQ(both.ours.exception, both.library.exception);
                        if (both.ours.hr == DISP_E_EXCEPTION) ++failures;
                    }
                }
            }
        }
    }
    EXPECT_GT(failures, 0u);  // the failing members were reached
}

// The argument forms of a put: the value, a reference to it, and a reference to a
// variant that holds it (how scripts pass their variables).
enum class TForm { Value, Reference, VariantReference };

// One row of the put table: the value's own type is the type sent, which may differ from the
// property's and so force a conversion.
struct TPut {
    const IID* iid;
    const wchar_t* property;
    TVar value;
};

// Returns the first object with this interface, borrowed from the world, or null if there is none.
// For IParserFunction that is the function named Custom, which Objects lists before Sqrt.
IDispatch* ObjectOf(const TWorld& world, REFIID iid) {
    for (const TWorld::TObject& o : world.Objects())
        if (IsEqualGUID(*o.iid, iid)) return o.dispatch;
    return nullptr;
}

// Currency is an integer count of ten-thousandths: 123456 stands for 12.3456.
TVar Currency(LONGLONG scaled) {
    TVar v;
    v.v.vt = VT_CY;
    v.v.cyVal.int64 = scaled;
    return v;
}
TVar Int64(LONGLONG x) {
    TVar v;
    v.v.vt = VT_I8;
    v.v.llVal = x;
    return v;
}

TEST_F(ServerTest, EveryPutLeavesWhatTheTypeLibrarysInvokeLeaves) {
    const TPut puts[] = {
        {&IID_IParserVariable, L"AsFloat", TVar::R8(2.25)},
        {&IID_IParserVariable, L"AsFloat", TVar::I4(3)},  // coerced
        {&IID_IParserVariable, L"AsInteger", TVar::I4(-7)},
        {&IID_IParserVariable, L"AsInteger", TVar::R8(2.5)},  // rounds
        {&IID_IParserVariable, L"AsInteger", TVar::R8(1e20)},  // overflows
        {&IID_IParserVariable, L"AsInteger", TVar::Str(L"12")},
        {&IID_IParserVariable, L"AsBoolean", TVar::Bool(true)},
        {&IID_IParserVariable, L"AsBoolean", TVar::I4(5)},
        {&IID_IParserVariable, L"AsCurrency", Currency(123456)},
        {&IID_IParserVariable, L"AsCurrency", TVar::R8(1.23456789)},
        {&IID_IParserVariable, L"AsInt64", Int64(1LL << 40)},
        {&IID_IParserVariable, L"AsInt64", TVar::R8(-3.5)},
        {&IID_IParserVariable, L"Name", TVar::Str(L"renamed")},
        {&IID_IParserVariable, L"Value", TVar::Str(L"abc")},  // a failing conversion
        {&IID_IFormion, L"Expression", TVar::Str(L"x*3")},
        {&IID_IFormion, L"EnableInt64", TVar::Bool(true)},
        {&IID_IParserFunction, L"Name", TVar::Str(L"Other")},
        {&IID_IParserFunction, L"Arguments", TVar::I4(3)},
    };
    for (const TPut& put : puts) {
        for (TForm form : {TForm::Value, TForm::Reference, TForm::VariantReference}) {
            SCOPED_TRACE(testing::Message() << std::string(put.property, put.property + wcslen(put.property))
                                            << " vt " << put.value.v.vt << " form " << static_cast<int>(form));
            // Index 0 is the object's own Invoke, index 1 the type library's.
            TAnswer answers[2];
            std::wstring readBack[2];
            for (int way = 0; way < 2; ++way) {
                // A new world for each form and each way, so that no put sees the effect of an
                // earlier one.
                TWorld world(L"x*2");
                IDispatch* object = ObjectOf(world, *put.iid);
                ASSERT_NE(object, nullptr);
                TComPtr<ITypeInfo> side = VtableSide(*put.iid);
                const DISPID id = DispIdOf(object, put.property);
                TVar value = put.value;
                // A shallow copy: a string in it still belongs to value, so argument must never be
                // cleared, and value and holder must outlive the call.
                VARIANT argument = value.v;
                TVar holder = put.value;
                if (form == TForm::Reference) {
                    argument.vt = VT_BYREF | value.v.vt;
                    // The members of the VARIANT's union share one address, so this pointer serves
                    // for whichever type vt names: for VT_R8 it points at the double, for VT_BSTR
                    // at the string pointer.
                    argument.byref = &value.v.llVal;
                } else if (form == TForm::VariantReference) {
                    argument.vt = VT_BYREF | VT_VARIANT;
                    argument.pvarVal = &holder.v;
                }
                // A property put must pass its new value as an argument named DISPID_PROPERTYPUT,
                // hence the one name for the one argument.
                DISPID named = DISPID_PROPERTYPUT;
                DISPPARAMS params{&argument, &named, 1, 1};
                EXCEPINFO e{};
                UINT argError = 0;
                VARIANT none;
                VariantInit(&none);
                ClearThreadError();
                HRESULT hr = way == 0 ? object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, &e, &argError)
                                      : side->Invoke(object, id, DISPATCH_PROPERTYPUT, &params, nullptr, &e, &argError);
                answers[way] = Answer(hr, none, e);
                DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
                TVar after;
                // Both ways read back through the type library, so a difference can come only from
                // the put. The read must succeed even after a put that failed, where it shows what
                // the property holds then.
                ASSERT_EQ(side->Invoke(object, id, DISPATCH_PROPERTYGET, &noArguments, &after.v, &e, &argError), S_OK);
                readBack[way] = Describe(after.v);
            }
            EXPECT_EQ(answers[0].hr, answers[1].hr);
            EXPECT_EQ(answers[0].exception, answers[1].exception);
            EXPECT_EQ(readBack[0], readBack[1]);
        }
    }
}

// An argument that is a reference to nothing (a client's bug) is refused before
// anything copies or coerces it: the member fails as it does for any bad VARIANT,
// through every path of Invoke, and nothing changes.
TEST_F(ServerTest, InvokeRefusesReferencesToNothing) {
    // One world serves all the calls, since each must be refused without effect; the checks at the
    // end of the test confirm it.
    TWorld world(L"x*2");
    VARIANT nullInside;
    nullInside.vt = VT_BYREF | VT_I4;
    nullInside.plVal = nullptr;
    VARIANT arguments[3];
    arguments[0].vt = VT_BYREF | VT_VARIANT;
    arguments[0].pvarVal = nullptr;
    arguments[1].vt = VT_BYREF | VT_BSTR;
    arguments[1].pbstrVal = nullptr;
    // Here the outer reference is valid and the null lies one level deeper, so a check of the
    // outer pointer alone would let it through.
    arguments[2].vt = VT_BYREF | VT_VARIANT;
    arguments[2].pvarVal = &nullInside;
    const struct {
        const IID* iid;
        const wchar_t* member;
        WORD flags;
    } calls[] = {
        {&IID_IFormion, L"Expression", DISPATCH_PROPERTYPUT},
        {&IID_IFormion, L"Randomize", DISPATCH_METHOD},
        {&IID_IParserVariables, L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET},
        {&IID_IParserVariables, L"Add", DISPATCH_METHOD},
        {&IID_IParserVariables, L"Remove", DISPATCH_METHOD},
        {&IID_IParserFunctions, L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET},
        {&IID_IParserVariable, L"Value", DISPATCH_PROPERTYPUT},
        {&IID_IParserVariable, L"AsFloat", DISPATCH_PROPERTYPUT},  // a put the direct path serves
    };
    for (const auto& call : calls) {
        IDispatch* object = ObjectOf(world, *call.iid);
        ASSERT_TRUE(object);
        for (VARIANT& argument : arguments) {
            SCOPED_TRACE(testing::Message() << call.member << ", argument type " << argument.vt);
            // Puts name their argument and ask for no result; the other calls pass it by position
            // and offer a result variant, which must stay empty.
            const bool put = call.flags == DISPATCH_PROPERTYPUT;
            DISPID named = DISPID_PROPERTYPUT;
            DISPPARAMS params{&argument, put ? &named : nullptr, 1, put ? 1u : 0u};
            TDispatchCall answer;
            UINT argumentError = 0;
            answer.hr = object->Invoke(DispIdOf(object, call.member), IID_NULL, 0, call.flags, &params,
                                       put ? nullptr : &answer.result.v, &answer.exception, &argumentError);
            EXPECT_EQ(answer.hr, DISP_E_EXCEPTION);
            EXPECT_EQ(answer.exception.scode, E_UNEXPECTED);
            EXPECT_NE(std::wstring(answer.exception.bstrDescription ? answer.exception.bstrDescription : L""), L"");
            // The source is expected only from the main object; the others leave it empty.
            // Comparing addresses is enough, since the table holds the address of this same IID.
            EXPECT_EQ(std::wstring(answer.exception.bstrSource ? answer.exception.bstrSource : L""),
                      call.iid == &IID_IFormion ? L"Quillet.Formion" : L"");
            EXPECT_EQ(answer.result.v.vt, VT_EMPTY);
        }
    }
    TBstr expression;
    EXPECT_EQ(world.formion->get_Expression(&expression.b), S_OK);
    EXPECT_EQ(expression.Str(), L"x*2");
    double x = 0;
    EXPECT_EQ(world.x->get_AsFloat(&x), S_OK);
    EXPECT_EQ(x, 1.5);
    // The world adds one variable, x; a count of 1 shows that the refused Add and Remove calls
    // left the collection as it was.
    LONG count = 0;
    EXPECT_EQ(world.variables->Count(&count), S_OK);
    EXPECT_EQ(count, 1);
}

// Names bind as the type library binds them, in any letter case, also when they
// are answered from the cache of names asked before; unknown names fail alike.
TEST_F(ServerTest, NamesBindAsTheTypeLibraryBindsThem) {
    TWorld world(L"x*2");
    for (const TWorld::TObject& object : world.Objects()) {
        ITypeInfo* description = TypeInfoOf(*object.iid);
        // The list starts with two names the library does not know, a short and a long one, so
        // failing lookups are compared as well.
        std::vector<std::wstring> names = {L"NoSuchMember", L"AVeryLongNameThatNoMemberOfAnyInterfaceHas"};
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(description->GetTypeAttr(&attributes), S_OK);
        const UINT count = attributes->cFuncs;
        description->ReleaseTypeAttr(attributes);
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* f = nullptr;
            ASSERT_EQ(description->GetFuncDesc(i, &f), S_OK);
            TBstr name;
            description->GetDocumentation(f->memid, &name.b, nullptr, nullptr, nullptr);
            description->ReleaseFuncDesc(f);
            std::wstring upper = name.Str(), lower = name.Str();
            for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
            for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
            // A property with a getter and a setter has two descriptors and enters its names
            // twice; the repeats merely ask again.
            names.insert(names.end(), {name.Str(), upper, lower});
        }
        // The second round repeats every name after all have been asked once, unknown ones
        // included.
        for (int round = 0; round < 2; ++round) {
            for (const std::wstring& name : names) {
                SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()) << ", round " << round);
                LPOLESTR asked[1] = {const_cast<LPOLESTR>(name.c_str())};
                // Both start from the same arbitrary value, so a side that leaves its output
                // unwritten differs from one that stores an ID or DISPID_UNKNOWN.
                DISPID ours = 7, library = 7;
                EXPECT_EQ(object.dispatch->GetIDsOfNames(IID_NULL, asked, 1, 0, &ours),
                          description->GetIDsOfNames(asked, 1, &library));
                EXPECT_EQ(ours, library);
            }
        }
    }
}

}  // namespace
}  // namespace quillet::server::test
