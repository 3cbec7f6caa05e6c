// The class factory on its own, with stand-in creation functions: what CreateInstance
// returns and leaves as error information for each kind of creation result, the factory
// and lock counts, the text of the failure box, and the decision not to show it here.
#include "uClassFactory.h"
#include "uComPtr.h"
#include "uServerModule.h"

#include <gtest/gtest.h>

#include <string>

using quillet::server::TClassFactory;
using quillet::server::TComPtr;

namespace {

// A stand-in for a created object.
struct TStatic final : IUnknown {
    // The object is static and never freed, so AddRef and Release answer fixed numbers and count
    // nothing. Tests identify the object by its address alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
} g_created;
// Counts calls to the creation functions below, which shows whether the factory got as far as
// creating. SetUp sets it back to zero for each Factory test.
int g_calls = 0;

// Builds an error object with this description and puts it in the thread's error slot.
// SetErrorInfo takes its own reference, so the object outlives the local pointers.
void SetThreadError(const wchar_t* text) {
    TComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(S_OK, CreateErrorInfo(create.Put()));
    create->SetDescription(const_cast<LPOLESTR>(text));
    SetErrorInfo(0, create.As<IErrorInfo>().Get());
}

// Ignores the outer object and the interface asked for, so a refusal seen by a test comes from the
// factory.
HRESULT Creates(IUnknown*, REFIID, void** object) noexcept {
    ++g_calls;
    *object = &g_created;
    return S_OK;
}
// Leaves *object unwritten, so the null that CreateInstanceResults expects must come from the
// factory.
HRESULT AnswersNoInterface(IUnknown*, REFIID, void**) noexcept {
    ++g_calls;
    return E_NOINTERFACE;
}
// Sets the message before failing, as a real creation would, so the test can see whether it
// survives the change of result code.
HRESULT FailsWithMessage(IUnknown*, REFIID, void**) noexcept {
    ++g_calls;
    SetThreadError(L"Library not registered");
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT FailsSilently(IUnknown*, REFIID, void**) noexcept {
    ++g_calls;
    return E_OUTOFMEMORY;
}

std::wstring ThreadErrorDescription() {
    TComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Put()) != S_OK || !info) return L"<none>";
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::wstring result = text ? text : L"";
    SysFreeString(text);
    return result;
}

class Factory : public ::testing::Test {
protected:
    // COM is needed for the error objects. An S_FALSE answer, meaning already initialised, passes
    // too.
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        g_calls = 0;
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(Factory, CreateInstanceResults) {
    struct TRow {
        quillet::server::TCreateFunction Create;
        HRESULT Expected;
        bool ObjectReturned;
        const wchar_t* Description;  // nullptr: any non-empty text; "<none>": none set
    } const rows[] = {
        {&Creates, S_OK, true, L"<none>"},
        {&AnswersNoInterface, E_NOINTERFACE, false, L"<none>"},
        // A failed creation becomes E_UNEXPECTED; its message stays for the caller.
        {&FailsWithMessage, E_UNEXPECTED, false, L"Library not registered"},
        {&FailsSilently, E_UNEXPECTED, false, nullptr},
    };
    for (const TRow& row : rows) {
        // Empties the slot, so a message from the row before cannot pass as this row's.
        SetErrorInfo(0, nullptr);
        TClassFactory factory(row.Create, quillet::server::SiteOf<IFormion>());
        // A non-null start value: the factory has to clear it for the null check below to pass.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(row.Expected, factory.CreateInstance(nullptr, IID_IUnknown, &object)) << "row " << (&row - rows);
        EXPECT_EQ(row.ObjectReturned, object == &g_created) << "row " << (&row - rows);
        if (!row.ObjectReturned) {
            EXPECT_EQ(nullptr, object) << "row " << (&row - rows);
        }
        // Read once and kept, because reading empties the slot.
        const std::wstring description = ThreadErrorDescription();
        if (row.Description) {
            EXPECT_EQ(row.Description, description) << "row " << (&row - rows);
        } else {
            EXPECT_TRUE(!description.empty() && description != L"<none>") << "row " << (&row - rows);
        }
    }
}

// Refusals must come before the creation function runs; g_calls stays at 0 until the one accepted
// request.
TEST_F(Factory, RefusalsBeforeCreating) {
    TClassFactory factory(&Creates, quillet::server::SiteOf<IFormion>());
    EXPECT_EQ(E_POINTER, factory.CreateInstance(nullptr, IID_IUnknown, nullptr));
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory.CreateInstance(&g_created, IID_IDispatch, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(0, g_calls);
    // The same outer object is accepted once IUnknown is asked for: COM lets an aggregated object
    // be created only through that interface.
    EXPECT_EQ(S_OK, factory.CreateInstance(&g_created, IID_IUnknown, &object));
    EXPECT_EQ(1, g_calls);
}

TEST_F(Factory, CountsReferencesAndLocks) {
    TClassFactory factory(&Creates, quillet::server::SiteOf<IFormion>());
    // Both counts are read through free functions rather than from this factory, so the checks are
    // relative to their starting values.
    const LONG factoryBase = quillet::server::FactoryRefCount();
    const LONG moduleBase = quillet::server::ModuleLockCount();
    EXPECT_EQ(static_cast<ULONG>(factoryBase + 1), factory.AddRef());
    // A raw pointer, so that the value returned by Release can be checked. The count runs base+1,
    // base+2, base+1, base.
    IClassFactory* asked = nullptr;
    ASSERT_EQ(S_OK, factory.QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&asked)));
    EXPECT_EQ(factoryBase + 2, quillet::server::FactoryRefCount());
    EXPECT_EQ(static_cast<ULONG>(factoryBase + 1), asked->Release());
    EXPECT_EQ(static_cast<ULONG>(factoryBase), factory.Release());  // never frees the static factory

    ASSERT_EQ(S_OK, factory.LockServer(TRUE));
    EXPECT_EQ(moduleBase + 1, quillet::server::ModuleLockCount());
    ASSERT_EQ(S_OK, factory.LockServer(FALSE));
    EXPECT_EQ(moduleBase, quillet::server::ModuleLockCount());
    // Locking moved the module count alone; the factory's own count is back where it began.
    EXPECT_EQ(factoryBase, quillet::server::FactoryRefCount());
}

TEST(FactoryText, PeriodAppendedAfterLaterCharacters) {
    const struct {
        const wchar_t* Message;
        const wchar_t* Shown;
    } rows[] = {
        {L"Library not registered", L"Library not registered."},
        {L"Done.", L"Done."},
        {L"Stop!", L"Stop!"},      // '!' sorts before '.'
        {L"(none)", L"(none)"},    // so does ')'
        {L"Error 5", L"Error 5."},  // digits sort after '.'
        {L"", L""},
    };
    // The last character decides: 'd' (0x64) sorts after '.' (0x2E) and gets a period, '!' (0x21)
    // does not, and an empty message stays empty.
    for (const auto& row : rows) EXPECT_EQ(row.Shown, quillet::server::CreationFailureText(row.Message));
}

// Run without a display (DISPLAY and WAYLAND_DISPLAY unset): nobody could answer a box,
// so the factory must not show one.
TEST(FactoryUserInterface, NoBoxWithoutADisplay) { EXPECT_FALSE(quillet::server::CanShowUserInterface()); }

}  // namespace
