// One parser per thread: the server uses the apartment model, so each thread joins its
// own single-threaded apartment, creates its own Formion and calls only that object.
// Four threads share the rows of formula_rows.vbs and add up their part.
//
// Built like client.cpp, from threads.cpp and Quillet_TLB_i.c.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Quillet_TLB.h"
#include "example_support.h"

namespace {

constexpr int kThreads = 4;
constexpr int kRows = 1000;

// Rows first, first + kThreads, ... of the formula; runs on its own thread.
void AddRows(int first, double& total, std::string& failure) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        failure = "CoInitializeEx failed";
        return;
    }
    try {
        ComPtr<IFormion> parser;
        Check(CoCreateInstance(CLSID_Formion, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&parser)),
              "CoCreateInstance");
        if (!Compile(parser.Get(), L"Price * Quantity * (1 - Discount%)"))
            throw std::runtime_error("Compiled failed: " + LastErrorDescription());
        ComPtr<IParserVariable> price = Variable(parser.Get(), L"Price");
        ComPtr<IParserVariable> quantity = Variable(parser.Get(), L"Quantity");
        ComPtr<IParserVariable> discount = Variable(parser.Get(), L"Discount");
        for (int row = first; row <= kRows; row += kThreads) {
            Check(price->put_AsFloat(1 + (row % 40) * 0.25), "Price");
            Check(quantity->put_AsInteger(1 + row % 12), "Quantity");
            Check(discount->put_AsInteger(5 * (row % 4)), "Discount");
            ComPtr<IParserResult> result;
            Check(parser->get_Result(&result), "Result");
            double value = 0;
            Check(result->get_AsFloat(&value), "Result.AsFloat");
            total += value;
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    CoUninitialize();  // after the last release: the COM pointers above are gone
}

}  // namespace

int main() {
    std::vector<double> totals(kThreads, 0.0);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(AddRows, i + 1, std::ref(totals[i]), std::ref(failures[i]));
    for (std::thread& thread : threads) thread.join();

    double total = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (!failures[i].empty()) {
            std::printf("thread %d: %s\n", i + 1, failures[i].c_str());
            return 1;
        }
        std::printf("thread %d: rows %d, %d, ...: %.2f\n", i + 1, i + 1, i + 1 + kThreads, totals[i]);
        total += totals[i];
    }
    std::printf("Total of %d rows: %.2f\n", kRows, total);
    return 0;
}
