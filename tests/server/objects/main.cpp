// The test program's entry: one single-threaded apartment, and the type library
// (the file named by the first argument) registered while the tests run,
// since the objects load the registered library.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Quillet_TLB.h"
#include "server_test_support.h"
#include "uComPtr.h"
#include "uTypeInfo.h"

namespace quillet::server::test {
std::wstring g_typeLibraryPath;
}

namespace {

std::wstring Widen(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    // A Unix path from the build is reached through Wine's drive for the root.
    if (!w.empty() && w[0] == L'/') w = L"Z:" + w;
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: server_objects_tests TYPELIB-FILE [gtest options]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    std::wstring path = Widen(argv[1]);
    quillet::server::test::g_typeLibraryPath = path;
    int status = 4;
    {
        quillet::server::TComPtr<ITypeLib> library;
        HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put());
        if (SUCCEEDED(hr)) hr = RegisterTypeLib(library.Get(), path.data(), nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "cannot register the type library %s: 0x%08lX\n", argv[1], static_cast<unsigned long>(hr));
        } else {
            status = RUN_ALL_TESTS();
            quillet::server::ReleaseTypeInfo();
            UnRegisterTypeLib(LIBID_Quillet, 1, 0, 0, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
        }
    }
    CoUninitialize();
    return status;
}
