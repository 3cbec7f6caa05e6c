// The result holder: its views of the value, the general float format, the
// text forms of each kind and the radix text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"
#include "uFormion.h"
#include "uResult.h"

namespace quillet {
namespace {

using test::Describe;
using test::Outcome;

// Expected texts in these tests have '.' as the decimal separator, so tests that turn numbers into
// text belong in this fixture. The comma test further down pins a locale of its own and is
// therefore a plain TEST.
class ResultTest : public test::PinnedLocaleTest {};

// All views of a result in one line, each view's failure shown in its place.
std::string Views(const TResult& r) {
    // The getter goes in as a callable so that it runs inside Outcome: a throw there becomes text
    // such as "!Math:InvalidOp", and the remaining views are still appended.
    auto view = [](auto f) { return Outcome(f); };
    std::string s;
    s += "int=" + view([&] { return Variant(r.AsInteger()); });
    s += " i64=" + view([&] { return Variant(r.AsInt64()); });
    s += " float=" + view([&] { return Variant(r.AsFloat()); });
    // CurrencyRaw takes a count of ten-thousandths, which is how AsCurrency hands the amount over:
    // the raw value -12345 reads -1.2345.
    s += " cur=" + view([&] { return Variant::CurrencyRaw(r.AsCurrency()); });
    s += " bool=" + view([&] { return Variant(r.AsBoolean()); });
    s += " str=" + view([&] { return Variant(r.AsString()); });
    s += " hex=" + view([&] { return Variant(r.AsHexadecimal()); });
    s += " oct=" + view([&] { return Variant(r.AsOctal()); });
    return s;
}

TEST_F(ResultTest, AFreshEngineShowsNeutralViews) {
    TFormion engine;
    TResult& r = engine.Result();
    EXPECT_TRUE(r.IsNull());
    // Before anything is evaluated the holder has the Empty value, not Null, and IsNull is true
    // for it as well.
    EXPECT_TRUE(r.Value().IsEmpty());
    EXPECT_EQ(Views(r),
              "int=Integer:0 i64=Int64:0 float=Double:0 cur=Currency:0 bool=Boolean:False str=String: "
              "hex=String:0 oct=String:0");
}

TEST_F(ResultTest, ViewsOfEachKind) {
    struct TRow {
        Variant value;
        const char* views;
    };
    const std::string invalidOp = "!Math:InvalidOp";
    // Halves round to even in the integer views: 2.5 gives 2, 3.5 gives 4, and 255.5 gives 256,
    // which is hex 100 and octal 400. The radix texts go through the Int64 view, so 3e9 overflows
    // as Integer but still has hex B2D05E00, and the radix failure for "ab" names Int64. True
    // counts as -1, hence its sixteen F digits. Infinity fails as InvalidOp in the integer views
    // but as an overflow in the currency view.
    const std::vector<TRow> rows = {
        {Variant::Null(),
         "int=Integer:0 i64=Int64:0 float=Double:0 cur=Currency:0 bool=Boolean:False str=String: hex=String:0 "
         "oct=String:0"},
        {Variant(2.5),
         "int=Integer:2 i64=Int64:2 float=Double:2.5 cur=Currency:2.5 bool=Boolean:True str=String:2.5 "
         "hex=String:2 oct=String:2"},
        {Variant(3.5),
         "int=Integer:4 i64=Int64:4 float=Double:3.5 cur=Currency:3.5 bool=Boolean:True str=String:3.5 "
         "hex=String:4 oct=String:4"},
        {Variant(255.5),
         "int=Integer:256 i64=Int64:256 float=Double:255.5 cur=Currency:255.5 bool=Boolean:True "
         "str=String:255.5 hex=String:100 oct=String:400"},
        {Variant(int32_t(255)),
         "int=Integer:255 i64=Int64:255 float=Double:255 cur=Currency:255 bool=Boolean:True str=String:255 "
         "hex=String:FF oct=String:377"},
        {Variant(int32_t(-1)),
         "int=Integer:-1 i64=Int64:-1 float=Double:-1 cur=Currency:-1 bool=Boolean:True str=String:-1 "
         "hex=String:FFFFFFFFFFFFFFFF oct=String:1777777777777777777777"},
        {Variant(true),
         "int=Integer:-1 i64=Int64:-1 float=Double:-1 cur=Currency:-1 bool=Boolean:True str=String:True "
         "hex=String:FFFFFFFFFFFFFFFF oct=String:1777777777777777777777"},
        {Variant(false),
         "int=Integer:0 i64=Int64:0 float=Double:0 cur=Currency:0 bool=Boolean:False str=String:False "
         "hex=String:0 oct=String:0"},
        {Variant(3e9),
         "int=!Variant:Overflow while converting variant of type (Double) into type (Integer) "
         "i64=Int64:3000000000 float=Double:3000000000 cur=Currency:3000000000 bool=Boolean:True "
         "str=String:3000000000 hex=String:B2D05E00 oct=String:26264057000"},
        {Variant(std::numeric_limits<double>::infinity()),
         "int=!Math:InvalidOp i64=!Math:InvalidOp float=Double:INF "
         "cur=!Variant:Overflow while converting variant of type (Double) into type (Currency) bool=Boolean:True "
         "str=String:INF hex=!Math:InvalidOp oct=!Math:InvalidOp"},
        {Variant(std::numeric_limits<int64_t>::min()),
         "int=!Variant:Overflow while converting variant of type (Int64) into type (Integer) "
         "i64=Int64:-9223372036854775808 float=Double:-9.22337203685478E18 "
         "cur=!Variant:Overflow while converting variant of type (Int64) into type (Currency) bool=Boolean:True "
         "str=String:-9223372036854775808 hex=String:8000000000000000 oct=String:1000000000000000000000"},
        {Variant::CurrencyRaw(-12345),
         "int=Integer:-1 i64=Int64:-1 float=Double:-1.2345 cur=Currency:-1.2345 bool=Boolean:True "
         "str=String:-1.2345 hex=String:FFFFFFFFFFFFFFFF oct=String:1777777777777777777777"},
        {Variant(std::string("12")),
         "int=Integer:12 i64=Int64:12 float=Double:12 cur=Currency:12 bool=Boolean:True str=String:12 "
         "hex=String:C oct=String:14"},
        {Variant(std::string("ab")),
         "int=!Variant:Could not convert variant of type (String) into type (Integer) "
         "i64=!Variant:Could not convert variant of type (String) into type (Int64) "
         "float=!Variant:Could not convert variant of type (String) into type (Double) "
         "cur=!Variant:Could not convert variant of type (String) into type (Currency) "
         "bool=!Variant:Could not convert variant of type (String) into type (Boolean) str=String:ab "
         "hex=!Variant:Could not convert variant of type (String) into type (Int64) "
         "oct=!Variant:Could not convert variant of type (String) into type (Int64)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Describe(row.value));
        TResult r;
        r.SetValue(row.value);
        EXPECT_EQ(r.IsNull(), row.value.IsUnassigned());
        EXPECT_EQ(Views(r), row.views) << Describe(row.value);
        EXPECT_EQ(Describe(r.Value()), Describe(row.value));  // the views never change the value
    }
}

TEST_F(ResultTest, GeneralFloatFormat) {
    struct TRow {
        double value;
        const char* text;
    };
    // Fifteen significant digits, with trailing zeros dropped: 0.1 + 0.2 is stored as
    // 0.30000000000000004 and reads 0.3. Exponent notation starts at 1E15 and below 0.0001, so
    // 123456789012345.6 is still written out, as 123456789012346, while 0.00001 becomes 1E-5. The
    // exponent has no plus sign and no padding, and -0.0 loses its sign.
    const std::vector<TRow> rows = {
        {0.0, "0"},
        {-0.0, "0"},
        {100.0, "100"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {-2.0 / 3, "-0.666666666666667"},
        {1e14, "100000000000000"},
        {999999999999999.0, "999999999999999"},
        {123456789012345.6, "123456789012346"},
        {1e15, "1E15"},
        {1.5e15, "1.5E15"},
        {-1e15, "-1E15"},
        {999999999999999.9, "1E15"},  // the rounded value decides the notation
        {1e21, "1E21"},
        {1e100, "1E100"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {0.00001, "1E-5"},
        {-0.00001, "-1E-5"},
        {0.000099999999999999999, "0.0001"},
        {1.2345e-10, "1.2345E-10"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TResult r;
        r.SetValue(Variant(row.value));
        EXPECT_EQ(r.AsString(), row.text);
    }
}

TEST(ResultLocaleTest, FloatAndCurrencyTextUseTheLocaleSeparator) {
    // Has to be a named object: an unnamed one would be destroyed at the end of its own statement,
    // before any text is made.
    test::TLocalePin comma(',');
    TResult r;
    r.SetValue(Variant(12345.678));
    EXPECT_EQ(r.AsString(), "12345,678");
    r.SetValue(Variant(1.5e-5));
    EXPECT_EQ(r.AsString(), "1,5E-5");
    r.SetValue(Variant(1e20));
    EXPECT_EQ(r.AsString(), "1E20");
    r.SetValue(Variant::CurrencyRaw(25000));
    EXPECT_EQ(r.AsString(), "2,5");
}

TEST_F(ResultTest, TextFormsOfTheOtherKinds) {
    struct TRow {
        Variant value;
        const char* text;
    };
    // Currency text keeps all its digits where a double's fifteen would not do: the smallest raw
    // value reads -922337203685477.5808. A date is a day count from 1899-12-30 with the time as
    // its fraction, so a third of a day is 08:00:00. The value 36526.9999999999 lies under ten
    // microseconds before midnight and rounds up to the next day with no time part. For -1.5 the
    // day is -1, 1899-12-29, and the half counts forward from its midnight to 12:00:00.
    const std::vector<TRow> rows = {
        {Variant::Smallint(-32768), "-32768"},
        {Variant::ShortInt(-5), "-5"},
        {Variant::Byte(255), "255"},
        {Variant::Word(65535), "65535"},
        {Variant::LongWord(4000000000u), "4000000000"},
        {Variant(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
        {Variant::Single(0.5f), "0.5"},
        {Variant::CurrencyRaw(10000), "1"},
        {Variant::CurrencyRaw(-5), "-0.0005"},
        {Variant::CurrencyRaw(1234500), "123.45"},
        {Variant::CurrencyRaw(std::numeric_limits<int64_t>::min()), "-922337203685477.5808"},
        {Variant(std::u16string(u"wide")), "wide"},
        {Variant(std::string("")), ""},
        // Dates as ISO text; the time only when there is one.
        {Variant::Date(0), "1899-12-30"},
        {Variant::Date(2), "1900-01-01"},
        {Variant::Date(36526), "2000-01-01"},
        {Variant::Date(36526.75), "2000-01-01 18:00:00"},
        {Variant::Date(36526.0 + 1.0 / 3), "2000-01-01 08:00:00"},
        {Variant::Date(36526.9999999999), "2000-01-02"},
        {Variant::Date(-1), "1899-12-29"},
        // Before day 0 the fraction is still the time of that day.
        {Variant::Date(-1.5), "1899-12-29 12:00:00"},
        {Variant::Date(-0.25), "1899-12-30 06:00:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Describe(row.value));
        TResult r;
        r.SetValue(row.value);
        // Outcome turns a throw into text, so a failing conversion shows as a mismatch of this row
        // and the rows after it still run.
        EXPECT_EQ(Outcome([&] { return Variant(r.AsString()); }), std::string("String:") + row.text)
            << Describe(row.value);
    }
}

TEST(ResultRadixTest, DigitsOfTheTwosComplementPattern) {
    struct TRow {
        int64_t value;
        unsigned base;
        int minDigits;
        const char* text;
    };
    // The value is read as 64 bits without a sign. In octal these make 21 groups of three and one
    // bit left over, so -1 is a 1 followed by 21 sevens, while the largest Int64, with 63 bits, is
    // just 21 sevens. minDigits is a lower bound on the length: 255 with four digits is 00FF, -1
    // with twenty gets four zeros in front rather than more F digits, and longer texts are not
    // cut.
    const std::vector<TRow> rows = {
        {0, 16, 1, "0"},
        {0, 8, 1, "0"},
        {255, 16, 4, "00FF"},
        {10, 16, 1, "A"},
        {0xABCDEF, 16, 1, "ABCDEF"},
        {8, 8, 1, "10"},
        {-1, 16, 1, "FFFFFFFFFFFFFFFF"},
        {-1, 8, 1, "1777777777777777777777"},
        {-1, 16, 20, "0000FFFFFFFFFFFFFFFF"},
        {std::numeric_limits<int64_t>::min(), 16, 1, "8000000000000000"},
        {std::numeric_limits<int64_t>::max(), 8, 1, "777777777777777777777"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IntToRadix(row.value, row.base, row.minDigits), row.text);
    }
}

TEST_F(ResultTest, TheEngineKeepsTheLastValueAndDropsItWithTheText) {
    TFormion engine;
    engine.SetExpression("1+2");
    EXPECT_TRUE(engine.Result().IsNull());  // not compiled: nothing is evaluated
    ASSERT_TRUE(engine.Compile());
    // Result() evaluates on demand, but it does not compile: the same call before Compile left the
    // holder Null.
    EXPECT_EQ(Describe(engine.Result().Value()), "Integer:3");
    EXPECT_EQ(engine.Result().AsString(), "3");
    // A new text must drop the 3 of the old one at once, before the next Compile, or a client
    // would read a value that belongs to another expression.
    engine.SetExpression("1+3");
    EXPECT_TRUE(engine.Result().IsNull());
    EXPECT_EQ(engine.Result().AsHexadecimal(), "0");
}

}  // namespace
}  // namespace quillet
